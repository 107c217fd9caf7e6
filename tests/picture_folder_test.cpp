// The pictures of a folder as the viewer steps through them: which files, in which order, where
// a step leads from a file that is there or has gone, and the title that says where one is.
#include "picture_folder.h"

#include "command_line.h"
#include "decoded_picture.h"
#include "png_fixtures.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

using Names = std::vector<std::string>;

Names listingOf(const TempDir& dir, const Names& files)
{
    for (const std::string& name : files)
        EXPECT_TRUE(writeFile(dir.file(name), std::string())) << name;
    return listPictureFolder(dir.path());
}

struct OrderCase {
    const char* name;
    Names sorted;
};

// Each written last to first, so that no listing gives them in order by chance of creation.
const OrderCase orderCases[] = {
    {"NumbersByValue", {"pano2.png", "pano10.png", "pano100.png"}},
    {"CapitalsFirst", {"B.jpg", "Z.jpg", "a.jpg"}},
    // strverscmp reads a number with leading zeros as a fraction, smaller than any integer.
    {"LeadingZerosAsFractions",
     {"p000.png", "p00.png", "p01.png", "p010.png", "p09.png", "p0.png", "p1.png", "p9.png",
      "p10.png"}},
    {"FormatsTogether", {"a1.exr", "a2.png", "a10.JPG", "b.hdr", "b.tga", "c.webp"}},
};

class FolderOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(FolderOrderTest, ListsNamesInNaturalOrder)
{
    TempDir dir;
    const Names& sorted = GetParam().sorted;
    EXPECT_EQ(listingOf(dir, Names(sorted.rbegin(), sorted.rend())), sorted);
}

INSTANTIATE_TEST_SUITE_P(Names, FolderOrderTest, testing::ValuesIn(orderCases),
                         caseName<OrderCase>);

// What the viewer opens and nothing else: a name it knows, or a picture's first bytes; a
// damaged file with a picture's name is listed, to fail when it is opened.
TEST(FolderListing, TakesPicturesByNameOrContentAndNothingElse)
{
    TempDir dir;
    // The listing reads no further than the signature.
    ASSERT_TRUE(writeFile(dir.file("scan"),
                          std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    ASSERT_TRUE(writeFile(dir.file("damaged.jpg"), std::string("Not a picture.\n")));
    ASSERT_TRUE(writeFile(dir.file("notes.txt"), std::string("Not a picture.\n")));
    ASSERT_TRUE(writeFile(dir.file("README"), std::string("Not a picture.\n")));
    ASSERT_TRUE(writeFile(dir.file("x.tga"), std::string()));
    ASSERT_EQ(::mkdir(dir.file("folder.png").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("x.tga", dir.file("link.tga").c_str()), 0);
    ASSERT_EQ(::symlink("missing.png", dir.file("broken.png").c_str()), 0);

    EXPECT_EQ(listPictureFolder(dir.path()), (Names{"damaged.jpg", "link.tga", "scan", "x.tga"}));
}

// The listing at every step opens only what is new or changed since the last: a verdict kept
// for a file that is still the same is taken as it stands, here one set by hand to show it.
TEST(FolderListing, LooksAgainOnlyAtFilesThatChanged)
{
    TempDir dir;
    const std::vector<uint8_t> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_TRUE(writeFile(dir.file("scan"), pngSignature));
    ASSERT_TRUE(writeFile(dir.file("render"), std::string("rendering")));
    ContentVerdicts verdicts;
    ASSERT_EQ(listPictureFolder(dir.path(), &verdicts), Names{"scan"});
    ASSERT_EQ(verdicts.size(), 2u);

    verdicts.at("scan").picture = false;
    EXPECT_EQ(listPictureFolder(dir.path(), &verdicts), Names{});

    // Rewritten in place, as a renderer finishing its picture does: the same inode.
    std::vector<uint8_t> rendered = pngSignature;
    rendered.resize(64);
    ASSERT_TRUE(writeFile(dir.file("render"), rendered));
    ASSERT_TRUE(writeFile(dir.file("scan"), std::string("Not a picture any more.\n")));
    EXPECT_EQ(listPictureFolder(dir.path(), &verdicts), Names{"render"});

    // A file gone is forgotten.
    ASSERT_EQ(::unlink(dir.file("scan").c_str()), 0);
    listPictureFolder(dir.path(), &verdicts);
    EXPECT_EQ(verdicts.count("scan"), 0u);
}

TEST(FolderListing, IsEmptyForAFolderThatCannotBeRead)
{
    TempDir dir;
    EXPECT_EQ(listPictureFolder(dir.file("missing")), Names{});
}

// The folder changes between steps: the shown file removed, others added.
TEST(FolderListing, StepsFromAFileThatHasGoneToItsNeighbours)
{
    TempDir dir;
    listingOf(dir, {"pano1.png", "pano2.png", "pano3.png"});
    ASSERT_EQ(::unlink(dir.file("pano2.png").c_str()), 0);
    const Names names = listingOf(dir, {"pano10.png"});
    ASSERT_EQ(names, (Names{"pano1.png", "pano3.png", "pano10.png"}));
    EXPECT_EQ(stepInFolder(names, "pano2.png", FolderStep::next), "pano3.png");
    EXPECT_EQ(stepInFolder(names, "pano2.png", FolderStep::previous), "pano1.png");
}

struct StepCase {
    const char* name;
    Names names;
    const char* from;
    FolderStep step;
    const char* expected;
};

const Names abc = {"a2.png", "a10.png", "b.png"};

const StepCase stepCases[] = {
    {"Next", abc, "a2.png", FolderStep::next, "a10.png"},
    {"Previous", abc, "b.png", FolderStep::previous, "a10.png"},
    {"NextFromTheLastWraps", abc, "b.png", FolderStep::next, "a2.png"},
    {"PreviousFromTheFirstWraps", abc, "a2.png", FolderStep::previous, "b.png"},
    {"First", abc, "a10.png", FolderStep::first, "a2.png"},
    {"Last", abc, "a10.png", FolderStep::last, "b.png"},
    {"FirstFromTheFirstStaysThere", abc, "a2.png", FolderStep::first, "a2.png"},
    {"NextFromAGoneFile", abc, "a3.png", FolderStep::next, "a10.png"},
    {"PreviousFromAGoneFile", abc, "a3.png", FolderStep::previous, "a2.png"},
    {"NextFromAGoneLastFileWraps", abc, "c.png", FolderStep::next, "a2.png"},
    {"PreviousFromAGoneFirstFileWraps", abc, "a1.png", FolderStep::previous, "b.png"},
    {"NextFromTheOnlyPictureIsItself", {"a.png"}, "a.png", FolderStep::next, "a.png"},
    {"NextInAnEmptyFolder", {}, "a.png", FolderStep::next, ""},
    {"LastInAnEmptyFolder", {}, "a.png", FolderStep::last, ""},
};

class FolderStepTest : public testing::TestWithParam<StepCase> {};

TEST_P(FolderStepTest, LeadsToTheNameAroundTheFolder)
{
    const StepCase& test = GetParam();
    EXPECT_EQ(stepInFolder(test.names, test.from, test.step), test.expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, FolderStepTest, testing::ValuesIn(stepCases), caseName<StepCase>);

// The names a step tries while none opens, until it comes back round to where it started.
Names triedWhileNoneOpens(const Names& names, const std::string& origin, FolderStep step)
{
    Names tried;
    for (std::string name = stepInFolder(names, origin, step);
         !name.empty() && name != origin && tried.size() <= names.size();
         name = stepPastFailure(names, origin, name, step))
        tried.push_back(name);
    return tried;
}

struct FailureStepCase {
    const char* name;
    Names names;
    const char* origin;
    FolderStep step;
    Names tried;
};

const Names five = {"a.png", "b.png", "c.png", "d.png", "e.png"};

const FailureStepCase failureStepCases[] = {
    {"Next", five, "c.png", FolderStep::next, {"d.png", "e.png", "a.png", "b.png"}},
    {"Previous", five, "c.png", FolderStep::previous, {"b.png", "a.png", "e.png", "d.png"}},
    {"FirstGoesOnAsNext", five, "c.png", FolderStep::first, {"a.png", "b.png"}},
    {"LastGoesOnAsPrevious", five, "c.png", FolderStep::last, {"e.png", "d.png"}},
    {"LastFromTheLastStaysThere", five, "e.png", FolderStep::last, {}},
    {"NextFromAGoneFileTriesEveryOne",
     five,
     "c2.png",
     FolderStep::next,
     {"d.png", "e.png", "a.png", "b.png", "c.png"}},
    {"PreviousFromAGoneFileTriesEveryOne",
     five,
     "c2.png",
     FolderStep::previous,
     {"c.png", "b.png", "a.png", "e.png", "d.png"}},
    {"FirstBeforeAGoneFirstFile",
     five,
     "0.png",
     FolderStep::first,
     {"a.png", "b.png", "c.png", "d.png", "e.png"}},
    {"TheOnlyOtherPicture", {"a.png", "b.png"}, "a.png", FolderStep::next, {"b.png"}},
    {"TheOnlyPictureAfterTheShownOneWent", {"a.png"}, "b.png", FolderStep::previous, {"a.png"}},
};

class FailureStepTest : public testing::TestWithParam<FailureStepCase> {};

TEST_P(FailureStepTest, TriesEachNameOnceInTheStepsDirection)
{
    const FailureStepCase& test = GetParam();
    EXPECT_EQ(triedWhileNoneOpens(test.names, test.origin, test.step), test.tried);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureStepTest, testing::ValuesIn(failureStepCases),
                         caseName<FailureStepCase>);

struct TitleCase {
    const char* name;
    const char* path;
    Names names;
    std::string expected;  // after the program's name and version
};

const std::string version = nameAndVersion;

const TitleCase titleCases[] = {
    {"PlaceInTheFolder", "/photos/trip/b.png", abc, "b.png - " + version + " [3/3]"},
    {"BareName", "a10.png", abc, "a10.png - " + version + " [2/3]"},
    {"NotInTheListing", "/photos/c.png", abc, "c.png - " + version},
    {"OnlyPicture", "/photos/a.png", {"a.png"}, "a.png - " + version},
    {"FolderNotListed", "./a.png", {}, "a.png - " + version},
};

class TitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleTest, NamesTheFileTheViewerAndThePlace)
{
    const TitleCase& test = GetParam();
    EXPECT_EQ(pictureTitle(test.path, test.names), test.expected);
}

INSTANTIATE_TEST_SUITE_P(Titles, TitleTest, testing::ValuesIn(titleCases), caseName<TitleCase>);

struct PathCase {
    const char* path;
    const char* folder;
    const char* pathOfNext;  // of "next.png" in that folder
};

const PathCase pathCases[] = {
    {"pano.png", ".", "next.png"},
    {"./pano.png", ".", "next.png"},
    {"photos/pano.png", "photos", "photos/next.png"},
    {"/pano.png", "/", "/next.png"},
    {"/home/me/pano.png", "/home/me", "/home/me/next.png"},
};

TEST(FolderPath, IsWhereTheFileLiesAndLeadsToItsNeighbours)
{
    for (const PathCase& test : pathCases) {
        EXPECT_EQ(folderOf(test.path), test.folder) << test.path;
        EXPECT_EQ(pathInFolder(folderOf(test.path), "next.png"), test.pathOfNext) << test.path;
    }
}

}  // namespace
}  // namespace celorama_test
