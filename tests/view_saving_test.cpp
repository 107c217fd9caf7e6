// Saving the view: the file's name, never over another file, and a PNG of exactly the pixels
// given, read back with libpng.
#include "view_saving.h"

#include "png_fixtures.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

struct NameCase {
    const char* name;
    const char* picturePath;
    std::tm time;
    int attempt;
    const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

std::tm at(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

const std::tm evening = at(2026, 12, 19, 15, 45, 1);

class SavedViewName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SavedViewName, IsThePicturesStemAndTheSecond)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(savedViewName(c.picturePath, c.time, c.attempt), c.expected);
}

const NameCase nameCases[] = {
    {"SuffixTakenOff", "/trip/pano.jpg", evening, 1, "pano-20261219-154501.png"},
    {"OnlyTheLastSuffix", "pano.left.png", evening, 1, "pano.left-20261219-154501.png"},
    {"NoSuffix", "/trip/pano", evening, 1, "pano-20261219-154501.png"},
    {"DotOfTheFolderIsNoSuffix", "/trip.2026/pano", evening, 1, "pano-20261219-154501.png"},
    {"LeadingDotIsNoSuffix", "/trip/.pano", evening, 1, ".pano-20261219-154501.png"},
    {"DateAndTimeInTwoDigits", "pano.tga", at(2027, 1, 2, 3, 4, 5), 1, "pano-20270102-030405.png"},
    {"SecondTryNumbered", "pano.jpg", evening, 2, "pano-20261219-154501-2.png"},
    {"TenthTry", "pano.jpg", evening, 10, "pano-20261219-154501-10.png"},
};

INSTANTIATE_TEST_SUITE_P(Names, SavedViewName, ::testing::ValuesIn(nameCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The test's working folder for as long as it lives, the one before given back after.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path)
    {
        EXPECT_NE(getcwd(before_, sizeof before_), nullptr);
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~WorkingFolder()
    {
        EXPECT_EQ(chdir(before_), 0);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    char before_[PATH_MAX] = {};
};

constexpr std::time_t savedAt = 1797695101;

std::string nameOfTry(int attempt)
{
    std::tm local{};
    localtime_r(&savedAt, &local);
    return savedViewName("/trip/pano.jpg", local, attempt);
}

// Three pixels a row, nine bytes, so that rows padded to four bytes would show; every byte
// different, so that rows in the wrong order or the wrong channel order would show.
ViewPixels threeByTwo()
{
    ViewPixels pixels{3, 2, {}};
    for (int i = 0; i < 18; ++i)
        pixels.rgb.push_back(static_cast<unsigned char>(10 * i + 5));
    return pixels;
}

TEST(SaveView, WritesThePixelsTopRowFirstAndNamesTheFile)
{
    TempDir dir;
    WorkingFolder folder(dir.path());
    const ViewPixels pixels = threeByTwo();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(saveView(pixels, "/trip/pano.jpg", savedAt));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "celorama: Saved the view as \"" + nameOfTry(1) + "\"\n");
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rgb = readRgbPng(dir.file(nameOfTry(1)), &width, &height);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    const std::vector<uint8_t> topFirst(pixels.rgb.begin() + 9, pixels.rgb.end());
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 9), topFirst);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 9, rgb.end()),
              std::vector<uint8_t>(pixels.rgb.begin(), pixels.rgb.begin() + 9));
}

// A file of the name, the user's or a save within the same second, is left as it is.
TEST(SaveView, NeverOverwritesAFileButNumbersTheNextTry)
{
    TempDir dir;
    WorkingFolder folder(dir.path());
    const std::string users = "the user's";
    ASSERT_TRUE(writeFile(nameOfTry(1), users));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(saveView(threeByTwo(), "/trip/pano.jpg", savedAt));
    EXPECT_TRUE(saveView(threeByTwo(), "/trip/pano.jpg", savedAt));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "celorama: Saved the view as \"" + nameOfTry(2) + "\"\n" +
                  "celorama: Saved the view as \"" + nameOfTry(3) + "\"\n");
    EXPECT_EQ(readFileBytes(nameOfTry(1)), std::vector<uint8_t>(users.begin(), users.end()));
    int width = 0;
    int height = 0;
    EXPECT_FALSE(readRgbPng(nameOfTry(2), &width, &height).empty());
    EXPECT_FALSE(readRgbPng(nameOfTry(3), &width, &height).empty());
}

// A folder removed under the viewer is one that not even root can write to.
TEST(SaveView, FolderThatCannotBeWrittenSaysWhyOnStderr)
{
    TempDir dir;
    const std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    WorkingFolder folder(gone);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(saveView(threeByTwo(), "/trip/pano.jpg", savedAt));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "celorama: \"" + nameOfTry(1) +
                  "\": No such file or directory; the view is not saved\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace celorama_test
