#include "jpeg_reader.h"

#include "decoded_picture.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

constexpr int width = 37;  // neither side a whole number of blocks, so MCUs end partway
constexpr int height = 19;

class JpegReaderTest : public testing::Test {
protected:
    std::string write(const Bytes& file, const std::string& name = "picture.jpg")
    {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(writeFile(path, file)) << path;
        return path;
    }

    static Bytes encode(const JpegSpec& spec)
    {
        std::string error;
        Bytes file = encodeJpeg(
            spec, jpegTestSamples(spec.width, spec.height, jpegSampleCount(spec.colour)), &error);
        EXPECT_FALSE(file.empty()) << "cannot encode the fixture: " << error;
        return file;
    }

    DecodedPicture decode(const Bytes& file)
    {
        return decodePicture(readJPEGFromFile, write(file));
    }

    TempDir dir_;
};

JpegSpec spec(JpegColour colour)
{
    JpegSpec s;
    s.width = width;
    s.height = height;
    s.colour = colour;
    return s;
}

// RGB from CMYK as Adobe's files store it, inverted: each ink's complement times black's.
Bytes rgbFromInvertedCmyk(const Bytes& cmyk)
{
    Bytes rgb;
    for (size_t i = 0; i + 3 < cmyk.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<uint8_t>((cmyk[i + c] * cmyk[i + 3] + 127) / 255));
    }
    return rgb;
}

// What the viewer must show for a file: the bare library's decode, bottom row first.
Bytes expectedPixels(const Bytes& file, int* components)
{
    BareJpeg bare;
    std::string error;
    EXPECT_TRUE(decodeJpegBare(file, &bare, &error)) << error;
    const Bytes samples = bare.components == 4 ? rgbFromInvertedCmyk(bare.samples) : bare.samples;
    *components = bare.components == 4 ? 3 : bare.components;
    const size_t rowBytes = static_cast<size_t>(bare.width) * *components;
    Bytes bottomFirst;
    for (int y = bare.height - 1; y >= 0; --y)
        bottomFirst.insert(bottomFirst.end(), samples.begin() + y * rowBytes,
                           samples.begin() + (y + 1) * rowBytes);
    return bottomFirst;
}

// --- Every kind of JPEG the encoders write ---

struct JpegLayoutCase {
    const char* name;
    JpegSpec spec;
};

class JpegLayoutTest : public JpegReaderTest, public testing::WithParamInterface<JpegLayoutCase> {};

TEST_P(JpegLayoutTest, DecodesAsTheLibraryDoesBottomRowFirst)
{
    const Bytes file = encode(GetParam().spec);
    int components = 0;
    const Bytes expected = expectedPixels(file, &components);
    const DecodedPicture picture = decode(file);
    ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
    EXPECT_EQ(picture.printed, "");
    EXPECT_EQ(picture.tex.width, width);
    EXPECT_EQ(picture.tex.height, height);
    EXPECT_EQ(picture.tex.components, components);
    EXPECT_EQ(picture.tex.format, static_cast<GLenum>(components == 1 ? GL_LUMINANCE : GL_RGB));
    EXPECT_EQ(describeMismatch(picture.pixels, expected, width, components), "");
}

JpegSpec withProgression(JpegSpec s)
{
    s.progressive = true;
    return s;
}

JpegSpec withArithmetic(JpegSpec s)
{
    s.arithmetic = true;
    return s;
}

JpegSpec unsubsampled(JpegSpec s)
{
    s.subsampled = false;
    return s;
}

JpegSpec withRestarts(JpegSpec s, int interval)
{
    s.restartInterval = interval;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegLayoutTest,
    testing::Values(
        JpegLayoutCase{"Baseline420", spec(JpegColour::ycbcr)},
        JpegLayoutCase{"Baseline444", unsubsampled(spec(JpegColour::ycbcr))},
        JpegLayoutCase{"Progressive420", withProgression(spec(JpegColour::ycbcr))},
        JpegLayoutCase{"Progressive444", withProgression(unsubsampled(spec(JpegColour::ycbcr)))},
        JpegLayoutCase{"Grey", spec(JpegColour::grey)},
        JpegLayoutCase{"ProgressiveGrey", withProgression(spec(JpegColour::grey))},
        JpegLayoutCase{"StoredAsRgb", spec(JpegColour::rgb)},
        JpegLayoutCase{"RestartEveryMcu", withRestarts(spec(JpegColour::ycbcr), 1)},
        JpegLayoutCase{"RestartEveryFiveMcus", withRestarts(spec(JpegColour::ycbcr), 5)},
        JpegLayoutCase{"Arithmetic", withArithmetic(spec(JpegColour::ycbcr))},
        JpegLayoutCase{"ArithmeticProgressive",
                       withArithmetic(withProgression(spec(JpegColour::ycbcr)))},
        JpegLayoutCase{"AdobeCmyk", spec(JpegColour::cmyk)},
        JpegLayoutCase{"AdobeYcck", spec(JpegColour::ycck)},
        JpegLayoutCase{"ProgressiveCmyk", withProgression(spec(JpegColour::cmyk))}),
    caseName<JpegLayoutCase>);

// Adobe's inverted CMYK: 255 is no ink, so no ink but cyan's is cyan, and none at all white.
TEST_F(JpegReaderTest, InvertedCmykShowsTheColoursItsInksMake)
{
    struct Ink {
        Bytes cmyk;
        Bytes rgb;
    };
    for (const Ink& ink :
         {Ink{{255, 255, 255, 255}, {255, 255, 255}}, Ink{{0, 255, 255, 255}, {0, 255, 255}},
          Ink{{255, 255, 0, 255}, {255, 255, 0}}, Ink{{255, 255, 255, 0}, {0, 0, 0}}}) {
        JpegSpec s = spec(JpegColour::cmyk);
        s.width = s.height = 16;
        s.quality = 100;
        Bytes samples;
        for (int i = 0; i < s.width * s.height; ++i)
            samples.insert(samples.end(), ink.cmyk.begin(), ink.cmyk.end());
        std::string error;
        const DecodedPicture picture = decode(encodeJpeg(s, samples, &error));
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure << error;
        ASSERT_EQ(picture.tex.components, 3);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(picture.pixels[static_cast<size_t>(c)], ink.rgb[static_cast<size_t>(c)], 2)
                << "channel " << c << " of CMYK " << int(ink.cmyk[0]) << " " << int(ink.cmyk[1])
                << " " << int(ink.cmyk[2]) << " " << int(ink.cmyk[3]);
    }
}

// The viewer takes rows in strips as it uploads them; they must add up to the whole picture.
TEST_F(JpegReaderTest, RowsReadInStripsMakeTheWholePicture)
{
    for (const JpegSpec& s : {spec(JpegColour::ycbcr), withProgression(spec(JpegColour::cmyk))}) {
        const std::string path = write(encode(s));
        const DecodedPicture whole = decodePicture(readJPEGFromFile, path);
        ASSERT_EQ(whole.result, ReadResult::ok) << whole.failure;

        TexData layout{};
        JPEGReader* reader = nullptr;
        Failure failure;
        ASSERT_EQ(openJPEG(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
            << failure.text;
        const size_t rowBytes = static_cast<size_t>(layout.width) * layout.components;
        Bytes bottomFirst(rowBytes * layout.height);
        for (int first = 0; first < layout.height; first += 5) {
            const int count = std::min(5, layout.height - first);
            std::vector<unsigned char*> rows;
            for (int i = first; i < first + count; ++i)
                rows.push_back(bottomFirst.data() + rowBytes * (layout.height - 1 - i));
            ASSERT_TRUE(readJPEGRows(reader, rows.data(), count))
                << "rows from " << first << ": " << failure.text;
        }
        closeJPEG(reader);
        EXPECT_EQ(describeMismatch(bottomFirst, whole.pixels, layout.width, layout.components), "");
    }
}

// The pictures too large to hold whole are encoded row by row straight into their file: the
// same rows make the same file as in memory.
TEST_F(JpegReaderTest, FixtureRowsStreamedToAFileMakeTheFileEncodedInMemory)
{
    const JpegSpec s = spec(JpegColour::ycbcr);
    const Bytes samples = jpegTestSamples(s.width, s.height, 3);
    const size_t rowBytes = static_cast<size_t>(s.width) * 3;
    const std::string path = dir_.file("rows.jpg");
    std::string error;
    ASSERT_TRUE(writeJpegRows(
        path, s,
        [&](int y, uint8_t* row) {
            std::copy_n(samples.begin() + static_cast<ptrdiff_t>(rowBytes * y), rowBytes, row);
        },
        &error))
        << error;
    EXPECT_EQ(readFileBytes(path), encode(s));
}

// --- Files that are not JPEG pictures, or not whole ones ---

TEST_F(JpegReaderTest, MissingFileAndDirectoryAreReportedBySystemReason)
{
    const std::string missing = dir_.file("absent.jpg");
    const std::string folder = dir_.file("folder.jpg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    for (const auto& [path, reason] :
         {std::pair{missing, ": No such file or directory"}, {folder, ": Is a directory"}}) {
        const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.tex.pixels, nullptr);
        EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
        EXPECT_EQ(picture.failure, path + reason);
        EXPECT_EQ(picture.printed, "");
    }
}

TEST_F(JpegReaderTest, FilesWithoutTheStartOfImageMarkerAreNoValidJpeg)
{
    const std::string text = "A panorama, honestly.\n";
    for (const Bytes& contents : {Bytes{}, Bytes{0xff}, Bytes(text.begin(), text.end()),
                                  Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}}) {
        const std::string path = write(contents, "not a picture.jpg");
        const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.tex.pixels, nullptr);
        EXPECT_EQ(picture.failureKind, FailureKind::notThisFormat);
        EXPECT_EQ(picture.failure, "celorama: \"" + path + "\" is not a valid JPEG image!");
        EXPECT_EQ(picture.printed, "");
    }
}

// Where each marker segment of a file starts, up to its first scan's header.
std::vector<size_t> segmentsBeforeScan(const Bytes& file)
{
    std::vector<size_t> starts;
    for (size_t at = 2; at + 4 <= file.size();) {
        starts.push_back(at);
        if (file[at + 1] == 0xda)
            break;
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return starts;
}

size_t segmentOf(const Bytes& file, uint8_t marker)
{
    for (size_t at : segmentsBeforeScan(file)) {
        if (file[at + 1] == marker)
            return at;
    }
    ADD_FAILURE() << "no marker " << int(marker) << " in the fixture";
    return 0;
}

// libjpeg's words are its own; the line must name the file, and no warning come with it.
void expectOneLibjpegError(const DecodedPicture& picture, const std::string& path)
{
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::damaged);
    EXPECT_TRUE(std::regex_match(picture.failure, std::regex("celorama: \"" + path + "\": [^\n]+")))
        << picture.failure;
    EXPECT_EQ(picture.printed, "");
}

TEST_F(JpegReaderTest, CutOffBeforeItsPixelsFailsWithOneLine)
{
    const Bytes file = encode(spec(JpegColour::ycbcr));
    for (const size_t end : segmentsBeforeScan(file)) {
        const std::string path = write(Bytes(file.begin(), file.begin() + end + 3), "cut.jpg");
        const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
        expectOneLibjpegError(picture, path);
    }
}

// A download cut short in the picture's data still shows what arrived, with one warning; a
// progressive file cut inside the tables of a later scan fails, with one line only.
TEST_F(JpegReaderTest, CutOffInItsPixelsShowsWithOneWarning)
{
    for (const JpegSpec& s : {spec(JpegColour::ycbcr), withProgression(spec(JpegColour::ycbcr))}) {
        const Bytes file = encode(s);
        const size_t scan = segmentOf(file, 0xda);
        for (size_t end = scan + 20; end < file.size() - 2; end += 97) {
            const std::string path = write(Bytes(file.begin(), file.begin() + end), "cut.jpg");
            const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
            if (picture.result == ReadResult::failed && s.progressive) {
                expectOneLibjpegError(picture, path);
                continue;
            }
            EXPECT_EQ(picture.result, ReadResult::ok) << "cut at " << end;
            EXPECT_EQ(picture.pixels.size(), size_t{width} * height * 3);
            EXPECT_EQ(picture.printed, "celorama: \"" + path + "\": Premature end of JPEG file\n")
                << "cut at " << end;
        }
    }
}

TEST_F(JpegReaderTest, CorruptDataIsWarnedOfOnceAndShown)
{
    Bytes file = encode(spec(JpegColour::ycbcr));
    const auto scan = file.begin() + static_cast<long>(segmentOf(file, 0xda));
    file.insert(scan, {0x12, 0x34, 0x56});
    file.insert(file.end() - 2, 100, 0xff);  // fill bytes in front of the end: no fault
    const std::string path = write(file);
    const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::ok);
    EXPECT_EQ(picture.printed,
              "celorama: \"" + path +
                  "\": Corrupt JPEG data: 3 extraneous bytes before marker 0xda\n");
}

TEST_F(JpegReaderTest, TwelveBitSamplesAreRefusedWithOneLine)
{
    Bytes file = encode(spec(JpegColour::grey));
    file[segmentOf(file, 0xc0) + 4] = 12;
    const std::string path = write(file);
    const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failure, "celorama: \"" + path + "\": Unsupported JPEG data precision 12");
    EXPECT_EQ(picture.printed, "");
}

// The largest picture libjpeg decodes opens at its size, with no memory taken for it.
TEST_F(JpegReaderTest, LargestHeaderOpensAtItsSize)
{
    Bytes huge = encode(spec(JpegColour::ycbcr));
    const size_t frame = segmentOf(huge, 0xc0);
    for (size_t i = 5; i < 9; ++i)
        huge[frame + i] = i % 2 ? 0xff : 0xdc;  // 65500 x 65500
    const OpenedPicture opened = openPicture(openJPEG, closeJPEG, write(huge));
    EXPECT_EQ(opened.result, ReadResult::ok) << opened.failure;
    EXPECT_EQ(opened.width, 65500);
    EXPECT_EQ(opened.height, 65500);
}

// A few hundred bytes claiming a 16384-pixel square CMYK picture: progressive, it would have
// libjpeg take and clear 2 GiB for its coefficients before reading any.
TEST_F(JpegReaderTest, ProgressiveFileBeyondTheMemoryBudgetIsRefusedBeforeDecoding)
{
    Bytes file = encode(withProgression(spec(JpegColour::cmyk)));
    const size_t frame = segmentOf(file, 0xc2);
    for (size_t i = 5; i < 9; ++i)
        file[frame + i] = i % 2 ? 0x40 : 0x00;
    file.resize(segmentOf(file, 0xda) + 20);
    const std::string path = write(file);
    const DecodedPicture picture = decodePicture(readJPEGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.failureKind, FailureKind::tooLarge);
    EXPECT_EQ(picture.failure,
              "celorama: \"" + path + "\": Decoding it would take more than 1024 MiB");
    EXPECT_EQ(picture.printed, "");
}

TEST_F(JpegReaderTest, ProgressiveFileOfTooManyScansIsRefused)
{
    const DecodedPicture fine = decode(jpegScanBomb(64, 100));
    EXPECT_EQ(fine.result, ReadResult::ok);
    EXPECT_EQ(fine.printed, "");

    const std::string path = write(jpegScanBomb(64, 2000));
    const DecodedPicture bomb = decodePicture(readJPEGFromFile, path);
    EXPECT_EQ(bomb.result, ReadResult::failed);
    EXPECT_EQ(bomb.tex.pixels, nullptr);
    EXPECT_EQ(bomb.failure,
              "celorama: \"" + path + "\": More than 100 scans in a progressive JPEG file");
    EXPECT_EQ(bomb.printed, "");
}

}  // namespace
}  // namespace celorama_test
