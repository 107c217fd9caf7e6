#include "picture_formats.h"
#include "png_reader.h"

#include "decoded_picture.h"
#include "png_fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

// --- File names ---

struct SuffixCase {
    const char* name;
    const char* str;
    const char* suffix;
    bool expected;
};

class StrEndsWithCITest : public testing::TestWithParam<SuffixCase> {};

TEST_P(StrEndsWithCITest, ComparesTheTailIgnoringCase)
{
    const SuffixCase& c = GetParam();
    EXPECT_EQ(strEndsWithCI(c.str, c.suffix), c.expected)
        << '"' << c.str << "\" ends with \"" << c.suffix << '"';
}

INSTANTIATE_TEST_SUITE_P(Cases, StrEndsWithCITest,
                         testing::Values(SuffixCase{"UpperCaseName", "PANO.PNG", ".png", true},
                                         SuffixCase{"MixedCaseName", "pano.Png", ".png", true},
                                         SuffixCase{"UpperCaseSuffix", "pano.png", ".PNG", true},
                                         SuffixCase{"SuffixNotAtEnd", "pano.png.tga", ".png",
                                                    false},
                                         SuffixCase{"OtherExtension", "pano.tga", ".png", false},
                                         SuffixCase{"OneLetterDiffers", "pano.pmg", ".png", false},
                                         SuffixCase{"DotMissing", "pano_png", ".png", false},
                                         SuffixCase{"WholeName", ".png", ".png", true},
                                         SuffixCase{"NameShorterThanSuffix", "png", ".png", false},
                                         SuffixCase{"EmptyName", "", ".png", false},
                                         SuffixCase{"EmptySuffix", "pano.png", "", true},
                                         SuffixCase{"BothEmpty", "", "", true}),
                         caseName<SuffixCase>);

// --- Colour types ---

struct ColourTypeCase {
    const char* name;
    int colorType;
    GLenum format;  // 0 where the colour type is refused
    int components;
};

class PngTextureInfoTest : public testing::TestWithParam<ColourTypeCase> {};

TEST_P(PngTextureInfoTest, MapsColourTypeToTextureFormat)
{
    const ColourTypeCase& c = GetParam();
    TexData tex{1, 1, 0xdead, 9, nullptr};
    Failure failure;
    const bool supported = getPNGtextureInfo(c.colorType, &tex, &failure);

    EXPECT_EQ(supported, c.format != 0) << "colour type " << c.colorType;
    EXPECT_EQ(tex.format, c.format) << "colour type " << c.colorType;
    EXPECT_EQ(tex.components, c.components) << "colour type " << c.colorType;
    EXPECT_EQ(failure.kind, supported ? FailureKind::none : FailureKind::damaged);
    EXPECT_EQ(failure.text, supported ? std::string()
                                      : "celorama: getPNGtextureInfo: Unsupported color type " +
                                            std::to_string(c.colorType));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngTextureInfoTest,
    testing::Values(ColourTypeCase{"Grey", 0, GL_LUMINANCE, 1}, ColourTypeCase{"Rgb", 2, GL_RGB, 3},
                    ColourTypeCase{"GreyAlpha", 4, GL_LUMINANCE_ALPHA, 2},
                    ColourTypeCase{"Rgba", 6, GL_RGBA, 4},
                    ColourTypeCase{"PaletteUnexpanded", 3, 0, 0}, ColourTypeCase{"Type1", 1, 0, 0},
                    ColourTypeCase{"Type5", 5, 0, 0}, ColourTypeCase{"Type7", 7, 0, 0},
                    ColourTypeCase{"Negative", -1, 0, 0}, ColourTypeCase{"Type255", 255, 0, 0}),
    caseName<ColourTypeCase>);

// --- Decoding every colour type and bit depth ---

class PngReaderTest : public testing::Test {
protected:
    std::string write(const Bytes& file, const std::string& name = "picture.png")
    {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(writeFile(path, file)) << path;
        return path;
    }

    Bytes encode(const PngSpec& spec, const std::vector<uint16_t>& samples)
    {
        std::string error;
        Bytes file = encodePng(spec, samples, &error);
        EXPECT_FALSE(file.empty()) << "cannot encode the fixture: " << error;
        return file;
    }

    DecodedPicture decode(const Bytes& file)
    {
        return decodePicture(readPNGFromFile, write(file));
    }

    TempDir dir_;
};

// A 3x2 picture in one colour type and bit depth; samples and expected bytes top row first.
struct PngLayout {
    const char* name;
    PngSpec spec;
    std::vector<uint16_t> samples;
    GLenum format;
    int components;
    Bytes expected;
};

PngSpec pngSpec(int colorType, int bitDepth)
{
    PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    return spec;
}

std::vector<PngPaletteEntry> testPalette(size_t size)
{
    std::vector<PngPaletteEntry> palette;
    for (size_t i = 0; i < size; ++i)
        palette.push_back({static_cast<uint8_t>(i * 16 + 3), static_cast<uint8_t>(250 - i * 9),
                           static_cast<uint8_t>(i * 37)});
    return palette;
}

PngLayout layout(const char* name, const PngSpec& spec, std::vector<uint16_t> samples,
                 GLenum format, int components, Bytes expected)
{
    return {name, spec, std::move(samples), format, components, std::move(expected)};
}

// A palette picture; with `alpha`, tRNS gives the leading entries those alpha values.
PngLayout paletteLayout(const char* name, int bitDepth, const std::vector<uint16_t>& indices,
                        const Bytes& alpha)
{
    PngSpec spec = pngSpec(pngPalette, bitDepth);
    spec.palette = testPalette(size_t{1} << std::min(bitDepth, 5));
    spec.paletteAlpha = alpha;
    Bytes expected;
    for (const uint16_t index : indices) {
        const PngPaletteEntry& entry = spec.palette[index];
        expected.insert(expected.end(), {entry.red, entry.green, entry.blue});
        if (!alpha.empty())
            expected.push_back(index < alpha.size() ? alpha[index] : uint8_t{255});
    }
    return layout(name, spec, indices, alpha.empty() ? GLenum{GL_RGB} : GLenum{GL_RGBA},
                  alpha.empty() ? 3 : 4, expected);
}

PngSpec withTransparentColour(PngSpec spec, PngPixel colour)
{
    spec.transparentColour = colour;
    return spec;
}

std::vector<PngLayout> pngLayouts()
{
    return {
        layout("Grey1", pngSpec(pngGrey, 1), {0, 1, 1, 1, 0, 1}, GL_LUMINANCE, 1,
               {0, 255, 255, 255, 0, 255}),
        layout("Grey2", pngSpec(pngGrey, 2), {0, 1, 2, 3, 2, 1}, GL_LUMINANCE, 1,
               {0, 85, 170, 255, 170, 85}),
        layout("Grey4", pngSpec(pngGrey, 4), {0, 1, 7, 8, 14, 15}, GL_LUMINANCE, 1,
               {0, 17, 119, 136, 238, 255}),
        layout("Grey8", pngSpec(pngGrey, 8), {0, 1, 127, 128, 254, 255}, GL_LUMINANCE, 1,
               {0, 1, 127, 128, 254, 255}),
        // Low bytes of 0xff would round the high byte up if 16-bit samples were scaled.
        layout("Grey16", pngSpec(pngGrey, 16), {0x0000, 0x12ff, 0x80ff, 0xfe01, 0xffff, 0x00ff},
               GL_LUMINANCE, 1, {0x00, 0x12, 0x80, 0xfe, 0xff, 0x00}),
        layout("Grey2WithTransparentColour", withTransparentColour(pngSpec(pngGrey, 2), {2}),
               {0, 1, 2, 3, 2, 1}, GL_LUMINANCE_ALPHA, 2,
               {0, 255, 85, 255, 170, 0, 255, 255, 170, 0, 85, 255}),
        layout("Grey8WithTransparentColour", withTransparentColour(pngSpec(pngGrey, 8), {127}),
               {0, 127, 255, 127, 1, 126}, GL_LUMINANCE_ALPHA, 2,
               {0, 255, 127, 0, 255, 255, 127, 0, 1, 255, 126, 255}),
        layout("GreyAlpha8", pngSpec(pngGreyAlpha, 8),
               {0, 255, 50, 0, 100, 128, 150, 1, 200, 254, 250, 7}, GL_LUMINANCE_ALPHA, 2,
               {0, 255, 50, 0, 100, 128, 150, 1, 200, 254, 250, 7}),
        layout("GreyAlpha16", pngSpec(pngGreyAlpha, 16),
               {0x01ff, 0xfe00, 0x3380, 0x4401, 0xffff, 0x0000, 0x7f7f, 0x8080, 0xa5ff, 0x5a00,
                0x10ff, 0xef01},
               GL_LUMINANCE_ALPHA, 2,
               {0x01, 0xfe, 0x33, 0x44, 0xff, 0x00, 0x7f, 0x80, 0xa5, 0x5a, 0x10, 0xef}),
        layout("Rgb8", pngSpec(pngRgb, 8),
               {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 128, 129, 130, 250, 251, 252}, GL_RGB, 3,
               {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 128, 129, 130, 250, 251, 252}),
        layout("Rgb16", pngSpec(pngRgb, 16),
               {0xffff, 0x00ff, 0x01ff, 0x1234, 0x5678, 0x9abc, 0xfe80, 0x7f80, 0x0080, 0x0000,
                0x8000, 0xff00, 0x11ff, 0x22ff, 0x33ff, 0xc0de, 0xbeef, 0xf00d},
               GL_RGB, 3,
               {0xff, 0x00, 0x01, 0x12, 0x56, 0x9a, 0xfe, 0x7f, 0x00, 0x00, 0x80, 0xff, 0x11, 0x22,
                0x33, 0xc0, 0xbe, 0xf0}),
        layout("RgbWithTransparentColour", withTransparentColour(pngSpec(pngRgb, 8), {10, 20, 30}),
               {10, 20, 30, 10, 20, 31, 30, 20, 10, 0, 0, 0, 10, 20, 30, 255, 255, 255}, GL_RGBA, 4,
               {10, 20, 30, 0,   10, 20, 31, 255, 30,  20,  10,  255,
                0,  0,  0,  255, 10, 20, 30, 0,   255, 255, 255, 255}),
        layout("Rgba8", pngSpec(pngRgba, 8),
               {1,   2,   3,   4, 5,   6,   7,   8,   9,  10, 11, 12,
                200, 201, 202, 0, 100, 101, 102, 255, 50, 60, 70, 128},
               GL_RGBA, 4, {1,   2,   3,   4, 5,   6,   7,   8,   9,  10, 11, 12,
                            200, 201, 202, 0, 100, 101, 102, 255, 50, 60, 70, 128}),
        layout("Rgba16", pngSpec(pngRgba, 16),
               {0x01ff, 0x02ff, 0x03ff, 0x04ff, 0xff00, 0x8000, 0x7fff, 0x0000,
                0x1111, 0x2222, 0x3333, 0x4444, 0xa0ff, 0xb0ff, 0xc0ff, 0xd0ff,
                0x0102, 0x0304, 0x0506, 0x0708, 0xfeff, 0xfdff, 0xfcff, 0xfbff},
               GL_RGBA, 4,
               {0x01, 0x02, 0x03, 0x04, 0xff, 0x80, 0x7f, 0x00, 0x11, 0x22, 0x33, 0x44,
                0xa0, 0xb0, 0xc0, 0xd0, 0x01, 0x03, 0x05, 0x07, 0xfe, 0xfd, 0xfc, 0xfb}),
        paletteLayout("Palette1", 1, {0, 1, 1, 1, 0, 0}, {}),
        paletteLayout("Palette2", 2, {0, 1, 2, 3, 2, 1}, {}),
        paletteLayout("Palette4", 4, {0, 15, 7, 8, 1, 14}, {}),
        paletteLayout("Palette8", 8, {0, 31, 17, 5, 30, 2}, {}),
        paletteLayout("Palette1WithTrns", 1, {0, 1, 1, 1, 0, 0}, {0}),
        paletteLayout("Palette2WithTrns", 2, {0, 1, 2, 3, 2, 1}, {0, 128}),
        paletteLayout("Palette4WithTrns", 4, {0, 15, 7, 8, 1, 14},
                      {10, 20, 30, 40, 50, 60, 70, 80, 90}),
        paletteLayout("Palette8WithTrns", 8, {0, 31, 17, 5, 30, 2}, {255, 0, 254, 1}),
    };
}

using PngLayoutParam = std::tuple<PngLayout, bool>;

class PngLayoutTest : public PngReaderTest, public testing::WithParamInterface<PngLayoutParam> {};

TEST_P(PngLayoutTest, DecodesTo8BitsBottomRowFirst)
{
    const auto& [layout, interlaced] = GetParam();
    PngSpec spec = layout.spec;
    spec.interlaced = interlaced;
    const size_t rowBytes = size_t{3} * static_cast<size_t>(layout.components);
    ASSERT_EQ(layout.expected.size(), 2 * rowBytes) << "the case itself is wrong";
    Bytes bottomFirst(layout.expected.begin() + static_cast<std::ptrdiff_t>(rowBytes),
                      layout.expected.end());
    bottomFirst.insert(bottomFirst.end(), layout.expected.begin(),
                       layout.expected.begin() + static_cast<std::ptrdiff_t>(rowBytes));

    const DecodedPicture picture = decode(encode(spec, layout.samples));
    ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
    EXPECT_EQ(picture.printed, "");
    EXPECT_EQ(picture.tex.width, 3);
    EXPECT_EQ(picture.tex.height, 2);
    EXPECT_EQ(picture.tex.format, layout.format);
    ASSERT_EQ(picture.tex.components, layout.components);
    EXPECT_EQ(describeMismatch(picture.pixels, bottomFirst, 3, layout.components), "");
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, PngLayoutTest,
                         testing::Combine(testing::ValuesIn(pngLayouts()), testing::Bool()),
                         [](const testing::TestParamInfo<PngLayoutParam>& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "_Interlaced" : "_Progressive");
                         });

// Interlaced pictures large enough that every Adam7 pass holds partial rows and columns.
class PngInterlaceTest : public PngReaderTest, public testing::WithParamInterface<PngLayout> {};

TEST_P(PngInterlaceTest, InterlacedReadsLikeProgressive)
{
    PngSpec spec = GetParam().spec;
    spec.width = 37;
    spec.height = 19;
    const PngPixelFn pattern = [](int x, int y) {
        const auto v = static_cast<uint16_t>(x * 1237 + y * 4513 + x * y * 77);
        return PngPixel{v, static_cast<uint16_t>(v * 3 + 1), static_cast<uint16_t>(v ^ 0x5a5a),
                        static_cast<uint16_t>(y * 1000 + x)};
    };
    std::string error;
    const Bytes progressive = encodePng(spec, pattern, &error);
    spec.interlaced = true;
    const Bytes interlaced = encodePng(spec, pattern, &error);
    ASSERT_FALSE(progressive.empty() || interlaced.empty()) << error;

    const DecodedPicture expected = decode(progressive);
    const DecodedPicture actual = decode(interlaced);
    ASSERT_EQ(expected.result, ReadResult::ok) << expected.failure;
    ASSERT_EQ(actual.result, ReadResult::ok) << actual.failure;
    EXPECT_EQ(actual.printed, "");
    EXPECT_EQ(actual.tex.format, expected.tex.format);
    ASSERT_EQ(actual.tex.components, expected.tex.components);
    EXPECT_EQ(describeMismatch(actual.pixels, expected.pixels, 37, expected.tex.components), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngInterlaceTest,
                         testing::Values(layout("Grey1", pngSpec(pngGrey, 1), {}, 0, 0, {}),
                                         paletteLayout("Palette4WithTrns", 4, {}, {0, 60, 120}),
                                         layout("GreyAlpha8", pngSpec(pngGreyAlpha, 8), {}, 0, 0,
                                                {}),
                                         layout("Rgb16", pngSpec(pngRgb, 16), {}, 0, 0, {}),
                                         layout("Rgba8", pngSpec(pngRgba, 8), {}, 0, 0, {})),
                         caseName<PngLayout>);

TEST_F(PngReaderTest, OddWidthRowsArePackedWithoutPadding)
{
    // 3003-byte rows: any alignment padding would shift every row after the first.
    const int width = 1001;
    const int height = 3;
    const auto sample = [](int x, int y, int c) {
        return static_cast<uint8_t>(c == 0 ? x : c == 1 ? (x >> 8) | (y << 4) : x * 7 + y * 50);
    };
    std::vector<uint16_t> samples;
    Bytes bottomFirst(size_t{width} * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                samples.push_back(sample(x, y, c));
                bottomFirst[(size_t(height - 1 - y) * width + x) * 3 + c] = sample(x, y, c);
            }
        }
    }
    PngSpec spec;
    spec.width = width;
    spec.height = height;

    const DecodedPicture picture = decode(encode(spec, samples));
    ASSERT_EQ(picture.result, ReadResult::ok) << picture.failure;
    EXPECT_EQ(picture.tex.width, width);
    EXPECT_EQ(picture.tex.format, static_cast<GLenum>(GL_RGB));
    EXPECT_EQ(describeMismatch(picture.pixels, bottomFirst, width, 3), "");
}

// --- Files that are not PNG pictures ---

TEST_F(PngReaderTest, MissingFileIsReportedBySystemReason)
{
    const std::string path = dir_.file("absent.png");
    const DecodedPicture picture = decodePicture(readPNGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
    EXPECT_EQ(picture.failure, path + ": No such file or directory");
    EXPECT_EQ(picture.printed, "");
}

TEST_F(PngReaderTest, DirectoryIsReportedBySystemReason)
{
    const std::string path = dir_.file("folder.png");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    const DecodedPicture picture = decodePicture(readPNGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
    EXPECT_EQ(picture.failure, path + ": Is a directory");
    EXPECT_EQ(picture.printed, "");
}

const Bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct NotPngCase {
    const char* name;
    Bytes contents;
};

class NotPngTest : public PngReaderTest, public testing::WithParamInterface<NotPngCase> {};

TEST_P(NotPngTest, IsReportedAsNoValidPng)
{
    const std::string path = write(GetParam().contents, "not a picture.png");
    const DecodedPicture picture = decodePicture(readPNGFromFile, path);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::notThisFormat);
    EXPECT_EQ(picture.failure, "celorama: \"" + path + "\" is not a valid PNG image!");
    EXPECT_EQ(picture.printed, "");
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotPngTest,
    testing::Values(NotPngCase{"Text", textBytes("This is a panorama, honestly.\n")},
                    NotPngCase{"Empty", {}},
                    NotPngCase{"SevenSignatureBytes",
                               Bytes(pngSignature.begin(), pngSignature.end() - 1)},
                    NotPngCase{"SignatureWithLineEndsConverted",
                               {0x89, 'P', 'N', 'G', '\n', 0x1a, '\n', 0, 0, 0, 13}}),
    caseName<NotPngCase>);

// --- Damaged PNG files ---

size_t chunkLength(const Bytes& file, size_t at)
{
    return size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 |
           file[at + 3];
}

// Offset of the first chunk of `type`, at its length field; 0 when there is none.
size_t findChunk(const Bytes& file, const char* type)
{
    for (size_t at = 8; at + 8 <= file.size(); at += 12 + chunkLength(file, at)) {
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return at;
    }
    return 0;
}

// 16x16 RGB of varied values, so that the compressed data is long enough to damage.
PngSpec noisySpec()
{
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    return spec;
}

PngPixel noise(int x, int y)
{
    const unsigned v = static_cast<unsigned>(x * 2654435761u + y * 40503u) >> 8;
    return {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 8), static_cast<uint16_t>(v >> 16),
            0};
}

struct DamageCase {
    const char* name;
    int rowsBeforeTruncation;
    void (*damage)(Bytes* file);
};

class DamagedPngTest : public PngReaderTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPngTest, FailsWithLibpngError)
{
    PngSpec spec = noisySpec();
    spec.rowsBeforeTruncation = GetParam().rowsBeforeTruncation;
    std::string error;
    Bytes file = encodePng(spec, noise, &error);
    ASSERT_FALSE(file.empty()) << error;
    ASSERT_NE(findChunk(file, "IDAT"), 0u);
    if (GetParam().damage)
        GetParam().damage(&file);

    const DecodedPicture picture = decode(file);
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::damaged);
    EXPECT_EQ(picture.failure.rfind("libpng error: ", 0), 0u) << "failure: " << picture.failure;
    EXPECT_TRUE(std::regex_match(picture.printed, std::regex("(libpng warning: [^\n]+\n)*")))
        << "printed: " << picture.printed;
}

// A damaged chunk or compressed stream fails, where a cut file shows what arrived: rows decoded
// from damaged data may be wrong, and libpng finds a bad CRC only after the chunk's rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPngTest,
    testing::Values(DamageCase{"IdatDataByteFlipped", -1,
                               [](Bytes* file) {
                                   const size_t idat = findChunk(*file, "IDAT");
                                   (*file)[idat + 8 + chunkLength(*file, idat) / 2] ^= 0x10;
                               }},
                    DamageCase{"IdatDataByteFlippedUnderARightCrc", -1,
                               [](Bytes* file) {
                                   const size_t idat = findChunk(*file, "IDAT");
                                   const size_t length = chunkLength(*file, idat);
                                   (*file)[idat + 8 + length / 2] ^= 0x10;
                                   const uLong crc =
                                       crc32(0, &(*file)[idat + 4], static_cast<uInt>(4 + length));
                                   for (size_t i = 0; i < 4; ++i)
                                       (*file)[idat + 8 + length + i] =
                                           static_cast<uint8_t>(crc >> (24 - 8 * i));
                               }},
                    DamageCase{"IhdrByteFlipped", -1,
                               [](Bytes* file) { (*file)[8 + 8 + 3] ^= 0x01; }}),
    caseName<DamageCase>);

// --- Files cut short ---

// How much of a cut file's picture shows, from its top row down.
enum class CutRows {
    fails,  // none: the file fails
    none,   // the picture, every row black
    some,   // its top rows, the rest black
    all,
};

struct CutCase {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    size_t (*cutAt)(const Bytes& file);
    CutRows shown;
};

size_t atTheFirstIdat(const Bytes& file)
{
    return findChunk(file, "IDAT");
}

size_t afterTheFirstIdatsHeader(const Bytes& file)
{
    return findChunk(file, "IDAT") + 8;
}

// The compressed data takes all but a few dozen bytes of the file.
size_t halfway(const Bytes& file)
{
    return file.size() / 2;
}

// The last row's data is whole; libpng reads on to the CRC as it counts that row.
size_t inTheLastIdatsCrc(const Bytes& file)
{
    return findChunk(file, "IEND") - 2;
}

size_t atIend(const Bytes& file)
{
    return findChunk(file, "IEND");
}

// The top rows of `cut` that are those of `whole` (both bottom row first); false, with why, when
// any row below them is not black.
bool rowsThatArrived(const DecodedPicture& cut, const DecodedPicture& whole, int* arrived,
                     std::string* why)
{
    const int height = whole.tex.height;
    const size_t rowBytes = size_t(whole.tex.width) * whole.tex.components;
    const auto row = [&](const Bytes& pixels, int fromTop) {
        return pixels.begin() + static_cast<long>(size_t(height - 1 - fromTop) * rowBytes);
    };
    int y = 0;
    while (y < height && std::equal(row(cut.pixels, y), row(cut.pixels, y) + long(rowBytes),
                                    row(whole.pixels, y)))
        ++y;
    *arrived = y;
    for (; y < height; ++y) {
        if (std::any_of(row(cut.pixels, y), row(cut.pixels, y) + long(rowBytes),
                        [](uint8_t b) { return b != 0; })) {
            *why = "row " + std::to_string(y) + " from the top is neither the file's nor black";
            return false;
        }
    }
    return true;
}

// The picture as the viewer streams it, a row a call into rows that held other bytes before.
DecodedPicture decodeRowByRow(const std::string& path)
{
    DecodedPicture decoded;
    Failure failure;
    PNGReader* reader = nullptr;
    testing::internal::CaptureStderr();
    decoded.result = openPNG(path.c_str(), &decoded.tex, &failure, &reader);
    if (decoded.result == ReadResult::ok) {
        const size_t rowBytes = size_t(decoded.tex.width) * decoded.tex.components;
        decoded.pixels.assign(rowBytes * decoded.tex.height, 0x5a);
        for (int y = decoded.tex.height - 1; y >= 0 && decoded.result == ReadResult::ok; --y) {
            unsigned char* row = decoded.pixels.data() + rowBytes * size_t(y);
            if (!readPNGRows(reader, &row, 1))
                decoded.result = ReadResult::failed;
        }
        closePNG(reader);
    }
    decoded.printed = testing::internal::GetCapturedStderr();
    decoded.failureKind = failure.kind;
    decoded.failure = failure.text;
    return decoded;
}

// The pictures are grainy, their compressed data as long as their pixels: libpng decodes it in
// blocks of 8 KiB, and a cut loses the block it falls in.
class CutPngTest : public PngReaderTest, public testing::WithParamInterface<CutCase> {};

// A download that stopped showed nothing but libpng's read error.
TEST_P(CutPngTest, ShowsTheRowsThatArrivedWithOneWarning)
{
    const CutCase& test = GetParam();
    PngSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.colorType = test.colorType;
    spec.bitDepth = test.bitDepth;
    spec.interlaced = test.interlaced;
    std::string error;
    const Bytes file = encodePng(spec, pngGrain, &error);
    ASSERT_FALSE(file.empty()) << error;
    const DecodedPicture whole = decode(file);
    ASSERT_EQ(whole.result, ReadResult::ok) << whole.failure;
    const std::string path =
        write(Bytes(file.begin(), file.begin() + long(test.cutAt(file))), "cut.png");

    const DecodedPicture cut = decodePicture(readPNGFromFile, path);
    if (test.shown == CutRows::fails) {
        EXPECT_EQ(cut.result, ReadResult::failed);
        EXPECT_EQ(cut.failureKind, FailureKind::damaged);
        EXPECT_EQ(cut.failure, "libpng error: Read Error");
        EXPECT_EQ(cut.printed, "");
    } else {
        ASSERT_EQ(cut.result, ReadResult::ok) << cut.failure;
        EXPECT_EQ(cut.printed, "celorama: \"" + path + "\": Premature end of PNG file\n");
        EXPECT_EQ(cut.tex.format, whole.tex.format);
        ASSERT_EQ(cut.pixels.size(), whole.pixels.size());
        int arrived = 0;
        std::string why;
        EXPECT_TRUE(rowsThatArrived(cut, whole, &arrived, &why)) << why;
        const int height = spec.height;
        const CutRows shown = arrived == 0        ? CutRows::none
                              : arrived == height ? CutRows::all
                                                  : CutRows::some;
        EXPECT_EQ(shown, test.shown) << arrived << " of " << height << " rows arrived";
    }
    if (test.interlaced)
        return;
    const DecodedPicture streamed = decodeRowByRow(path);
    EXPECT_EQ(streamed.result, cut.result);
    EXPECT_EQ(streamed.failure, cut.failure);
    EXPECT_EQ(streamed.printed, cut.printed);
    if (cut.result == ReadResult::ok) {
        EXPECT_EQ(describeMismatch(streamed.pixels, cut.pixels, spec.width, cut.tex.components),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutPngTest,
    testing::Values(CutCase{"Rgb8AtTheFirstIdat", pngRgb, 8, false, atTheFirstIdat, CutRows::fails},
                    CutCase{"Rgb8AfterTheFirstIdatsHeader", pngRgb, 8, false,
                            afterTheFirstIdatsHeader, CutRows::none},
                    CutCase{"Rgb8Halfway", pngRgb, 8, false, halfway, CutRows::some},
                    CutCase{"Rgba8Halfway", pngRgba, 8, false, halfway, CutRows::some},
                    CutCase{"Rgb16Halfway", pngRgb, 16, false, halfway, CutRows::some},
                    CutCase{"Rgb8InTheLastIdatsCrc", pngRgb, 8, false, inTheLastIdatsCrc,
                            CutRows::all},
                    CutCase{"Rgba8AtIend", pngRgba, 8, false, atIend, CutRows::all},
                    CutCase{"InterlacedRgb8Halfway", pngRgb, 8, true, halfway, CutRows::fails},
                    CutCase{"InterlacedRgb8AtIend", pngRgb, 8, true, atIend, CutRows::all}),
    caseName<CutCase>);

// --- The size limit ---

void putBe32(Bytes* file, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*file)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Claims other sides in IHDR, keeping the chunk's CRC right, while the pixel data stays small.
void claimSize(Bytes* file, uint32_t width, uint32_t height)
{
    const size_t ihdr = 8;
    putBe32(file, ihdr + 8, width);
    putBe32(file, ihdr + 12, height);
    const uLong crc = crc32(0, &(*file)[ihdr + 4], 4 + 13);
    putBe32(file, ihdr + 8 + 13, static_cast<uint32_t>(crc));
}

// Headers up to PNG's own limit open at their size, with no memory taken for a row until the
// first is read (libpng's would be 8 GiB for the widest); the files hold a 4 x 4 picture.
TEST_F(PngReaderTest, HugeHeadersOpenAtTheirSize)
{
    PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.colorType = pngRgba;
    std::string error;
    const Bytes small = encodePng(
        spec,
        [](int, int) {
            return PngPixel{1, 2, 3, 4};
        },
        &error);
    ASSERT_FALSE(small.empty()) << error;
    for (const uint32_t side : {uint32_t{100000}, uint32_t{0x7fffffff}}) {
        Bytes file = small;
        claimSize(&file, side, side);
        const OpenedPicture opened = openPicture(openPNG, closePNG, write(file));
        EXPECT_EQ(opened.result, ReadResult::ok) << side << ": " << opened.failure;
        EXPECT_EQ(opened.width, static_cast<int>(side));
        EXPECT_EQ(opened.height, static_cast<int>(side));
    }
}

}  // namespace
}  // namespace celorama_test
