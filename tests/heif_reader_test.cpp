#include "heif_reader.h"
#include "picture_formats.h"

#include "decoded_picture.h"
#include "heif_fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

PngSpec pngSpec(int width, int height, int colorType, int bitDepth)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    return spec;
}

// A picture no two pixels of which are alike along a row or down a column, and whose corners
// differ, so that a turn, a mirror or a stray row shows: red runs across, green down, blue and
// alpha by quarters. Samples are 16-bit; an 8-bit file keeps their high byte.
PngPixel gradient(int x, int y, int width, int height)
{
    const auto ramp = [](int at, int size) {
        return static_cast<uint16_t>(at * 65535 / (size > 1 ? size - 1 : 1));
    };
    const uint16_t blue = static_cast<uint16_t>((x * 2 / width + 2 * (y * 2 / height)) * 20000);
    const uint16_t alpha = x < width / 2 ? 65535 : 21845;
    return {ramp(x, width), ramp(y, height), blue, alpha};
}

// What libheif itself decodes from the file: 8-bit RGB(A), top row first, or with `deep` its
// samples at the file's depth, brought to 8 bits here by rounding.
struct Reference {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes pixels;
    std::string error;
};

Reference decodeWithLibheif(const std::string& path, bool deep)
{
    Reference ref;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_error error = heif_context_read_from_file(context, path.c_str(), nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context, &handle);
    const bool alpha = handle && heif_image_handle_has_alpha_channel(handle);
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    if (error.code == heif_error_Ok)
        error = heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, nullptr);
    if (error.code != heif_error_Ok) {
        ref.error = error.message;
    } else {
        ref.width = heif_image_get_primary_width(image);
        ref.height = heif_image_get_primary_height(image);
        ref.components = alpha ? 4 : 3;
        const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
        const double top = double((1 << bits) - 1);
        int stride = 0;
        const uint8_t* plane =
            heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < ref.height; ++y) {
            const uint8_t* row = plane + size_t(stride) * y;
            for (int i = 0; i < ref.width * ref.components; ++i) {
                const int value = deep ? row[2 * i] | row[2 * i + 1] << 8 : row[i];
                ref.pixels.push_back(deep ? uint8_t(value * 255.0 / top + 0.5) : uint8_t(value));
            }
        }
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return ref;
}

// Rows turned top row first, as libheif and the PNG give them, from the reader's bottom row
// first.
Bytes topRowFirst(const Bytes& bottomFirst, int width, int height, int components)
{
    const size_t rowBytes = size_t(width) * components;
    Bytes rows;
    for (int y = height - 1; y >= 0; --y)
        rows.insert(rows.end(), bottomFirst.begin() + rowBytes * y,
                    bottomFirst.begin() + rowBytes * (y + 1));
    return rows;
}

// How a lossless file shows its source: as it is, or turned or mirrored as the file says.
enum class Turn { none, quarterLeft, leftToRight };

// The source's column and row that the picture shown, `width` by `height` as the source is,
// holds at (x, y).
ImageSize sourceAt(Turn turn, int x, int y, int width)
{
    switch (turn) {
    case Turn::none:
        break;
    case Turn::quarterLeft:  // a quarter turn anticlockwise: the source's right column on top
        return {width - 1 - y, x};
    case Turn::leftToRight:
        return {width - 1 - x, y};
    }
    return {x, y};
}

struct DecodeCase {
    const char* name;
    HeifEncoder encoder;
    std::vector<std::string> options;
    int colorType;  // of the source PNG
    int bitDepth;   // of the source PNG: 16 where the file is deeper than 8 bits
    int width;      // of the source PNG
    int height;
    int components;  // of the picture read
    int tolerance;   // levels from libheif's own decode
    bool lossless;   // compared with the source too, as `turn` shows it
    Turn turn;
};

// Every layout the reader meets: HEVC and AV1, alpha, deeper samples, a turned and a mirrored
// file, a grid; the deeper files are compared with libheif's decode at their own depth.
const DecodeCase decodeCases[] = {
    {"Heic", HeifEncoder::heifEnc, {"-q", "90"}, pngRgb, 8, 64, 32, 3, 0, false, Turn::none},
    {"HeicWithAlpha",
     HeifEncoder::heifEnc,
     {"-q", "90"},
     pngRgba,
     8,
     64,
     32,
     4,
     0,
     false,
     Turn::none},
    {"HeicOf10Bits",
     HeifEncoder::heifEnc,
     {"-q", "90", "-b", "10"},
     pngRgb,
     16,
     64,
     32,
     3,
     1,
     false,
     Turn::none},
    {"AvifByHeifEnc",
     HeifEncoder::heifEnc,
     {"-A", "-q", "90"},
     pngRgb,
     8,
     64,
     32,
     3,
     0,
     false,
     Turn::none},
    {"Avif", HeifEncoder::avifenc, {"-s", "10"}, pngRgb, 8, 64, 32, 3, 0, false, Turn::none},
    {"AvifWithAlpha",
     HeifEncoder::avifenc,
     {"-s", "10"},
     pngRgba,
     8,
     64,
     32,
     4,
     0,
     false,
     Turn::none},
    {"AvifOf10Bits",
     HeifEncoder::avifenc,
     {"-s", "10", "-d", "10"},
     pngRgb,
     16,
     64,
     32,
     3,
     1,
     false,
     Turn::none},
    {"AvifOf12BitsWithAlpha",
     HeifEncoder::avifenc,
     {"-s", "10", "-d", "12"},
     pngRgba,
     16,
     64,
     32,
     4,
     1,
     false,
     Turn::none},
    {"AvifLossless",
     HeifEncoder::avifenc,
     {"-s", "10", "-l"},
     pngRgb,
     8,
     64,
     32,
     3,
     0,
     true,
     Turn::none},
    {"AvifTurnedAQuarterLeft",
     HeifEncoder::avifenc,
     {"-s", "10", "-l", "--irot", "1"},
     pngRgb,
     8,
     64,
     32,
     3,
     0,
     true,
     Turn::quarterLeft},
    {"AvifMirroredLeftToRight",
     HeifEncoder::avifenc,
     {"-s", "10", "-l", "--imir", "1"},
     pngRgb,
     8,
     64,
     32,
     3,
     0,
     true,
     Turn::leftToRight},
    {"AvifGridOfFour",
     HeifEncoder::avifenc,
     {"-s", "10", "-l", "--grid", "2x2"},
     pngRgb,
     8,
     128,
     128,
     3,
     0,
     true,
     Turn::none},
};

class HeifDecodeTest : public testing::TestWithParam<DecodeCase> {
protected:
    TempDir dir_;
};

TEST_P(HeifDecodeTest, GivesLibheifsOwnPictureBottomRowFirst)
{
    const DecodeCase& test = GetParam();
    const bool heic = test.encoder == HeifEncoder::heifEnc && test.options.front() != "-A";
    const std::string path = dir_.file(std::string(test.name) + (heic ? ".heic" : ".avif"));
    const PngSpec spec = pngSpec(test.width, test.height, test.colorType, test.bitDepth);
    const PngPixelFn pixel = [&](int x, int y) {
        PngPixel p = gradient(x, y, test.width, test.height);
        if (test.bitDepth == 8)
            for (uint16_t& sample : p)
                sample = static_cast<uint16_t>(sample >> 8);
        return p;
    };
    std::string error;
    ASSERT_TRUE(writeHeifFixture(path, spec, pixel, test.encoder, test.options, &error)) << error;

    const DecodedPicture decoded = decodePicture(readHEIFFromFile, path);
    ASSERT_EQ(decoded.result, ReadResult::ok) << decoded.failure;
    EXPECT_EQ(decoded.printed, "");
    const Reference ref = decodeWithLibheif(path, test.bitDepth > 8);
    ASSERT_EQ(ref.error, "");
    EXPECT_EQ(decoded.tex.width, ref.width);
    EXPECT_EQ(decoded.tex.height, ref.height);
    EXPECT_EQ(decoded.tex.components, test.components);
    EXPECT_EQ(decoded.tex.format, GLenum(test.components == 4 ? GL_RGBA : GL_RGB));
    const Bytes shown =
        topRowFirst(decoded.pixels, decoded.tex.width, decoded.tex.height, test.components);
    EXPECT_EQ(differenceBeyond(shown, ref.pixels, test.tolerance), "");

    if (!test.lossless)
        return;
    const bool quarter = test.turn == Turn::quarterLeft;
    EXPECT_EQ(decoded.tex.width, quarter ? test.height : test.width);
    EXPECT_EQ(decoded.tex.height, quarter ? test.width : test.height);
    Bytes source;
    for (int y = 0; y < decoded.tex.height; ++y)
        for (int x = 0; x < decoded.tex.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const ImageSize at = sourceAt(test.turn, x, y, test.width);
                source.push_back(static_cast<uint8_t>(pixel(at.width, at.height)[c]));
            }
    EXPECT_EQ(differenceBeyond(shown, source, 0), "") << "against the source";
}

INSTANTIATE_TEST_SUITE_P(Files, HeifDecodeTest, testing::ValuesIn(decodeCases),
                         caseName<DecodeCase>);

// The viewer takes the rows strip by strip, widened to four bytes: the same picture as whole.
TEST(HeifRowsTest, GivesTheSamePictureWidenedInStripsAsWhole)
{
    TempDir dir;
    const std::string path = dir.file("x.heic");
    std::string error;
    ASSERT_TRUE(writeHeifFixture(
        path, pngSpec(48, 40, pngRgb, 8),
        [](int x, int y) {
            PngPixel p = gradient(x, y, 48, 40);
            return PngPixel{uint16_t(p[0] >> 8), uint16_t(p[1] >> 8), uint16_t(p[2] >> 8), 0};
        },
        HeifEncoder::heifEnc, {}, &error))
        << error;
    const DecodedPicture whole = decodePicture(readHEIFFromFile, path);
    ASSERT_EQ(whole.result, ReadResult::ok) << whole.failure;

    const PictureFormat& format = formatForName(path.c_str());
    Failure failure;
    TexData layout{};
    void* reader = nullptr;
    ASSERT_EQ(format.open(path.c_str(), &layout, &failure, &reader), ReadResult::ok);
    EXPECT_EQ(format.order(reader), RowOrder::topFirst);
    EXPECT_GE(format.decodingBytes(reader), 48.0 * 40 * 6) << "planes and picture";
    format.widenRows(reader);
    Bytes rows(size_t(48) * 4 * 40);
    for (int first = 0, strip = 1; first < 40; first += strip, ++strip) {
        strip = std::min(strip, 40 - first);
        std::vector<unsigned char*> pointers;
        for (int i = 0; i < strip; ++i)
            pointers.push_back(rows.data() + size_t(48) * 4 * (first + i));
        ASSERT_TRUE(format.readRows(reader, pointers.data(), strip)) << failure.text;
    }
    format.close(reader);
    const Bytes expected = topRowFirst(whole.pixels, 48, 40, 3);
    for (size_t i = 0; i < size_t(48) * 40; ++i) {
        ASSERT_EQ(rows[4 * i + 3], 255) << "pixel " << i;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rows[4 * i + c], expected[3 * i + c]) << "pixel " << i;
    }
}

// --- Names ---

struct NameCase {
    const char* name;
    const char* fileName;
    const char* formatName;  // in the line for a file that is no HEIF
};

class HeifNameTest : public testing::TestWithParam<NameCase> {
protected:
    TempDir dir_;
};

// A file that is not HEIF is named as the format its name says, in any letter case.
TEST_P(HeifNameTest, RefusesAPngByTheFormatItsNameSays)
{
    const std::string path = dir_.file(GetParam().fileName);
    std::string error;
    ASSERT_TRUE(writePng(
        path, pngSpec(4, 4, pngRgb, 8), [](int, int) { return PngPixel{}; }, &error));
    const PictureFormat& format = formatForName(path.c_str());
    Failure failure;
    TexData layout{};
    void* reader = nullptr;
    EXPECT_EQ(format.open(path.c_str(), &layout, &failure, &reader), ReadResult::failed);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(failure.kind, FailureKind::notThisFormat);
    EXPECT_EQ(std::string(failure.text),
              "celorama: \"" + path + "\" is not a valid " + GetParam().formatName + " image!");
}

INSTANTIATE_TEST_SUITE_P(Names, HeifNameTest,
                         testing::Values(NameCase{"Heic", "x.heic", "HEIF"},
                                         NameCase{"HeicInCapitals", "X.HEIC", "HEIF"},
                                         NameCase{"Heif", "x.Heif", "HEIF"},
                                         NameCase{"Avif", "x.avif", "AVIF"},
                                         NameCase{"AvifInCapitals", "x.AVIF", "AVIF"}),
                         caseName<NameCase>);

}  // namespace
}  // namespace celorama_test
