#include "exr_reader.h"

#include "decoded_picture.h"
#include "exr_fixtures.h"
#include "png_fixtures.h"
#include "temp_dir.h"

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfHeader.h>
#include <ImfPartType.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

// Neither side a whole number of blocks (16 and 32 rows) nor of tiles (16 pixels).
constexpr int width = 37;
constexpr int height = 45;
constexpr int tileSize = 16;

// Distinct values in every pixel and channel, from a few thousandths to a few hundred, so that
// a channel, row or column out of place shows.
std::vector<float> variedPicture(int w, int h)
{
    std::vector<float> rgb;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                rgb.push_back(0.003f * static_cast<float>((x * 7 + y * 131 + c * 53) % 997) *
                              static_cast<float>(1 + c * 4));
        }
    }
    return rgb;
}

// Smooth colours that lossy compression and chroma subsampling keep close.
std::vector<float> smoothPicture(int w, int h)
{
    std::vector<float> rgb;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgb.push_back(0.2f + 0.6f * static_cast<float>(x) / static_cast<float>(w));
            rgb.push_back(0.5f + 0.3f * static_cast<float>(y) / static_cast<float>(h));
            rgb.push_back(1.5f - static_cast<float>(x + y) / static_cast<float>(w + h));
        }
    }
    return rgb;
}

// A pixel as the reader gives it.
struct Pixel {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t alpha;
};

bool insideData(const ExrSpec& spec, int x, int y)
{
    const int dataWidth = spec.dataWidth ? spec.dataWidth : spec.width;
    const int dataHeight = spec.dataHeight ? spec.dataHeight : spec.height;
    return x >= spec.dataLeft && x < spec.dataLeft + dataWidth && y >= spec.dataTop &&
           y < spec.dataTop + dataHeight;
}

// What the reader must show for `rgb` written as the ExrSpec asks, bottom row first: the halves
// written, grey for luminance, alpha 1, black outside the data window.
std::vector<Pixel> expectedPixels(const ExrSpec& spec, const std::vector<float>& rgb)
{
    std::vector<Pixel> pixels;
    for (int y = spec.height - 1; y >= 0; --y) {
        for (int x = 0; x < spec.width; ++x) {
            const float* value = &rgb[(static_cast<size_t>(y) * spec.width + x) * 3];
            if (!insideData(spec, x, y)) {
                pixels.push_back({0, 0, 0, halfOne});
            } else if (spec.channels == ExrChannels::y || spec.channels == ExrChannels::ya) {
                const uint16_t grey = exrHalf(exrLuminance(value[0], value[1], value[2]));
                pixels.push_back({grey, grey, grey, halfOne});
            } else {
                pixels.push_back(
                    {exrHalf(value[0]), exrHalf(value[1]), exrHalf(value[2]), halfOne});
            }
        }
    }
    return pixels;
}

std::vector<Pixel> pixelsOf(const Bytes& bytes)
{
    std::vector<Pixel> pixels(bytes.size() / sizeof(Pixel));
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * sizeof(Pixel));
    return pixels;
}

float floatOf(uint16_t half)
{
    Imath::half value;
    value.setBits(half);
    return static_cast<float>(value);
}

// Empty when every pixel matches, each colour channel within `tolerance` of the expected
// value relative to it (exactly when 0), alpha exactly; else where the first mismatch lies.
std::string describeMismatch(const std::vector<Pixel>& actual, const std::vector<Pixel>& expected,
                             int w, double tolerance)
{
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " pixels, expected " +
               std::to_string(expected.size());
    const auto close = [&](uint16_t a, uint16_t e) {
        if (tolerance == 0)
            return a == e;
        return std::fabs(floatOf(a) - floatOf(e)) <= tolerance * std::max(1.0f, floatOf(e));
    };
    const auto show = [](const Pixel& p) {
        return "{" + std::to_string(floatOf(p.red)) + " " + std::to_string(floatOf(p.green)) + " " +
               std::to_string(floatOf(p.blue)) + " " + std::to_string(floatOf(p.alpha)) + "}";
    };
    for (size_t i = 0; i < actual.size(); ++i) {
        const Pixel& a = actual[i];
        const Pixel& e = expected[i];
        if (!close(a.red, e.red) || !close(a.green, e.green) || !close(a.blue, e.blue) ||
            a.alpha != e.alpha)
            return "row " + std::to_string(i / w) + " (0 = bottom) column " +
                   std::to_string(i % w) + ": got " + show(a) + ", expected " + show(e);
    }
    return "";
}

Bytes encode(const ExrSpec& spec, const std::vector<float>& rgb)
{
    std::string error;
    Bytes file = encodeExr(spec, rgb, &error);
    EXPECT_FALSE(file.empty()) << "cannot encode the fixture: " << error;
    return file;
}

class ExrReaderTest : public testing::Test {
protected:
    std::string write(const Bytes& file, const std::string& name = "picture.exr")
    {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(writeFile(path, file)) << path;
        return path;
    }

    DecodedPicture decode(const Bytes& file)
    {
        return decodePicture(readEXRFromFile, write(file));
    }

    // Writes `rgb` as the ExrSpec asks, decodes the file and checks it against what was written.
    void expectDecodedAsWritten(const ExrSpec& spec, const std::vector<float>& rgb,
                                double tolerance = 0)
    {
        const DecodedPicture picture = decode(encode(spec, rgb));
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
        EXPECT_EQ(picture.printed, "");
        EXPECT_EQ(picture.tex.width, spec.width);
        EXPECT_EQ(picture.tex.height, spec.height);
        EXPECT_EQ(picture.tex.format, static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(picture.tex.components, halfFloatPixelBytes);
        EXPECT_EQ(describeMismatch(pixelsOf(picture.pixels), expectedPixels(spec, rgb), spec.width,
                                   tolerance),
                  "");
    }

    TempDir dir_;
};

ExrSpec spec(ExrCompression compression, bool tiled = false, bool floatChannels = false)
{
    ExrSpec s;
    s.width = width;
    s.height = height;
    s.compression = compression;
    s.tiled = tiled;
    s.tileSize = tileSize;
    s.floatChannels = floatChannels;
    return s;
}

ExrSpec withChannels(ExrSpec s, ExrChannels channels)
{
    s.channels = channels;
    return s;
}

// --- Every compression, scanlines and tiles, half and float ---

struct ExrLayoutCase {
    std::string name;
    ExrSpec spec;
    double tolerance;  // 0: the values written exactly
};

class ExrLayoutTest : public ExrReaderTest, public testing::WithParamInterface<ExrLayoutCase> {};

TEST_P(ExrLayoutTest, DecodesTheHalvesWrittenTopRowFirstAsBottomRowFirst)
{
    const ExrLayoutCase& c = GetParam();
    const std::vector<float> rgb =
        c.tolerance == 0 ? variedPicture(width, height) : smoothPicture(width, height);
    expectDecodedAsWritten(c.spec, rgb, c.tolerance);
}

// B44 and DWA are lossy for half channels, DWA for float ones too; PXR24 rounds floats to 24
// bits, and half of that may round apart from half of the float; the others are lossless.
double toleranceOf(ExrCompression compression, bool floatChannels)
{
    switch (compression) {
    case ExrCompression::b44:
    case ExrCompression::b44a:
        return floatChannels ? 0 : 0.01;
    case ExrCompression::dwaa:
    case ExrCompression::dwab:
        return 0.02;
    case ExrCompression::pxr24:
        return floatChannels ? 0.001 : 0;
    default:
        return 0;
    }
}

std::vector<ExrLayoutCase> layoutCases()
{
    const std::pair<const char*, ExrCompression> compressions[] = {
        {"None", ExrCompression::none}, {"Rle", ExrCompression::rle},
        {"Zips", ExrCompression::zips}, {"Zip", ExrCompression::zip},
        {"Piz", ExrCompression::piz},   {"Pxr24", ExrCompression::pxr24},
        {"B44", ExrCompression::b44},   {"B44a", ExrCompression::b44a},
        {"Dwaa", ExrCompression::dwaa}, {"Dwab", ExrCompression::dwab}};
    std::vector<ExrLayoutCase> cases;
    for (const auto& [name, compression] : compressions) {
        for (const bool tiled : {false, true}) {
            for (const bool floats : {false, true}) {
                cases.push_back({std::string(name) + (tiled ? "Tiled" : "Scanlines") +
                                     (floats ? "Float" : "Half"),
                                 spec(compression, tiled, floats),
                                 toleranceOf(compression, floats)});
            }
        }
    }
    // Alpha is ignored; luminance shows grey.
    cases.push_back({"RgbaZipHalf", withChannels(spec(ExrCompression::zip), ExrChannels::rgba), 0});
    cases.push_back({"RgbaPizTiledFloat",
                     withChannels(spec(ExrCompression::piz, true, true), ExrChannels::rgba), 0});
    cases.push_back(
        {"LuminanceZipHalf", withChannels(spec(ExrCompression::zip), ExrChannels::y), 0});
    cases.push_back({"LuminanceNoneTiledFloat",
                     withChannels(spec(ExrCompression::none, true, true), ExrChannels::y), 0});
    cases.push_back(
        {"LuminanceAlphaPizHalf", withChannels(spec(ExrCompression::piz), ExrChannels::ya), 0});
    cases.push_back({"LuminanceAlphaRleTiledHalf",
                     withChannels(spec(ExrCompression::rle, true), ExrChannels::ya), 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExrLayoutTest, testing::ValuesIn(layoutCases()),
                         caseName<ExrLayoutCase>);

// RY and BY are stored at a quarter of the pixels; OpenEXR filters them back up.
TEST_F(ExrReaderTest, LuminanceChromaShowsCloseToTheColoursWritten)
{
    for (const ExrCompression compression : {ExrCompression::piz, ExrCompression::zip}) {
        ExrSpec s = withChannels(spec(compression), ExrChannels::yc);
        s.width = s.height = 40;  // sides a whole number of subsampled pixels
        expectDecodedAsWritten(s, smoothPicture(s.width, s.height), 0.03);
    }
}

// --- What is not shown as it is stored ---

TEST_F(ExrReaderTest, NanAndNegativeValuesShowBlackAndInfinityStays)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Value {
        float stored;
        uint16_t shown;
    };
    const Value values[] = {{nan, 0},           {-1.0f, 0},      {-0.0f, 0},
                            {-inf, 0},          {inf, 0x7c00},   {1e6f, 0x7c00},
                            {65504.0f, 0x7bff}, {1.0f, halfOne}, {6e-8f, 1}};
    const int n = static_cast<int>(std::size(values));
    for (const bool floats : {false, true}) {
        std::vector<float> rgb;
        for (const Value& v : values)
            rgb.insert(rgb.end(), {v.stored, v.stored, v.stored});
        ExrSpec s = spec(ExrCompression::zip, false, floats);
        s.width = n;
        s.height = 1;
        const DecodedPicture picture = decode(encode(s, rgb));
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
        const std::vector<Pixel> pixels = pixelsOf(picture.pixels);
        ASSERT_EQ(pixels.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            const Pixel& p = pixels[static_cast<size_t>(i)];
            EXPECT_EQ(p.red, values[i].shown) << values[i].stored << (floats ? " float" : " half");
            EXPECT_EQ(p.green, values[i].shown) << values[i].stored;
            EXPECT_EQ(p.blue, values[i].shown) << values[i].stored;
            EXPECT_EQ(p.alpha, halfOne);
        }
    }
}

// --- Data windows other than the display window ---

struct DataWindowCase {
    std::string name;
    int left;
    int top;
    int dataWidth;
    int dataHeight;
};

class ExrDataWindowTest : public ExrReaderTest,
                          public testing::WithParamInterface<DataWindowCase> {};

// The picture is the display window: black where no data lies, overscan cut off.
TEST_P(ExrDataWindowTest, ShowsTheDisplayWindowOnly)
{
    const DataWindowCase& c = GetParam();
    for (const bool tiled : {false, true}) {
        ExrSpec s = spec(ExrCompression::piz, tiled);
        s.dataLeft = c.left;
        s.dataTop = c.top;
        s.dataWidth = c.dataWidth;
        s.dataHeight = c.dataHeight;
        SCOPED_TRACE(tiled ? "tiled" : "scanlines");
        expectDecodedAsWritten(s, variedPicture(width, height));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DataWindows, ExrDataWindowTest,
    testing::Values(DataWindowCase{"InsideWithABlackBorder", 3, 5, width - 10, height - 20},
                    DataWindowCase{"AroundWithOverscan", -4, -9, width + 11, height + 40},
                    DataWindowCase{"OverlappingBottomRight", 20, 30, 40, 40},
                    DataWindowCase{"OverlappingTopLeft", -30, -33, 40, 40},
                    DataWindowCase{"ABandAcrossTheMiddle", -5, 17, width + 10, 3},
                    DataWindowCase{"OutsideToTheRight", width + 2, 0, 5, height},
                    DataWindowCase{"OutsideBelow", 0, height, width, 7}),
    caseName<DataWindowCase>);

// --- Parts ---

TEST_F(ExrReaderTest, MultiPartFilesShowTheirFirstPart)
{
    for (const bool tiled : {false, true}) {
        ExrSpec s = spec(ExrCompression::zip, tiled);
        s.parts = 3;
        SCOPED_TRACE(tiled ? "tiled" : "scanlines");
        expectDecodedAsWritten(s, variedPicture(width, height));
    }
}

// --- Rows as the viewer takes them ---

// Reads all rows through openEXR and readEXRRows in strips of 1, 2, 3... rows, bottom row
// first, checking that bytesReadEXR never goes back and ends at the file's end.
Bytes readInStrips(const std::string& path, long fileSize)
{
    TexData layout{};
    EXRReader* reader = nullptr;
    Failure failure;
    EXPECT_EQ(openEXR(path.c_str(), &layout, &failure, &reader), ReadResult::ok) << failure.text;
    if (!reader)
        return {};
    const size_t rowBytes = static_cast<size_t>(layout.width) * layout.components;
    Bytes bottomFirst(rowBytes * layout.height);
    long bytesRead = bytesReadEXR(reader);
    EXPECT_GT(bytesRead, 0) << "the header is read on opening";
    for (int first = 0, strip = 1; first < layout.height; first += strip, ++strip) {
        strip = std::min(strip, layout.height - first);
        std::vector<unsigned char*> rows;
        for (int i = first; i < first + strip; ++i)
            rows.push_back(bottomFirst.data() + rowBytes * (layout.height - 1 - i));
        EXPECT_TRUE(readEXRRows(reader, rows.data(), strip))
            << "rows from " << first << ": " << failure.text;
        EXPECT_GE(bytesReadEXR(reader), bytesRead) << "rows from " << first;
        bytesRead = bytesReadEXR(reader);
    }
    EXPECT_EQ(bytesRead, fileSize);
    closeEXR(reader);
    return bottomFirst;
}

TEST_F(ExrReaderTest, RowsReadInStripsMakeTheWholePicture)
{
    ExrSpec overscan = spec(ExrCompression::zip);
    overscan.dataLeft = -3;
    overscan.dataTop = -20;
    overscan.dataWidth = width + 5;
    overscan.dataHeight = height + 10;
    ExrSpec tall = spec(ExrCompression::dwab);
    tall.height = 600;  // three blocks of 256 rows, the last cut short
    ExrSpec singleRows = spec(ExrCompression::zips, false, true);
    singleRows.height = 70;
    ExrSpec chroma = withChannels(spec(ExrCompression::rle), ExrChannels::yc);
    chroma.width = 30;
    chroma.height = 50;
    for (const ExrSpec& s : {spec(ExrCompression::piz), spec(ExrCompression::zip, true), overscan,
                             tall, singleRows, chroma}) {
        const Bytes file = encode(s, variedPicture(s.width, s.height));
        const std::string path = write(file);
        const DecodedPicture whole = decodePicture(readEXRFromFile, path);
        ASSERT_EQ(whole.result, ReadResult::ok) << whole.failure;
        EXPECT_EQ(readInStrips(path, static_cast<long>(file.size())), whole.pixels);
    }
}

// The data window reaches below the display window: rows past the picture's last must not be
// read from it into rows the caller does not have.
TEST_F(ExrReaderTest, RowsPastTheLastAreRefused)
{
    ExrSpec s = spec(ExrCompression::zip);
    s.dataHeight = height + 20;
    const std::string path = write(encode(s, variedPicture(width, height)));
    TexData layout{};
    EXRReader* reader = nullptr;
    Failure failure;
    ASSERT_EQ(openEXR(path.c_str(), &layout, &failure, &reader), ReadResult::ok);
    std::vector<Bytes> rows(height + 1, Bytes(static_cast<size_t>(width) * halfFloatPixelBytes));
    std::vector<unsigned char*> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    ASSERT_TRUE(readEXRRows(reader, pointers.data(), height - 1));
    EXPECT_FALSE(readEXRRows(reader, pointers.data() + height - 1, 2));
    EXPECT_EQ(std::string(failure.text),
              "celorama: \"" + path + "\": Asked for rows past the picture's last");
    EXPECT_TRUE(readEXRRows(reader, pointers.data() + height - 1, 1));
    closeEXR(reader);
}

// --- Files that are not OpenEXR pictures, or not whole ones ---

TEST_F(ExrReaderTest, MissingFileAndDirectoryAreReportedBySystemReason)
{
    const std::string missing = dir_.file("absent.exr");
    const std::string folder = dir_.file("folder.exr");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    for (const auto& [path, reason] :
         {std::pair{missing, ": No such file or directory"}, {folder, ": Is a directory"}}) {
        const DecodedPicture picture = decodePicture(readEXRFromFile, path);
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.tex.pixels, nullptr);
        EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
        EXPECT_EQ(picture.failure, path + reason);
        EXPECT_EQ(picture.printed, "");
    }
}

TEST_F(ExrReaderTest, FilesWithoutTheMagicNumberAreNoValidOpenExr)
{
    const std::string text = "A panorama, honestly.\n";
    for (const Bytes& contents :
         {Bytes{}, Bytes{0x76, 0x2f, 0x31}, Bytes{0x76, 0x2f, 0x31, 0x02, 2, 0, 0, 0},
          Bytes(text.begin(), text.end()), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'},
          Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}}) {
        const std::string path = write(contents, "not a picture.exr");
        const DecodedPicture picture = decodePicture(readEXRFromFile, path);
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.tex.pixels, nullptr);
        EXPECT_EQ(picture.failureKind, FailureKind::notThisFormat);
        EXPECT_EQ(picture.failure, "celorama: \"" + path + "\" is not a valid OpenEXR image!");
        EXPECT_EQ(picture.printed, "");
    }
}

// OpenEXR seeks to each block: a pipe is refused before anything is read from it.
TEST_F(ExrReaderTest, PipeIsRefusedWithOneLine)
{
    const std::string path = dir_.file("pipe.exr");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Held open for writing too, so that opening it for reading does not wait for a writer.
    const int fifo = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const DecodedPicture picture = decodePicture(readEXRFromFile, path);
    ::close(fifo);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.failure, "celorama: \"" + path +
                                   "\": OpenEXR images are read in any order, so not through a "
                                   "pipe");
    EXPECT_EQ(picture.printed, "");
}

// OpenEXR's words are its own; the line must name the file, and nothing be printed.
void expectOneLibraryError(const DecodedPicture& picture, const std::string& path)
{
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_TRUE(std::regex_match(picture.failure,
                                 std::regex("celorama: \"" +
                                            std::regex_replace(path, std::regex("[.]"), "\\.") +
                                            "\": [^\n]+")))
        << picture.failure;
    EXPECT_EQ(picture.printed, "");
}

// Where the value of the first attribute `name` starts in a single-part file's header.
size_t attributeValueAt(const Bytes& file, const std::string& name)
{
    for (size_t at = 8; at < file.size() && file[at] != 0;) {
        const std::string attribute(reinterpret_cast<const char*>(&file[at]));
        at += attribute.size() + 1;
        const std::string type(reinterpret_cast<const char*>(&file[at]));
        at += type.size() + 1;
        uint32_t size = 0;
        std::memcpy(&size, &file[at], 4);
        at += 4;
        if (attribute == name)
            return at;
        at += size;
    }
    ADD_FAILURE() << "no attribute " << name << " in the fixture";
    return 0;
}

// Where a single-part file's offset table starts: after the header's closing 0.
size_t offsetTableAt(const Bytes& file)
{
    size_t at = 8;
    while (file[at] != 0) {
        at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;
        at += std::strlen(reinterpret_cast<const char*>(&file[at])) + 1;
        uint32_t size = 0;
        std::memcpy(&size, &file[at], 4);
        at += 4 + size;
    }
    return at + 1;
}

void putInt(Bytes* file, size_t at, int32_t value)
{
    std::memcpy(&(*file)[at], &value, 4);
}

void putBox(Bytes* file, const std::string& name, int minX, int minY, int maxX, int maxY)
{
    const size_t at = attributeValueAt(*file, name);
    const int32_t values[] = {minX, minY, maxX, maxY};
    for (size_t i = 0; i < 4; ++i)
        putInt(file, at + 4 * i, values[i]);
}

TEST_F(ExrReaderTest, CutOffAnywhereFailsWithOneLine)
{
    for (const ExrSpec& s : {spec(ExrCompression::piz), spec(ExrCompression::zip, true)}) {
        const Bytes file = encode(s, variedPicture(width, height));
        const size_t table = offsetTableAt(file);
        for (const size_t end : {size_t{6}, size_t{40}, table - 1, table + 5, table + 40,
                                 file.size() / 2, file.size() - 1}) {
            const std::string path = write(Bytes(file.begin(), file.begin() + end), "cut.exr");
            const DecodedPicture picture = decodePicture(readEXRFromFile, path);
            SCOPED_TRACE("cut at " + std::to_string(end) + (s.tiled ? ", tiled" : ""));
            expectOneLibraryError(picture, path);
        }
    }
}

// Where an offset is out of place (outside the file, out of order, inside a block), OpenEXR
// finds the blocks itself, one after another from the table's end, and shows the picture.
TEST_F(ExrReaderTest, OffsetTablesOpenExrCanRebuildShowThePicture)
{
    const ExrSpec s = spec(ExrCompression::zip);
    const std::vector<float> rgb = variedPicture(width, height);
    const Bytes file = encode(s, rgb);
    const size_t table = offsetTableAt(file);
    const uint64_t second = table + 8;
    Bytes outside = file;
    std::memset(&outside[second], 0x7f, 8);
    Bytes repeated = file;
    std::memcpy(&repeated[second], &repeated[table], 8);
    Bytes insideABlock = file;
    insideABlock[second] = static_cast<uint8_t>(insideABlock[second] + 3);
    for (const Bytes& broken : {outside, repeated, insideABlock}) {
        const DecodedPicture picture = decode(broken);
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
        EXPECT_EQ(picture.printed, "");
        EXPECT_EQ(describeMismatch(pixelsOf(picture.pixels), expectedPixels(s, rgb), width, 0), "");
    }
}

// An offset table of zeros, as a writer that stopped leaves it, is rebuilt from the blocks: a
// block's damaged header then leaves rows missing. Offsets that point past any file fail.
TEST_F(ExrReaderTest, OffsetTablesBeyondRepairFailWithOneLine)
{
    const Bytes file = encode(spec(ExrCompression::zip), variedPicture(width, height));
    const size_t table = offsetTableAt(file);
    const size_t blocks = (height + 15) / 16;
    const size_t firstBlock = table + 8 * blocks;
    Bytes wrongRow = file;
    std::memset(&wrongRow[table], 0, 8 * blocks);
    wrongRow[firstBlock] = 99;
    Bytes hugeBlock = file;
    std::memset(&hugeBlock[table], 0, 8 * blocks);
    hugeBlock[firstBlock + 7] = 0x7f;
    Bytes allOnes = file;
    std::memset(&allOnes[table], 0xff, 8 * blocks);
    for (const Bytes& broken : {wrongRow, hugeBlock, allOnes}) {
        const std::string path = write(broken, "broken.exr");
        expectOneLibraryError(decodePicture(readEXRFromFile, path), path);
    }
}

TEST_F(ExrReaderTest, DeepFilesAreRefusedInOpenExrsWords)
{
    Imf::Header header(4, 3);
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    header.setType(Imf::DEEPSCANLINE);
    header.compression() = Imf::ZIPS_COMPRESSION;
    const std::string path = dir_.file("deep.exr");
    {
        Imf::DeepScanLineOutputFile deep(path.c_str(), header);
        std::vector<unsigned int> counts(12, 1);
        std::vector<float> depths(12, 2.0f);
        std::vector<float*> samples;
        for (float& depth : depths)
            samples.push_back(&depth);
        Imf::DeepFrameBuffer frameBuffer;
        frameBuffer.insertSampleCountSlice(
            Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned int),
                       4 * sizeof(unsigned int)));
        frameBuffer.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()),
                                               sizeof(float*), 4 * sizeof(float*), sizeof(float)));
        deep.setFrameBuffer(frameBuffer);
        deep.writePixels(3);
    }
    expectOneLibraryError(decodePicture(readEXRFromFile, path), path);
}

// --- Sizes ---

// Display windows up to 65536 a side open at their size with no memory taken for the picture,
// larger ones are refused by the header alone: the file holds a single pixel, whatever its
// display window claims.
TEST_F(ExrReaderTest, DisplayWindowsOpenUpToTheLargestSide)
{
    ExrSpec one = spec(ExrCompression::zip);
    one.width = one.height = 1;
    const Bytes pixel = encode(one, {0.5f, 0.5f, 0.5f});
    const std::string beyond = "Its display window is wider or higher than 65536 pixels";
    struct Case {
        const char* name;
        int displayWidth;
        int displayHeight;
        bool dataAsLarge;
        std::string fault;  // empty: it opens
    };
    for (const Case& c :
         {Case{"wide", 65500, 20, false, ""}, Case{"tall", 1, 40000, false, ""},
          Case{"largest", 65536, 65536, false, ""}, Case{"just beyond", 65537, 19, false, beyond},
          Case{"huge, its data window as large", 100000, 100000, true, beyond}}) {
        Bytes file = pixel;
        putBox(&file, "displayWindow", 0, 0, c.displayWidth - 1, c.displayHeight - 1);
        if (c.dataAsLarge)
            putBox(&file, "dataWindow", 0, 0, c.displayWidth - 1, c.displayHeight - 1);
        const std::string path = write(file);
        const OpenedPicture opened = openPicture(openEXR, closeEXR, path);
        if (c.fault.empty()) {
            EXPECT_EQ(opened.result, ReadResult::ok) << c.name << ": " << opened.failure;
            EXPECT_EQ(opened.width, c.displayWidth) << c.name;
            EXPECT_EQ(opened.height, c.displayHeight) << c.name;
        } else {
            EXPECT_EQ(opened.result, ReadResult::failed) << c.name;
            EXPECT_EQ(opened.failure, "celorama: \"" + path + "\": " + c.fault) << c.name;
        }
    }
}

// The file with one more attribute at the start of its header, claiming `size` bytes.
Bytes withAttribute(const Bytes& file, const std::string& name, const std::string& type,
                    int32_t size, const Bytes& value)
{
    Bytes attribute(name.begin(), name.end());
    attribute.push_back(0);
    attribute.insert(attribute.end(), type.begin(), type.end());
    attribute.push_back(0);
    attribute.resize(attribute.size() + 4);
    std::memcpy(&attribute[attribute.size() - 4], &size, 4);
    attribute.insert(attribute.end(), value.begin(), value.end());
    Bytes with = file;
    with.insert(with.begin() + 8, attribute.begin(), attribute.end());
    return with;
}

Bytes withInt(Bytes file, const std::string& name, int32_t value)
{
    putInt(&file, attributeValueAt(file, name), value);
    return file;
}

Bytes withBox(Bytes file, const std::string& name, int minX, int minY, int maxX, int maxY)
{
    putBox(&file, name, minX, minY, maxX, maxY);
    return file;
}

struct HostileHeaderCase {
    std::string name;
    Bytes file;
    std::string message;  // empty: OpenEXR's own
};

std::vector<HostileHeaderCase> hostileHeaderCases()
{
    ExrSpec small = spec(ExrCompression::dwab);
    small.width = small.height = 2;
    const Bytes file = encode(small, std::vector<float>(12, 0.5f));
    ExrSpec twoParts = small;
    twoParts.parts = 2;
    ExrSpec tiled = small;
    tiled.tiled = true;
    const Bytes parts = encode(twoParts, std::vector<float>(12, 0.5f));
    Bytes noChunkCount = parts;
    noChunkCount[attributeValueAt(parts, "chunkCount") - 4 - 4 - 2] = 'T';  // "chunkCounT"
    Bytes tinyTiles = encode(tiled, std::vector<float>(12, 0.5f));
    const size_t tiles = attributeValueAt(tinyTiles, "tiles");
    putInt(&tinyTiles, tiles, 8);
    putInt(&tinyTiles, tiles + 4, 8);
    putBox(&tinyTiles, "dataWindow", 0, 0, 59999, 59999);
    Bytes tilesOfNoRows = encode(tiled, std::vector<float>(12, 0.5f));
    putInt(&tilesOfNoRows, tiles + 4, 0);
    Bytes tilesOf2Pow31Rows = encode(tiled, std::vector<float>(12, 0.5f));
    putInt(&tilesOf2Pow31Rows, tiles + 4, std::numeric_limits<int32_t>::min());
    const std::string tooMuch = "Its header claims more data than the file holds";
    const auto damaged = [](const std::string& attribute) {
        return "Its header is damaged: attribute \"" + attribute +
               "\" does not hold what its size says";
    };
    Bytes shortChannels = file;
    uint8_t& channelsSize = shortChannels[attributeValueAt(file, "channels") - 4];
    channelsSize = static_cast<uint8_t>(channelsSize - 5);
    return {
        {"ABlockOf128MiB", withBox(file, "dataWindow", 0, 0, 65535, 1),
         "Decoding a block of its rows would take more than 64 MiB"},
        {"ADataWindowOf2Pow30Rows", withBox(file, "dataWindow", 0, 0, 1, (1 << 30) - 1), ""},
        {"ACommentOf2GiB", withAttribute(file, "comments", "string", 0x7ffffff0, {'h', 'i'}),
         tooMuch},
        {"AnUnknownTypeOf2GiB", withAttribute(file, "mystery", "blob", 0x7ffffff0, {1, 2}),
         tooMuch},
        {"APreviewOf30000x30000PixelsIn8Bytes",
         withAttribute(file, "preview", "preview", 8, {0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0}),
         damaged("preview")},
        {"AStringVectorStringOf1GiB",
         withAttribute(file, "multiView", "stringvector", 6, {0, 0, 0, 0x40, 'h', 'i'}),
         damaged("multiView")},
        {"AChannelListShorterThanItsChannels", shortChannels, damaged("channels")},
        {"AFloatOf2Bytes", withAttribute(file, "note", "float", 2, {0, 0}), damaged("note")},
        {"PartsOf2GiBOfChunkOffsets", withInt(parts, "chunkCount", 1 << 28), tooMuch},
        {"TilesOf8x8PixelsOver60000x60000", tinyTiles, tooMuch},
        {"TilesOfNoRows", tilesOfNoRows, "Invalid tile size in image header."},
        {"TilesOf2Pow31Rows", tilesOf2Pow31Rows, "Invalid tile size in image header."},
        {"APartOfANegativeChunkCount", withInt(parts, "chunkCount", -1), damaged("chunkCount")},
        {"APartWithoutAChunkCount", noChunkCount,
         "Its header is damaged: a part has no attribute \"chunkCount\""},
    };
}

class ExrHostileHeaderTest : public ExrReaderTest,
                             public testing::WithParamInterface<HostileHeaderCase> {};

// Headers that claim more than any picture here can need, or more than the file holds, are
// refused before OpenEXR takes memory for what they claim: a file of a few hundred bytes.
TEST_P(ExrHostileHeaderTest, IsRefusedWithOneLine)
{
    const HostileHeaderCase& c = GetParam();
    const std::string path = write(c.file, "hostile.exr");
    const DecodedPicture picture = decodePicture(readEXRFromFile, path);
    if (c.message.empty()) {
        expectOneLibraryError(picture, path);
    } else {
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.failure, "celorama: \"" + path + "\": " + c.message);
        EXPECT_EQ(picture.printed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ExrHostileHeaderTest, testing::ValuesIn(hostileHeaderCases()),
                         caseName<HostileHeaderCase>);

// A scanline file's blocks are its compression's, whatever a stray tiles attribute says: one
// of zero rows divided by zero.
TEST_F(ExrReaderTest, TilesAttributeOfAScanlineFileIsIgnored)
{
    const Bytes tiles = encode(spec(ExrCompression::piz, true), variedPicture(width, height));
    const auto tileDescription =
        tiles.begin() + static_cast<long>(attributeValueAt(tiles, "tiles"));
    const ExrSpec s = spec(ExrCompression::piz);
    const std::vector<float> rgb = variedPicture(width, height);
    Bytes stray = withAttribute(encode(s, rgb), "tiles", "tiledesc", 9,
                                Bytes(tileDescription, tileDescription + 9));
    // The blocks moved with the header's end.
    const size_t table = offsetTableAt(stray);
    for (size_t block = 0; block < (height + 31) / 32; ++block) {
        uint64_t offset = 0;
        std::memcpy(&offset, &stray[table + 8 * block], 8);
        offset += std::strlen("tiles") + std::strlen("tiledesc") + 2 + 4 + 9;
        std::memcpy(&stray[table + 8 * block], &offset, 8);
    }
    Bytes noRows = stray;
    putInt(&noRows, attributeValueAt(noRows, "tiles") + 4, 0);
    for (const Bytes& file : {stray, noRows}) {
        const DecodedPicture picture = decode(file);
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
        EXPECT_EQ(describeMismatch(pixelsOf(picture.pixels), expectedPixels(s, rgb), width, 0), "");
    }
}

}  // namespace
}  // namespace celorama_test
