#include "radiance_reader.h"

#include "decoded_picture.h"
#include "png_fixtures.h"
#include "radiance_fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

// Neither side a power of two nor equal to the other; both long enough for runs of channels.
constexpr int width = 13;
constexpr int height = 9;

// The value of a half float, from the format's definition: sign, 5 exponent bits (bias 15;
// 0 for subnormals, 31 for infinities), 10 mantissa bits.
float floatFromHalf(uint16_t half)
{
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    float value = 0.0f;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa + 1024), exponent - 25);
    return half & 0x8000 ? -value : value;
}

uint16_t halfAt(const Bytes& pixels, size_t index)
{
    uint16_t half = 0;
    std::memcpy(&half, pixels.data() + 2 * index, sizeof half);
    return half;
}

// Top row first. No flip or turn maps it onto itself: a bright marker in the top left corner,
// a flat row across the middle (runs), a gradient elsewhere, a black pixel and one beyond the
// range of 8-bit pictures. Every stored value is exactly a half float, so the expected halves
// follow from the format's definition alone.
std::vector<float> testPicture(int w, int h)
{
    std::vector<float> rgb;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x == 0 && y == 0)
                rgb.insert(rgb.end(), {40.0f, 0.5f, 0.01f});
            else if (x == 1 && y == h - 1)
                rgb.insert(rgb.end(), {0.0f, 0.0f, 0.0f});
            else if (x == 2 && y == h - 1)
                rgb.insert(rgb.end(), {1000.0f, 2000.0f, 30000.0f});
            else if (y == h / 2)
                rgb.insert(rgb.end(), {0.25f, 0.5f, 1.0f});
            else
                rgb.insert(rgb.end(),
                           {0.01f * float(x + 1), 0.003f * float(y + 1) + 0.001f * float(x),
                            2.0f - 0.005f * float(x)});
        }
    }
    return rgb;
}

// What the reader must give for a picture the writer stored: the stored colours, RGBA with
// alpha 1, bottom row first.
std::vector<float> expectedPixels(const std::vector<float>& rgb, int w, int h)
{
    std::vector<float> rgba;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const float* p = &rgb[3 * (size_t(y) * size_t(w) + size_t(x))];
            const std::array<float, 3> stored = radianceStoredColour(p[0], p[1], p[2]);
            rgba.insert(rgba.end(), {stored[0], stored[1], stored[2], 1.0f});
        }
    }
    return rgba;
}

std::string shown(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

// Empty when every half is within `tolerance` (relative, plus as much absolute) of the expected
// value; otherwise where the first difference lies, as row (0 = bottom), column and channel.
std::string describeHalfMismatch(const Bytes& pixels, const std::vector<float>& expected, int w,
                                 float tolerance = 0.0f)
{
    if (pixels.size() != expected.size() * 2)
        return std::to_string(pixels.size()) + " bytes, expected " +
               std::to_string(expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        const float got = floatFromHalf(halfAt(pixels, i));
        const bool same = got == expected[i] ||
                          std::fabs(got - expected[i]) <= tolerance * (std::fabs(expected[i]) + 1);
        if (!same)
            return "row " + std::to_string(i / 4 / size_t(w)) + " column " +
                   std::to_string(i / 4 % size_t(w)) + " channel " + std::to_string(i % 4) +
                   ": got " + shown(got) + ", expected " + shown(expected[i]);
    }
    return "";
}

RadianceSpec spec(RadianceScanlines scanlines, int w = width, int h = height,
                  const std::string& resolution = "")
{
    RadianceSpec s;
    s.width = w;
    s.height = h;
    s.scanlines = scanlines;
    s.resolution = resolution;
    return s;
}

Bytes encode(const RadianceSpec& s)
{
    const Bytes file = encodeRadiance(s, testPicture(s.width, s.height));
    EXPECT_FALSE(file.empty()) << "cannot encode the fixture";
    return file;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A header of the usual kind over hand-made pixels.
Bytes fileOf(const std::string& resolution, const Bytes& pixels)
{
    return concat({text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n"), pixels});
}

// Where a file's pixels start: after the resolution line, which follows the blank line.
size_t pixelsStart(const Bytes& file)
{
    const std::string s(file.begin(), file.end());
    const size_t blank = s.find("\n\n");
    EXPECT_NE(blank, std::string::npos) << "no blank line in the fixture";
    return s.find('\n', blank + 2) + 1;
}

// `file` with `from` (which it must hold) replaced by `to`, the first time it occurs.
Bytes replaced(const Bytes& file, const std::string& from, const std::string& to)
{
    std::string s(file.begin(), file.end());
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << "no \"" << from << "\" in the fixture";
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return text(s);
}

Bytes cut(Bytes file, size_t size)
{
    file.resize(size);
    return file;
}

class RadianceReaderTest : public testing::Test {
protected:
    std::string write(const Bytes& file, const std::string& name = "picture.hdr")
    {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(writeFile(path, file)) << path;
        return path;
    }

    DecodedPicture decode(const Bytes& file)
    {
        return decodePicture(readRadianceFromFile, write(file));
    }

    void expectPicture(const DecodedPicture& picture, const std::vector<float>& expected, int w,
                       int h)
    {
        ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
        EXPECT_EQ(picture.printed, "");
        EXPECT_EQ(picture.tex.width, w);
        EXPECT_EQ(picture.tex.height, h);
        EXPECT_EQ(picture.tex.format, static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(picture.tex.components, halfFloatPixelBytes);
        EXPECT_EQ(describeHalfMismatch(picture.pixels, expected, w), "");
    }

    TempDir dir_;
};

// --- Every form of scanline ---

struct ScanlineCase {
    const char* name;
    RadianceSpec spec;
};

class RadianceScanlineTest : public RadianceReaderTest,
                             public testing::WithParamInterface<ScanlineCase> {};

TEST_P(RadianceScanlineTest, DecodesToTheStoredColoursBottomRowFirst)
{
    const RadianceSpec& s = GetParam().spec;
    expectPicture(decode(encode(s)),
                  expectedPixels(testPicture(s.width, s.height), s.width, s.height), s.width,
                  s.height);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RadianceScanlineTest,
    testing::Values(
        ScanlineCase{"Flat", spec(RadianceScanlines::flat)},
        ScanlineCase{"ChannelRuns", spec(RadianceScanlines::rle)},
        // Literals of more than 128 bytes and runs of more than 127 take several counts.
        ScanlineCase{"ChannelRunsOfLongLiteralsAndRuns", spec(RadianceScanlines::rle, 300, 3)},
        // Too short to be encoded so: written, and read, flat.
        ScanlineCase{"ChannelRunsOfANarrowPicture", spec(RadianceScanlines::rle, 5, 4)},
        ScanlineCase{"OldRuns", spec(RadianceScanlines::oldRle)},
        // 599 repeats: run pixels of 0x57, then 0x02 times 256.
        ScanlineCase{"OldRunsCountedInBase256", spec(RadianceScanlines::oldRle, 600, 3)},
        ScanlineCase{"OldRunsOfANarrowPicture", spec(RadianceScanlines::oldRle, 3, 5)},
        ScanlineCase{"OnePixel", spec(RadianceScanlines::rle, 1, 1)}),
    caseName<ScanlineCase>);

// Each scanline takes the form it likes: flat, in channel runs and in old runs, one after
// another, from bytes written here by the format's definition.
TEST_F(RadianceReaderTest, EachScanlineMayTakeItsOwnForm)
{
    const std::array<uint8_t, 4> a = {200, 100, 50, 130};
    const std::array<uint8_t, 4> b = {10, 20, 160, 126};
    Bytes flat;
    for (int x = 0; x < 8; ++x)
        flat.insert(flat.end(), x % 2 ? b.begin() : a.begin(), x % 2 ? b.end() : a.end());
    Bytes channelRuns = {2, 2, 0, 8};
    for (int c = 0; c < 4; ++c)
        channelRuns.insert(channelRuns.end(), {3, a[c], b[c], a[c], 128 + 5, b[c]});
    const Bytes oldRuns = {b[0], b[1], b[2], b[3], 1, 1, 1, 6, a[0], a[1], a[2], a[3]};
    const DecodedPicture picture =
        decode(fileOf("-Y 3 +X 8", concat({flat, channelRuns, oldRuns})));

    // Top row first, as written.
    const char* upright[3] = {"abababab", "ababbbbb", "bbbbbbba"};
    std::vector<float> expected;
    for (int y = 2; y >= 0; --y) {
        for (int x = 0; x < 8; ++x) {
            const std::array<float, 3> colour = radianceColour(upright[y][x] == 'a' ? a : b);
            expected.insert(expected.end(), {colour[0], colour[1], colour[2], 1.0f});
        }
    }
    expectPicture(picture, expected, 8, 3);
}

// Scanlines that start as channel runs do (2, 2, then a byte below 128) but cannot be ones:
// read as flat pixels, as Radiance itself reads them.
struct NotChannelRunsCase {
    const char* name;
    int width;
    std::array<uint8_t, 4> first;
};

class RadianceNotChannelRunsTest : public RadianceReaderTest,
                                   public testing::WithParamInterface<NotChannelRunsCase> {};

TEST_P(RadianceNotChannelRunsTest, AreFlat)
{
    const NotChannelRunsCase& c = GetParam();
    const std::array<uint8_t, 4> rest = {150, 60, 30, 129};
    Bytes pixels(c.first.begin(), c.first.end());
    for (int x = 1; x < c.width; ++x)
        pixels.insert(pixels.end(), rest.begin(), rest.end());
    std::vector<float> expected;
    for (int x = 0; x < c.width; ++x) {
        const std::array<float, 3> colour = radianceColour(x == 0 ? c.first : rest);
        expected.insert(expected.end(), {colour[0], colour[1], colour[2], 1.0f});
    }
    expectPicture(decode(fileOf("-Y 1 +X " + std::to_string(c.width), pixels)), expected, c.width,
                  1);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RadianceNotChannelRunsTest,
    testing::Values(NotChannelRunsCase{"ThirdByteAbove127", 8, {2, 2, 200, 130}},
                    NotChannelRunsCase{"ScanlineShorterThan8", 7, {2, 2, 0, 129}},
                    NotChannelRunsCase{"ScanlineLongerThan32767", 32768, {2, 2, 127, 130}}),
    caseName<NotChannelRunsCase>);

// The edges of the conversion, from the definitions of both formats: exponent 0 is black
// whatever the mantissas, the largest stored values beyond the range of halves are +Inf.
TEST_F(RadianceReaderTest, ExtremeExponentsBecomeBlackTheSmallestHalfOrInfinity)
{
    struct Edge {
        std::array<uint8_t, 4> stored;
        uint16_t half;  // of the first channel; the others are the same
    };
    const Edge edges[] = {
        {{255, 255, 255, 0}, 0x0000},    // exponent 0: black
        {{255, 255, 255, 1}, 0x0000},    // 255.5 * 2^-135: far below the smallest half
        {{0, 0, 0, 113}, 0x0001},        // 0.5 * 2^-23 = 2^-24, the smallest half
        {{128, 128, 128, 129}, 0x3c04},  // 128.5 * 2^-7 = 1.00390625
        {{255, 255, 255, 144}, 0x7bfc},  // 255.5 * 2^8 = 65408
        {{128, 128, 128, 145}, 0x7c00},  // 128.5 * 2^9 = 65792: beyond 65504
        {{255, 255, 255, 255}, 0x7c00},
    };
    Bytes pixels;
    for (const Edge& edge : edges)
        pixels.insert(pixels.end(), edge.stored.begin(), edge.stored.end());
    const int count = static_cast<int>(std::size(edges));
    const DecodedPicture picture = decode(fileOf("-Y 1 +X " + std::to_string(count), pixels));
    ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
    ASSERT_EQ(picture.pixels.size(), size_t(count) * 8);
    for (int x = 0; x < count; ++x) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(halfAt(picture.pixels, 4 * size_t(x) + c), edges[x].half)
                << "pixel " << x << " channel " << c;
        EXPECT_EQ(halfAt(picture.pixels, 4 * size_t(x) + 3), halfOne) << "pixel " << x;
    }
}

// --- The eight orientations ---

// A 2 x 3 picture of six pixels, numbered in the file's order, and where each lands in the
// upright picture by the format's definition of the resolution line.
struct OrientationCase {
    const char* name;
    const char* resolution;
    int upright[3][2];  // top row first
    RadianceOrder order;
};

const OrientationCase orientations[] = {
    {"RowsTopDownLeftToRight", "-Y 3 +X 2", {{0, 1}, {2, 3}, {4, 5}}, RadianceOrder::topFirst},
    {"RowsTopDownRightToLeft", "-Y 3 -X 2", {{1, 0}, {3, 2}, {5, 4}}, RadianceOrder::topFirst},
    {"RowsBottomUpLeftToRight", "+Y 3 +X 2", {{4, 5}, {2, 3}, {0, 1}}, RadianceOrder::bottomFirst},
    {"RowsBottomUpRightToLeft", "+Y 3 -X 2", {{5, 4}, {3, 2}, {1, 0}}, RadianceOrder::bottomFirst},
    {"ColumnsFromTheLeftTopDown", "+X 2 -Y 3", {{0, 3}, {1, 4}, {2, 5}}, RadianceOrder::whole},
    {"ColumnsFromTheLeftBottomUp", "+X 2 +Y 3", {{2, 5}, {1, 4}, {0, 3}}, RadianceOrder::whole},
    {"ColumnsFromTheRightTopDown", "-X 2 -Y 3", {{3, 0}, {4, 1}, {5, 2}}, RadianceOrder::whole},
    {"ColumnsFromTheRightBottomUp", "-X 2 +Y 3", {{5, 2}, {4, 1}, {3, 0}}, RadianceOrder::whole},
};

class RadianceOrientationTest : public RadianceReaderTest,
                                public testing::WithParamInterface<OrientationCase> {};

TEST_P(RadianceOrientationTest, PlacesTheFilesPixelsUpright)
{
    const OrientationCase& o = GetParam();
    const auto stored = [](int i) {
        return std::array<uint8_t, 4>{uint8_t(130 + 20 * i), uint8_t(10 * i), 7, 129};
    };
    Bytes pixels;
    for (int i = 0; i < 6; ++i) {
        const std::array<uint8_t, 4> p = stored(i);
        pixels.insert(pixels.end(), p.begin(), p.end());
    }
    std::vector<float> expected;
    for (int y = 2; y >= 0; --y) {
        for (int x = 0; x < 2; ++x) {
            const std::array<float, 3> colour = radianceColour(stored(o.upright[y][x]));
            expected.insert(expected.end(), {colour[0], colour[1], colour[2], 1.0f});
        }
    }
    const std::string path = write(fileOf(o.resolution, pixels));
    expectPicture(decodePicture(readRadianceFromFile, path), expected, 2, 3);

    TexData layout{};
    RadianceReader* reader = nullptr;
    Failure failure;
    ASSERT_EQ(openRadiance(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
        << failure.text;
    EXPECT_EQ(radianceOrder(reader), o.order);
    closeRadiance(reader);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RadianceOrientationTest, testing::ValuesIn(orientations),
                         caseName<OrientationCase>);

// The writer's own orientations, with scanlines of every form along rows and columns alike,
// all decode to the picture it was given; so do their rows taken in strips, as the viewer
// takes them, and the bytes read come to the whole file.
struct WrittenOrientationCase {
    const char* name;
    const char* axes;
    RadianceScanlines scanlines;
};

class RadianceWrittenOrientationTest : public RadianceReaderTest,
                                       public testing::WithParamInterface<WrittenOrientationCase> {
};

TEST_P(RadianceWrittenOrientationTest, DecodesToTheSameUprightPictureWholeAndInStrips)
{
    const WrittenOrientationCase& o = GetParam();
    const Bytes file = encode(spec(o.scanlines, width, height, o.axes));
    const std::string path = write(file);
    const std::vector<float> expected = expectedPixels(testPicture(width, height), width, height);
    expectPicture(decodePicture(readRadianceFromFile, path), expected, width, height);

    TexData layout{};
    RadianceReader* reader = nullptr;
    Failure failure;
    ASSERT_EQ(openRadiance(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
        << failure.text;
    EXPECT_EQ(layout.width, width);
    EXPECT_EQ(layout.height, height);
    EXPECT_EQ(layout.pixels, nullptr);
    EXPECT_GT(bytesReadRadiance(reader), 0);
    EXPECT_LE(bytesReadRadiance(reader), long(file.size()));
    const size_t rowBytes = size_t(width) * halfFloatPixelBytes;
    Bytes bottomFirst(rowBytes * height);
    const auto row = [&](int i) {
        const bool topFirst = radianceOrder(reader) != RadianceOrder::bottomFirst;
        return bottomFirst.data() + rowBytes * size_t(topFirst ? height - 1 - i : i);
    };
    // Strips of 1, 2, 3... rows, so that calls start and end at ever other rows.
    const int strip = radianceOrder(reader) == RadianceOrder::whole ? height : 1;
    for (int first = 0, n = strip; first < height; first += n, ++n) {
        n = std::min(n, height - first);
        std::vector<unsigned char*> rows;
        for (int i = first; i < first + n; ++i)
            rows.push_back(row(i));
        ASSERT_TRUE(readRadianceRows(reader, rows.data(), n)) << "rows from " << first;
    }
    EXPECT_EQ(bytesReadRadiance(reader), long(file.size()));
    closeRadiance(reader);
    EXPECT_EQ(describeHalfMismatch(bottomFirst, expected, width), "");
}

INSTANTIATE_TEST_SUITE_P(
    Axes, RadianceWrittenOrientationTest,
    testing::Values(WrittenOrientationCase{"MinusYPlusX", "-Y +X", RadianceScanlines::rle},
                    WrittenOrientationCase{"MinusYMinusX", "-Y -X", RadianceScanlines::rle},
                    WrittenOrientationCase{"PlusYPlusX", "+Y +X", RadianceScanlines::rle},
                    WrittenOrientationCase{"PlusYMinusX", "+Y -X", RadianceScanlines::oldRle},
                    WrittenOrientationCase{"PlusXMinusY", "+X -Y", RadianceScanlines::rle},
                    WrittenOrientationCase{"PlusXPlusY", "+X +Y", RadianceScanlines::rle},
                    WrittenOrientationCase{"MinusXMinusY", "-X -Y", RadianceScanlines::oldRle},
                    WrittenOrientationCase{"MinusXPlusY", "-X +Y", RadianceScanlines::flat}),
    caseName<WrittenOrientationCase>);

// --- Colour spaces and header lines ---

// CIE XYZ to linear sRGB, as the sRGB standard gives the matrix (D65 white).
std::array<float, 3> rgbFromXyz(const std::array<float, 3>& xyz)
{
    const double m[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                            {-0.9692660, 1.8760108, 0.0415560},
                            {0.0556434, -0.2040259, 1.0572252}};
    std::array<float, 3> rgb{};
    for (size_t c = 0; c < 3; ++c) {
        const double v = m[c][0] * xyz[0] + m[c][1] * xyz[1] + m[c][2] * xyz[2];
        rgb[c] = v > 0 ? static_cast<float>(v) : 0.0f;  // no negative light on screen
    }
    return rgb;
}

TEST_F(RadianceReaderTest, XyzeIsConvertedToLinearSrgb)
{
    // D65 white, the three sRGB primaries at full strength, a bright grey, and a colour
    // outside sRGB's gamut (negative red).
    const std::vector<std::array<float, 3>> xyz = {
        {0.95047f, 1.0f, 1.08883f},           {0.4124564f, 0.2126729f, 0.0193339f},
        {0.3575761f, 0.7151522f, 0.1191920f}, {0.1804375f, 0.0721750f, 0.9503041f},
        {95.047f, 100.0f, 108.883f},          {0.1f, 0.5f, 0.1f}};
    RadianceSpec s = spec(RadianceScanlines::rle, 8, 2);
    s.xyze = true;
    std::vector<float> pixels;
    for (int i = 0; i < s.width * s.height; ++i) {
        const std::array<float, 3>& p = xyz[size_t(i) % xyz.size()];
        pixels.insert(pixels.end(), p.begin(), p.end());
    }
    std::vector<float> expected;
    for (int y = s.height - 1; y >= 0; --y) {
        for (int x = 0; x < s.width; ++x) {
            const std::array<float, 3>& p = xyz[size_t(y * s.width + x) % xyz.size()];
            const std::array<float, 3> rgb = rgbFromXyz(radianceStoredColour(p[0], p[1], p[2]));
            expected.insert(expected.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
        }
    }
    const DecodedPicture picture = decode(encodeRadiance(s, pixels));
    ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
    // Half floats keep 11 significant bits.
    EXPECT_EQ(describeHalfMismatch(picture.pixels, expected, s.width, 1.0f / 1024), "");
    // White stays white and the primaries full, within the stored precision: 8-bit mantissas,
    // their steps magnified up to fivefold by the matrix. The top row comes last.
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(floatFromHalf(halfAt(picture.pixels, 4 * 8 + c)), 1.0f, 0.03f) << c;
        EXPECT_NEAR(floatFromHalf(halfAt(picture.pixels, 4 * (8 + 1 + c) + c)), 1.0f, 0.03f) << c;
    }
}

// Lines the reader reads past: settings that say how to show the picture (not how it is
// stored), the history of the programs that made it, and the format's spellings.
struct HeaderCase {
    const char* name;
    std::function<Bytes(const Bytes& file)> edit;
};

Bytes withLines(const Bytes& file, const std::string& lines)
{
    return replaced(file, "FORMAT=32-bit_rle_rgbe\n", "FORMAT=32-bit_rle_rgbe\n" + lines);
}

class RadianceHeaderTest : public RadianceReaderTest,
                           public testing::WithParamInterface<HeaderCase> {};

TEST_P(RadianceHeaderTest, LeavesThePixelsAsStored)
{
    const Bytes file = GetParam().edit(encode(spec(RadianceScanlines::rle)));
    expectPicture(decode(file), expectedPixels(testPicture(width, height), width, height), width,
                  height);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RadianceHeaderTest,
    testing::Values(
        HeaderCase{"Exposure", [](const Bytes& f) { return withLines(f, "EXPOSURE=0.25\n"); }},
        HeaderCase{"GammaColourCorrectionAndAspect",
                   [](const Bytes& f) {
                       return withLines(f, "GAMMA=2.2\nCOLORCORR=1.1 0.9 1.0\nPIXASPECT=2\n");
                   }},
        HeaderCase{"Primaries",
                   [](const Bytes& f) {
                       return withLines(f, "PRIMARIES=0.7 0.3 0.2 0.8 0.1 0.05 0.33 0.33\n");
                   }},
        HeaderCase{"ProgramsAndComments",
                   [](const Bytes& f) {
                       return withLines(f, "pfilt -x /2 -y /2\n# a comment\nSOFTWARE=celorama\n"
                                           "\tVIEW= -vtv -vp 0 0 0\n");
                   }},
        HeaderCase{"CommandLineOf100KiB",
                   [](const Bytes& f) {
                       return withLines(f, "pcomb " + std::string(100 << 10, 'x') + "\n");
                   }},
        HeaderCase{"FormatLineLast",
                   [](const Bytes& f) {
                       const Bytes without = replaced(f, "FORMAT=32-bit_rle_rgbe\n", "");
                       return replaced(without, "\n\n", "\nEXPOSURE=4\nFORMAT=32-bit_rle_rgbe\n\n");
                   }},
        HeaderCase{"NoFormatLine",
                   [](const Bytes& f) { return replaced(f, "FORMAT=32-bit_rle_rgbe\n", ""); }},
        HeaderCase{"FormatAmongBlanks",
                   [](const Bytes& f) {
                       return replaced(f, "FORMAT=32-bit_rle_rgbe\n",
                                       "FORMAT= 32-bit_rle_rgbe \r\n");
                   }},
        HeaderCase{"RgbeMagic",
                   [](const Bytes& f) { return replaced(f, "#?RADIANCE\n", "#?RGBE\n"); }},
        HeaderCase{
            "ResolutionLineAmongBlanks",
            [](const Bytes& f) { return replaced(f, "-Y 9 +X 13\n", " -Y\t9  +X 13 \r\n"); }},
        HeaderCase{"ResolutionWithLeadingZeros",
                   [](const Bytes& f) { return replaced(f, "-Y 9 +X 13\n", "-Y 009 +X 0013\n"); }}),
    caseName<HeaderCase>);

// --- Sizes ---

struct SizeCase {
    const char* name;
    const char* resolution;
    int width;
    int height;
};

class RadianceSizeTest : public RadianceReaderTest, public testing::WithParamInterface<SizeCase> {};

// Any size the resolution line gives opens, with no memory taken for a scanline until the first
// is read: none of these files holds pixels, and the largest scanline would take 8 GB.
TEST_P(RadianceSizeTest, OpensAtTheSizeOfItsResolutionLine)
{
    const SizeCase& size = GetParam();
    const OpenedPicture opened =
        openPicture(openRadiance, closeRadiance, write(fileOf(size.resolution, {})));
    EXPECT_EQ(opened.result, ReadResult::ok) << opened.failure;
    EXPECT_EQ(opened.width, size.width);
    EXPECT_EQ(opened.height, size.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, RadianceSizeTest,
                         testing::Values(SizeCase{"LongColumns", "+X 5 -Y 40000", 5, 40000},
                                         SizeCase{"ManyColumns", "-X 40000 +Y 5", 40000, 5},
                                         SizeCase{"Huge", "-Y 2000000000 +X 2000000000", 2000000000,
                                                  2000000000}),
                         caseName<SizeCase>);

// --- Files that are not Radiance pictures, or not whole ones ---

TEST_F(RadianceReaderTest, MissingFileAndDirectoryAreReportedBySystemReason)
{
    const std::string missing = dir_.file("absent.hdr");
    const std::string folder = dir_.file("folder.hdr");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    for (const auto& [path, reason] :
         {std::pair{missing, ": No such file or directory"}, {folder, ": Is a directory"}}) {
        const DecodedPicture picture = decodePicture(readRadianceFromFile, path);
        EXPECT_EQ(picture.result, ReadResult::failed);
        EXPECT_EQ(picture.tex.pixels, nullptr);
        EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
        EXPECT_EQ(picture.failure, path + reason);
        EXPECT_EQ(picture.printed, "");
    }
}

struct DamageCase {
    const char* name;
    std::function<Bytes()> file;
    std::string message;  // after the file's name in quotes
};

const std::string notRadiance = " is not a valid Radiance HDR image!";
const std::string badResolution = ": the resolution line is not valid";
const std::string longHeader = ": the header is longer than 256 KiB";
const std::string runPastEnd = ": scanline 1 runs past its end";

Bytes rleFile()
{
    return encode(spec(RadianceScanlines::rle));
}

Bytes flatFile()
{
    return encode(spec(RadianceScanlines::flat));
}

// An 8-pixel scanline in channel runs whose first channel is `runs`, the others flat runs.
Bytes channelRuns(const Bytes& runs)
{
    return fileOf("-Y 1 +X 8", concat({{2, 2, 0, 8}, runs, {136, 1, 136, 1, 136, 130}}));
}

// An 8-pixel scanline in the old form: one pixel, then `rest`.
Bytes oldRuns(const Bytes& rest)
{
    return fileOf("-Y 1 +X 8", concat({{200, 100, 50, 130}, rest}));
}

DamageCase badLine(const char* name, const std::string& line)
{
    return {name, [=] { return replaced(rleFile(), "-Y 9 +X 13\n", line + "\n"); }, badResolution};
}

std::vector<DamageCase> damageCases()
{
    return {
        {"Empty", [] { return Bytes{}; }, notRadiance},
        {"WrongMagic", [] { return replaced(rleFile(), "#?RADIANCE", "#?RADIANCX"); }, notRadiance},
        {"MagicWithMore", [] { return replaced(rleFile(), "#?RADIANCE", "#?RADIANCE2"); },
         notRadiance},
        {"MagicCut", [] { return text("#?RADIAN"); }, notRadiance},
        {"MagicWithoutItsLine", [] { return text("#?RGBE"); }, notRadiance},
        {"Png", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}; },
         notRadiance},
        {"EndlessFirstLine", [] { return Bytes(size_t{1} << 20, 'A'); }, notRadiance},
        {"CutInTheHeader", [] { return cut(rleFile(), 18); }, ": the file ends in its header"},
        {"CutBeforeTheResolutionLine",
         [] { return text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"); },
         ": the file ends in its resolution line"},
        {"CutInTheResolutionLine", [] { return text("#?RADIANCE\n\n-Y 9 +X 13"); },
         ": the file ends in its resolution line"},
        {"HeaderOf300KiB",
         [] {
             std::string lines;
             for (int i = 0; i < 300; ++i)
                 lines += "# " + std::string(1021, 'x') + "\n";
             return withLines(rleFile(), lines);
         },
         longHeader},
        {"EndlessHeaderLine",
         [] {
             return concat({text("#?RADIANCE\n"), Bytes(size_t{1} << 20, 'A')});
         },
         longHeader},
        {"UnknownFormat", [] { return replaced(rleFile(), "rle_rgbe", "rle_rgbx"); },
         ": the pixel format is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze"},
        {"EmptyFormat", [] { return replaced(rleFile(), "FORMAT=32-bit_rle_rgbe", "FORMAT="); },
         ": the pixel format is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze"},
        badLine("OneAxisTwice", "-Y 9 +Y 13"),
        badLine("OneAxisOnly", "-Y 9"),
        badLine("AxisWithoutCount", "-Y 9 +X"),
        badLine("ThreeAxes", "-Y 9 +X 13 +Z 2"),
        badLine("AxisWithoutSign", "Y 9 +X 13"),
        badLine("LowerCaseAxes", "-y 9 +x 13"),
        badLine("DoubleSign", "-Y 9 ++X 13"),
        badLine("NoRows", "-Y 0 +X 13"),
        badLine("NegativeCount", "-Y -9 +X 13"),
        badLine("CountInScientificNotation", "-Y 9 +X 1e3"),
        badLine("CountBeyond32Bits", "-Y 9 +X 4294967309"),
        badLine("CountBeyondInt", "-Y 9 +X 2147483648"),
        badLine("SecondBlankLine", ""),
        badLine("JunkAfterManyBlanks", "-Y 9 +X 13" + std::string(100, ' ') + "7"),
        {"CutInTheFirstScanline", [] { return cut(rleFile(), pixelsStart(rleFile()) + 10); },
         ": the file ends in scanline 1 of 9"},
        {"CutBetweenScanlines",
         [] { return cut(flatFile(), pixelsStart(flatFile()) + 4 * size_t(width) * 4); },
         ": the file ends in scanline 5 of 9"},
        {"CutInTheLastScanline", [] { return cut(rleFile(), rleFile().size() - 1); },
         ": the file ends in scanline 9 of 9"},
        {"CutInAColumn",
         [] {
             const Bytes file = encode(spec(RadianceScanlines::rle, width, height, "-X +Y"));
             return cut(file, file.size() - 1);
         },
         ": the file ends in scanline 13 of 13"},
        {"CutAfterARunsCount",
         [] { return cut(channelRuns({136}), pixelsStart(channelRuns({})) + 5); },
         ": the file ends in scanline 1 of 1"},
        {"RunPastTheScanline",
         [] {
             return channelRuns({137, 5});
         },
         runPastEnd},
        {"RunPastTheScanlineAfterOthers",
         [] {
             return channelRuns({132, 5, 133, 6});
         },
         runPastEnd},
        {"LiteralPastTheScanline",
         [] {
             return channelRuns({9, 1, 2, 3, 4, 5, 6, 7, 8, 9});
         },
         runPastEnd},
        {"LiteralCut",
         [] {
             return cut(channelRuns({8, 1, 2, 3}), pixelsStart(channelRuns({})) + 8);
         },
         ": the file ends in scanline 1 of 1"},
        {"EmptyRun",
         [] {
             return channelRuns({0, 136, 1});
         },
         ": scanline 1 holds an empty run"},
        {"ChannelRunsOfAnotherLength",
         [] {
             return fileOf("-Y 1 +X 8", {2, 2, 0, 9, 136, 1, 136, 1, 136, 1, 136, 1});
         },
         ": scanline 1 gives its length as 9, not 8"},
        {"RunPastTheSecondScanline",
         [] {
             const Bytes good = {2, 2, 0, 8, 136, 1, 136, 1, 136, 1, 136, 130};
             return fileOf("-Y 2 +X 8", concat({good, {2, 2, 0, 8, 4, 1, 2, 3, 4, 133, 9}}));
         },
         ": scanline 2 runs past its end"},
        {"OldRunPastTheScanline",
         [] {
             return oldRuns({1, 1, 1, 8});
         },
         runPastEnd},
        {"OldRunsCountedPastTheScanline",
         [] {
             return oldRuns({1, 1, 1, 0, 1, 1, 1, 1});
         },
         runPastEnd},
        {"OldRunsOfEverGreaterShift",
         [] {
             Bytes runs;
             for (int i = 0; i < 40; ++i)
                 runs.insert(runs.end(), {1, 1, 1, 0});
             return oldRuns(concat({runs, {1, 1, 1, 1}}));
         },
         runPastEnd},
        {"OldRunFirst",
         [] {
             return fileOf("-Y 1 +X 3", {1, 1, 1, 2, 200, 100, 50, 130});
         },
         ": scanline 1 begins with a run"},
        {"OldRunsCut",
         [] {
             return oldRuns({1, 1, 1, 3, 200});
         },
         ": the file ends in scanline 1 of 1"},
    };
}

class RadianceDamageTest : public RadianceReaderTest,
                           public testing::WithParamInterface<DamageCase> {};

TEST_P(RadianceDamageTest, FailsWithOneLine)
{
    const std::string path = write(GetParam().file());
    const DecodedPicture picture = decodePicture(readRadianceFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_NE(picture.failureKind, FailureKind::none);
    EXPECT_EQ(picture.failure, "celorama: \"" + path + "\"" + GetParam().message);
    EXPECT_EQ(picture.printed, "");
}

INSTANTIATE_TEST_SUITE_P(Files, RadianceDamageTest, testing::ValuesIn(damageCases()),
                         caseName<DamageCase>);

}  // namespace
}  // namespace celorama_test
