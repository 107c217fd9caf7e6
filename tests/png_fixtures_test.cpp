// The PNG fixture writer is what the loader tests trust to describe their input, so it is
// checked against libpng's reader with no transforms beyond unpacking.
#include "png_fixtures.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace celorama_test {
namespace {

struct DecodedPng {
    bool ok = false;
    std::string error;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = -1;
    int interlace = -1;
    int paletteSize = 0;
    std::vector<uint8_t> trnsAlpha;
    png_color_16 trnsColour{};
    bool hasTrns = false;
    std::vector<std::vector<uint8_t>> rows;  // unpacked: a byte a sample below 8 bits
};

// Row pointers are set aside before decoding, since the decoding frame may not own any.
constexpr png_uint_32 maxDecodedRows = 4096;

struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep data, size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->offset + length > reader->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

void recordReadError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignoreReadWarning(png_structp, png_const_charp) {}

// Plain pointers only in this frame, as libpng may longjmp back into it.
bool decodeWithLibpng(MemoryReader* reader, DecodedPng* out, png_bytepp rowPointers,
                      std::vector<std::vector<uint8_t>>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out->error, recordReadError,
                                             ignoreReadWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, reader, readFromMemory);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType,
                 &out->interlace, nullptr, nullptr);
    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &out->paletteSize) == 0)
        out->paletteSize = 0;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphaCount, &colour)) {
        out->hasTrns = true;
        if (alpha)
            out->trnsAlpha.assign(alpha, alpha + alphaCount);
        if (colour)
            out->trnsColour = *colour;
    }
    if (out->height > maxDecodedRows)
        png_error(png, "too tall for this test's row table");
    if (out->bitDepth < 8)
        png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows->assign(out->height, std::vector<uint8_t>(rowBytes));
    for (png_uint_32 y = 0; y < out->height; ++y)
        rowPointers[y] = (*rows)[y].data();
    png_read_image(png, rowPointers);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

DecodedPng decode(const std::vector<uint8_t>& bytes)
{
    DecodedPng out;
    MemoryReader reader{&bytes, 0};
    std::vector<png_bytep> rowPointers(maxDecodedRows, nullptr);
    std::vector<std::vector<uint8_t>> rows;
    out.ok = decodeWithLibpng(&reader, &out, rowPointers.data(), &rows);
    out.rows = std::move(rows);
    return out;
}

uint16_t sampleAt(const DecodedPng& png, int x, int y, int channel)
{
    const int channels = pngChannelCount(png.colorType);
    const std::vector<uint8_t>& row = png.rows[static_cast<size_t>(y)];
    const size_t index = static_cast<size_t>(x * channels + channel);
    if (png.bitDepth == 16)
        return static_cast<uint16_t>(row[index * 2] << 8 | row[index * 2 + 1]);
    return row[index];
}

// Every sample differs from its neighbours and runs through the depth's whole range.
PngPixel testPattern(int x, int y, int bitDepth)
{
    const unsigned range = 1u << bitDepth;
    PngPixel pixel{};
    for (unsigned c = 0; c < 4; ++c) {
        const unsigned value =
            (static_cast<unsigned>(x) * 7u + static_cast<unsigned>(y) * 13u + c * 5u) *
            (bitDepth == 16 ? 257u : 1u);
        pixel[c] = static_cast<uint16_t>(value % range);
    }
    return pixel;
}

struct FormatCase {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool transparency;
};

std::vector<PngPaletteEntry> greyRamp(int entries)
{
    std::vector<PngPaletteEntry> palette;
    for (int i = 0; i < entries; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (entries > 1 ? entries - 1 : 1));
        palette.push_back({level, static_cast<uint8_t>(255 - level), level});
    }
    return palette;
}

PngSpec specFor(const FormatCase& format)
{
    PngSpec spec;
    spec.width = 13;  // odd sizes leave partial bytes and short interlace passes
    spec.height = 9;
    spec.colorType = format.colorType;
    spec.bitDepth = format.bitDepth;
    spec.interlaced = format.interlaced;
    if (format.colorType == pngPalette)
        spec.palette = greyRamp(1 << format.bitDepth);
    if (format.transparency && format.colorType == pngPalette)
        spec.paletteAlpha = {0, 128};
    else if (format.transparency)
        spec.transparentColour = testPattern(3, 2, format.bitDepth);
    return spec;
}

class PngFixtureFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PngFixtureFormats, DecodesToTheSamplesGiven)
{
    const FormatCase& format = GetParam();
    const PngSpec spec = specFor(format);
    std::string error;
    const std::vector<uint8_t> bytes = encodePng(
        spec, [&](int x, int y) { return testPattern(x, y, format.bitDepth); }, &error);
    ASSERT_FALSE(bytes.empty()) << "libpng refused the layout: " << error;

    const DecodedPng png = decode(bytes);
    ASSERT_TRUE(png.ok) << "libpng could not read it back: " << png.error;
    EXPECT_EQ(png.width, static_cast<png_uint_32>(spec.width));
    EXPECT_EQ(png.height, static_cast<png_uint_32>(spec.height));
    EXPECT_EQ(png.colorType, format.colorType);
    EXPECT_EQ(png.bitDepth, format.bitDepth);
    EXPECT_EQ(png.interlace, format.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
    EXPECT_EQ(png.paletteSize, static_cast<int>(spec.palette.size()));
    EXPECT_EQ(png.hasTrns, format.transparency);
    if (format.transparency && format.colorType == pngPalette) {
        EXPECT_EQ(png.trnsAlpha, spec.paletteAlpha);
    }
    if (format.transparency && format.colorType == pngGrey) {
        EXPECT_EQ(png.trnsColour.gray, (*spec.transparentColour)[0]);
    }
    if (format.transparency && format.colorType == pngRgb) {
        EXPECT_EQ(png.trnsColour.red, (*spec.transparentColour)[0]);
        EXPECT_EQ(png.trnsColour.green, (*spec.transparentColour)[1]);
        EXPECT_EQ(png.trnsColour.blue, (*spec.transparentColour)[2]);
    }

    const int channels = pngChannelCount(format.colorType);
    int mismatches = 0;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const PngPixel expected = testPattern(x, y, format.bitDepth);
            for (int c = 0; c < channels; ++c) {
                const uint16_t got = sampleAt(png, x, y, c);
                if (got != expected[static_cast<size_t>(c)] && ++mismatches <= 5)
                    ADD_FAILURE() << "sample " << c << " of pixel (" << x << ", " << y << ") is "
                                  << got << ", written as " << expected[static_cast<size_t>(c)];
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllLegalFormats, PngFixtureFormats,
    ::testing::Values(FormatCase{"Grey1", pngGrey, 1, false, false},
                      FormatCase{"Grey2", pngGrey, 2, false, false},
                      FormatCase{"Grey4", pngGrey, 4, false, false},
                      FormatCase{"Grey8", pngGrey, 8, false, false},
                      FormatCase{"Grey16", pngGrey, 16, false, false},
                      FormatCase{"Grey8Transparent", pngGrey, 8, false, true},
                      FormatCase{"Grey2Interlaced", pngGrey, 2, true, false},
                      FormatCase{"Rgb8", pngRgb, 8, false, false},
                      FormatCase{"Rgb16", pngRgb, 16, false, false},
                      FormatCase{"Rgb8Transparent", pngRgb, 8, false, true},
                      FormatCase{"Rgb16Interlaced", pngRgb, 16, true, false},
                      FormatCase{"Palette1", pngPalette, 1, false, false},
                      FormatCase{"Palette2", pngPalette, 2, false, false},
                      FormatCase{"Palette4", pngPalette, 4, false, false},
                      FormatCase{"Palette8", pngPalette, 8, false, false},
                      FormatCase{"Palette4Transparent", pngPalette, 4, false, true},
                      FormatCase{"Palette8InterlacedTransparent", pngPalette, 8, true, true},
                      FormatCase{"GreyAlpha8", pngGreyAlpha, 8, false, false},
                      FormatCase{"GreyAlpha16", pngGreyAlpha, 16, false, false},
                      FormatCase{"Rgba8", pngRgba, 8, false, false},
                      FormatCase{"Rgba16", pngRgba, 16, false, false},
                      FormatCase{"Rgba8Interlaced", pngRgba, 8, true, false}),
    [](const ::testing::TestParamInfo<FormatCase>& test) { return test.param.name; });

TEST(PngFixtureWriter, RefusesDepthsTheColourTypeDoesNotAllow)
{
    PngSpec spec;
    spec.colorType = pngRgb;
    spec.bitDepth = 4;
    std::string error;
    EXPECT_TRUE(encodePng(
                    spec, [](int, int) { return PngPixel{}; }, &error)
                    .empty());
    EXPECT_FALSE(error.empty()) << "a refusal should say why";
}

TEST(PngFixtureWriter, BufferAndGeneratorGiveTheSameFile)
{
    PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colorType = pngGreyAlpha;
    const std::vector<uint16_t> samples{0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    std::string error;
    const std::vector<uint8_t> fromBuffer = encodePng(spec, samples, &error);
    const std::vector<uint8_t> fromGenerator = encodePng(
        spec,
        [&](int x, int y) {
            const size_t i = static_cast<size_t>((y * 3 + x) * 2);
            return PngPixel{samples[i], samples[i + 1], 0, 0};
        },
        &error);
    ASSERT_FALSE(fromBuffer.empty()) << error;
    EXPECT_EQ(fromBuffer, fromGenerator);
}

// The pictures too large to hold whole are encoded row by row straight into their file, at
// zlib's fastest: they decode to the rows given.
TEST(PngFixtureWriter, RowsStreamedToAFileDecodeToTheRowsGiven)
{
    PngSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.colorType = pngRgb;
    spec.fastEncoding = true;
    const auto sample = [](int x, int y, int c) {
        return static_cast<uint8_t>(x * 50 + y * 20 + c * 7);
    };
    const TempDir dir;
    const std::string path = dir.file("rows.png");
    std::string error;
    ASSERT_TRUE(writePngRows(
        path, spec,
        [&](int y, uint8_t* row) {
            for (int x = 0; x < spec.width; ++x) {
                for (int c = 0; c < 3; ++c)
                    *row++ = sample(x, y, c);
            }
        },
        &error))
        << error;
    const DecodedPng png = decode(readFileBytes(path));
    ASSERT_TRUE(png.ok) << png.error;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(png.rows[y][x * 3 + c], sample(x, y, c)) << x << ", " << y << ": " << c;
        }
    }
}

TEST(PngFixtureWriter, RefusesABufferOfTheWrongLength)
{
    PngSpec spec;
    spec.width = 2;
    spec.height = 2;
    std::string error;
    EXPECT_TRUE(encodePng(spec, std::vector<uint16_t>(11), &error).empty());
    EXPECT_NE(error.find("12"), std::string::npos) << error;
}

TEST(PngFixtureWriter, TruncatedFileKeepsItsHeaderButFailsToDecode)
{
    PngSpec spec;
    spec.width = 64;
    spec.height = 64;
    spec.rowsBeforeTruncation = 5;
    std::string error;
    const std::vector<uint8_t> bytes = encodePng(
        spec, [](int x, int y) { return testPattern(x, y, 8); }, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    const DecodedPng png = decode(bytes);
    EXPECT_FALSE(png.ok) << "a file cut off after 5 of 64 rows decoded without error";
    EXPECT_EQ(png.width, 64u) << "the header should still be readable";
    EXPECT_EQ(png.height, 64u);
}

}  // namespace
}  // namespace celorama_test
