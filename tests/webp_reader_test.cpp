// The WebP reader against files the webp package's tools write: lossless pictures come back as
// their source, lossy ones as libwebp's own decode gives them, an animation as its first frame,
// the XMP chunk as webpmux wrote it, the rows as the file arrives.
#include "picture_formats.h"
#include "webp_reader.h"

#include "decoded_picture.h"
#include "png_fixtures.h"
#include "temp_dir.h"
#include "webp_fixtures.h"

#include <webp/decode.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

// Gradients and a diagonal marker, with a grain that lossy coding cannot keep exactly; alpha in
// steps that never reach 0, where cwebp would be free to change the colour under it.
PngPixel testPixel(int x, int y)
{
    const auto grain = static_cast<uint16_t>((x * 131 + y * 71) % 29);
    const uint16_t marker = x == y ? 255 : 0;
    return {static_cast<uint16_t>((x * 5 + grain) & 255), static_cast<uint16_t>((y * 7) & 255),
            marker, static_cast<uint16_t>(32 + (x / 4 + y / 4) % 8 * 28)};
}

// The source picture's bytes, bottom row first as the reader gives them.
Bytes sourceBottomUp(int width, int height, int components, const PngPixelFn& pixel)
{
    Bytes bytes;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const PngPixel p = pixel(x, y);
            for (int c = 0; c < components; ++c)
                bytes.push_back(static_cast<uint8_t>(p[size_t(c)]));
        }
    }
    return bytes;
}

// libwebp's own decode of the whole file, bottom row first.
Bytes libwebpBottomUp(const Bytes& file, int components)
{
    int width = 0;
    int height = 0;
    uint8_t* decoded = components == 4 ? WebPDecodeRGBA(file.data(), file.size(), &width, &height)
                                       : WebPDecodeRGB(file.data(), file.size(), &width, &height);
    Bytes bytes;
    if (!decoded)
        return bytes;
    const size_t rowBytes = size_t(width) * components;
    for (int y = height - 1; y >= 0; --y)
        bytes.insert(bytes.end(), decoded + rowBytes * y, decoded + rowBytes * (y + 1));
    WebPFree(decoded);
    return bytes;
}

// --- Still pictures ---

struct StillCase {
    const char* name;
    std::vector<std::string> cwebpArgs;
    bool alpha;
    bool lossless;  // equal to the source; otherwise to libwebp's own decode, within a level
};

const StillCase stillCases[] = {
    {"Lossless", {"-lossless", "-exact"}, false, true},
    {"LosslessWithAlpha", {"-lossless", "-exact"}, true, true},
    {"Lossy", {"-q", "75"}, false, false},
    {"LossyWithAlpha", {"-q", "75", "-alpha_q", "100"}, true, false},
    // Sharp YUV and a slow method take other paths through the encoder, not the decoder: the
    // reader must give what libwebp gives all the same.
    {"LossyOfSharpYuv", {"-q", "90", "-sharp_yuv", "-m", "6"}, false, false},
};

class WebPStillTest : public testing::TestWithParam<StillCase> {
protected:
    // A picture whose sides are not multiples of the 16-pixel macroblocks.
    static constexpr int width = 75;
    static constexpr int height = 41;

    std::string write()
    {
        PngSpec spec;
        spec.width = width;
        spec.height = height;
        spec.colorType = GetParam().alpha ? pngRgba : pngRgb;
        const std::string path = dir_.file("x.webp");
        std::string error;
        EXPECT_TRUE(writeWebP(path, spec, testPixel, GetParam().cwebpArgs, &error)) << error;
        return path;
    }

    // What the picture must be, `components` bytes a pixel, bottom row first.
    Bytes expected(const std::string& path, int components)
    {
        const StillCase& test = GetParam();
        if (!test.lossless)
            return libwebpBottomUp(readFileBytes(path), components);
        Bytes bytes = sourceBottomUp(width, height, components, testPixel);
        if (components == 4 && !test.alpha) {
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 255;
        }
        return bytes;
    }

    TempDir dir_;
};

TEST_P(WebPStillTest, DecodesAsLibwebpDoes)
{
    const StillCase& test = GetParam();
    const std::string path = write();
    const DecodedPicture decoded = decodePicture(readWebPFromFile, path);
    ASSERT_EQ(decoded.result, ReadResult::ok) << decoded.failure;
    EXPECT_EQ(decoded.printed, "");
    EXPECT_EQ(decoded.tex.width, width);
    EXPECT_EQ(decoded.tex.height, height);
    const int components = test.alpha ? 4 : 3;
    EXPECT_EQ(decoded.tex.format, GLenum(test.alpha ? GL_RGBA : GL_RGB));
    EXPECT_EQ(decoded.tex.components, components);
    EXPECT_EQ(differenceBeyond(decoded.pixels, expected(path, components), test.lossless ? 0 : 1),
              "");
}

// The stream has rows widened to four bytes, one row a call, through the format table.
TEST_P(WebPStillTest, WidensRowsWithAnOpaqueAlpha)
{
    const std::string path = write();
    const PictureFormat& format = formatForName(path.c_str());
    ASSERT_NE(format.widenRows, nullptr);
    Failure failure;
    TexData layout{};
    void* reader = nullptr;
    ASSERT_EQ(format.open(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
        << failure.text;
    EXPECT_EQ(format.order(reader), RowOrder::topFirst);
    format.widenRows(reader);
    Bytes rows(size_t(width) * 4 * height);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = rows.data() + size_t(width) * 4 * (height - 1 - y);
        ASSERT_TRUE(format.readRows(reader, &row, 1)) << "row " << y << ": " << failure.text;
    }
    format.close(reader);
    EXPECT_EQ(differenceBeyond(rows, expected(path, 4), GetParam().lossless ? 0 : 1), "");
}

INSTANTIATE_TEST_SUITE_P(Files, WebPStillTest, testing::ValuesIn(stillCases), caseName<StillCase>);

// --- Animations ---

// An animation is shown still, as its first frame: the frames differ, and the second covers
// only part of the first.
TEST(WebPAnimationTest, ShowsItsFirstFrame)
{
    const TempDir dir;
    const std::string path = dir.file("x.webp");
    PngSpec spec;
    spec.width = 40;
    spec.height = 24;
    spec.colorType = pngRgba;
    const PngPixelFn first = [](int x, int y) {
        return PngPixel{uint16_t(x * 6), uint16_t(y * 10), 90, 255};
    };
    const PngPixelFn second = [&](int x, int y) {
        return x < 20 ? PngPixel{250, 10, 10, 255} : first(x, y);
    };
    std::string error;
    ASSERT_TRUE(writeAnimatedWebP(path, spec, {first, second}, &error)) << error;
    WebPBitstreamFeatures features{};
    const Bytes file = readFileBytes(path);
    ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    ASSERT_TRUE(features.has_animation) << "img2webp wrote a still picture";

    const DecodedPicture decoded = decodePicture(readWebPFromFile, path);
    ASSERT_EQ(decoded.result, ReadResult::ok) << decoded.failure;
    EXPECT_EQ(decoded.tex.width, 40);
    EXPECT_EQ(decoded.tex.height, 24);
    const int components = decoded.tex.components;
    ASSERT_TRUE(components == 3 || components == 4) << components;
    EXPECT_EQ(
        describeMismatch(decoded.pixels, sourceBottomUp(40, 24, components, first), 40, components),
        "");
}

// --- XMP ---

// The packet is collected as the file is read: in a file webpmux writes, after the picture.
TEST(WebPXmpTest, GivesTheXmpChunksBytes)
{
    const TempDir dir;
    const std::string path = dir.file("x.webp");
    PngSpec spec;
    spec.width = 64;
    spec.height = 32;
    std::string error;
    ASSERT_TRUE(writeWebP(path, spec, testPixel, {"-q", "80"}, &error)) << error;
    // An odd length, so that the chunk is padded.
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
        "GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"64\"/>"
        "</rdf:RDF></x:xmpmeta>!?";
    ASSERT_EQ(packet.size() % 2, 1u);
    ASSERT_TRUE(setWebPXmp(path, packet, &error)) << error;

    const PictureFormat& format = formatForName(path.c_str());
    ASSERT_NE(format.xmp, nullptr);
    Failure failure;
    TexData layout{};
    void* reader = nullptr;
    ASSERT_EQ(format.open(path.c_str(), &layout, &failure, &reader), ReadResult::ok)
        << failure.text;
    Bytes rows(size_t(layout.width) * layout.components * layout.height);
    std::vector<unsigned char*> pointers;
    for (int y = 0; y < layout.height; ++y)
        pointers.push_back(rows.data() + size_t(layout.width) * layout.components * y);
    ASSERT_TRUE(format.readRows(reader, pointers.data(), layout.height)) << failure.text;
    EXPECT_EQ(std::string(format.xmp(reader)), packet);
    EXPECT_EQ(format.bytesRead(reader), static_cast<long>(readFileBytes(path).size()));
    format.close(reader);
}

TEST(WebPXmpTest, IsEmptyWithoutTheChunk)
{
    const TempDir dir;
    const std::string path = dir.file("x.webp");
    PngSpec spec;
    std::string error;
    ASSERT_TRUE(writeWebP(path, spec, testPixel, {"-lossless"}, &error)) << error;
    Failure failure;
    TexData layout{};
    WebPReader* reader = nullptr;
    ASSERT_EQ(openWebP(path.c_str(), &layout, &failure, &reader), ReadResult::ok) << failure.text;
    unsigned char row[3];
    unsigned char* rows[] = {row};
    ASSERT_TRUE(readWebPRows(reader, rows, 1)) << failure.text;
    EXPECT_TRUE(xmpOfWebP(reader).empty());
    closeWebP(reader);
}

// --- Rows as the file arrives ---

// A photograph's worth of grain in a file of several of the reader's blocks: the first rows
// come before the file is read through, and later ones as more of it is.
TEST(WebPStripsTest, GivesRowsAsTheFileIsRead)
{
    const TempDir dir;
    const std::string path = dir.file("x.webp");
    PngSpec spec;
    spec.width = 1024;
    spec.height = 768;
    uint32_t state = 1;
    const PngPixelFn noise = [&](int, int) {
        state = state * 1664525u + 1013904223u;
        return PngPixel{uint16_t(state >> 24), uint16_t(state >> 16 & 255),
                        uint16_t(state >> 8 & 255)};
    };
    std::string error;
    ASSERT_TRUE(writeWebP(path, spec, noise, {"-q", "95"}, &error)) << error;
    const long size = static_cast<long>(readFileBytes(path).size());

    Failure failure;
    TexData layout{};
    WebPReader* reader = nullptr;
    ASSERT_EQ(openWebP(path.c_str(), &layout, &failure, &reader), ReadResult::ok) << failure.text;
    std::vector<unsigned char> row(size_t(layout.width) * layout.components);
    unsigned char* rows[] = {row.data()};
    std::set<long> readSoFar;
    for (int y = 0; y < layout.height; ++y) {
        ASSERT_TRUE(readWebPRows(reader, rows, 1)) << "row " << y << ": " << failure.text;
        if (y < layout.height - 1)
            readSoFar.insert(bytesReadWebP(reader));
    }
    EXPECT_EQ(bytesReadWebP(reader), size);
    closeWebP(reader);
    ASSERT_GT(size, 4 * (128 << 10)) << "the file fits in a few of the reader's reads";
    EXPECT_LT(*readSoFar.begin(), size / 2) << "the first row waited for most of the file";
    EXPECT_GE(readSoFar.size(), 4u) << "the rows came in fewer strips than the file's reads";
}

// --- Names ---

TEST(WebPNameTest, PicksTheReaderInAnyLetterCase)
{
    for (const char* name : {"pano.webp", "PANO.WEBP", "pano.WebP"}) {
        EXPECT_NE(formatForName(name).xmp, nullptr) << name;
        EXPECT_NE(formatForName(name).decodingBytes, nullptr) << name;
    }
}

}  // namespace
}  // namespace celorama_test
