#include "tga_reader.h"

#include "decoded_picture.h"
#include "png_fixtures.h"
#include "temp_dir.h"
#include "tga_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using celorama_test::operator<<;

Bytes le(unsigned value)
{
    Bytes bytes;
    appendLe16(&bytes, value);
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class TgaReaderTest : public testing::Test {
protected:
    DecodedPicture decode(const Bytes& file)
    {
        const std::string path = dir_.file("picture.tga");
        EXPECT_TRUE(writeFile(path, file)) << path;
        return decodePicture(readTGAFromFile, path);
    }

    TempDir dir_;
};

// --- Every pixel layout, encoding and origin ---

// One stored layout: four distinct values as the file holds them and as the reader returns them.
struct TgaLayout {
    const char* name;
    uint8_t imageType;  // uncompressed; the run-length variant is this plus 8
    uint8_t pixelBits;
    uint8_t alphaBits;
    GLenum format;
    int components;
    std::vector<Bytes> stored;
    std::vector<Bytes> expected;
    std::string id;
    uint8_t colourMapType;
    uint16_t mapFirst;
    uint8_t mapEntryBits;
    std::vector<Bytes> mapEntries;
};

TgaLayout direct(const char* name, uint8_t imageType, uint8_t pixelBits, uint8_t alphaBits,
                 GLenum format, int components, std::vector<Bytes> stored,
                 std::vector<Bytes> expected, std::string id = "")
{
    TgaLayout layout{};
    layout.name = name;
    layout.imageType = imageType;
    layout.pixelBits = pixelBits;
    layout.alphaBits = alphaBits;
    layout.format = format;
    layout.components = components;
    layout.stored = std::move(stored);
    layout.expected = std::move(expected);
    layout.id = std::move(id);
    return layout;
}

TgaLayout mapped(TgaLayout layout, uint16_t first, uint8_t entryBits, std::vector<Bytes> entries)
{
    layout.colourMapType = 1;
    layout.mapFirst = first;
    layout.mapEntryBits = entryBits;
    layout.mapEntries = std::move(entries);
    return layout;
}

// 5-bit values and their 8-bit expansions: 0 -> 0, 1 -> 8, 10 -> 82, 16 -> 132, 21 -> 173,
// 31 -> 255.
const std::vector<Bytes> stored15 = {le(tga16(31, 0, 0)), le(tga16(0, 16, 1)),
                                     le(tga16(21, 10, 31, true)), le(tga16(1, 31, 16))};
const std::vector<Bytes> expected15 = {{0, 0, 255}, {8, 132, 0}, {255, 82, 173}, {132, 255, 8}};
const std::vector<Bytes> stored16Alpha = {le(tga16(31, 0, 0, true)), le(tga16(0, 16, 1)),
                                          le(tga16(21, 10, 31, true)), le(tga16(1, 31, 16))};
const std::vector<Bytes> expected16Alpha = {
    {0, 0, 255, 255}, {8, 132, 0, 0}, {255, 82, 173, 255}, {132, 255, 8, 0}};
const std::vector<Bytes> bgr24 = {{1, 2, 3}, {255, 0, 128}, {16, 32, 48}, {0, 0, 0}};
const std::vector<Bytes> bgra32 = {
    {1, 2, 3, 4}, {255, 0, 128, 0}, {16, 32, 48, 255}, {0, 0, 0, 127}};
const std::vector<Bytes> bgra32Opaque = {
    {1, 2, 3, 255}, {255, 0, 128, 255}, {16, 32, 48, 255}, {0, 0, 0, 255}};

std::vector<TgaLayout> layouts()
{
    const std::string longId(255, 'i');
    const std::vector<Bytes> grey = {{0}, {90}, {165}, {255}};
    const std::vector<Bytes> greyAlpha = {{16, 255}, {128, 0}, {192, 127}, {254, 1}};
    return {
        direct("Grey8", tgaGrey, 8, 0, GL_LUMINANCE, 1, grey, grey),
        direct("GreyAlpha16", tgaGrey, 16, 8, GL_LUMINANCE_ALPHA, 2, greyAlpha, greyAlpha),
        direct("Bgr15", tgaTrueColour, 15, 0, GL_BGR, 3, stored15, expected15),
        direct("Bgr16WithoutAlphaBits", tgaTrueColour, 16, 0, GL_BGR, 3, stored16Alpha, expected15),
        direct("Bgra16", tgaTrueColour, 16, 1, GL_BGRA, 4, stored16Alpha, expected16Alpha),
        direct("Bgr24WithId", tgaTrueColour, 24, 0, GL_BGR, 3, bgr24, bgr24, "celorama"),
        direct("Bgra32", tgaTrueColour, 32, 8, GL_BGRA, 4, bgra32, bgra32, longId),
        direct("Bgra32WithoutAlphaBits", tgaTrueColour, 32, 0, GL_BGRA, 4, bgra32, bgra32Opaque),
        mapped(direct("Bgr24WithUnusedMap", tgaTrueColour, 24, 0, GL_BGR, 3, bgr24, bgr24, "id"), 7,
               24, {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}),
        mapped(
            direct("Map8Bgr15", tgaColourMapped, 8, 0, GL_BGR, 3, {{1}, {2}, {3}, {4}}, expected15),
            1, 15, stored15),
        mapped(direct("Map8Bgra16", tgaColourMapped, 8, 1, GL_BGRA, 4, {{4}, {3}, {2}, {1}},
                      {expected16Alpha[3], expected16Alpha[2], expected16Alpha[1],
                       expected16Alpha[0]}),
               1, 16, stored16Alpha),
        mapped(direct("Map8Bgr24WithId", tgaColourMapped, 8, 0, GL_BGR, 3, {{3}, {5}, {6}, {7}},
                      {bgr24[0], {40, 50, 60}, bgr24[2], bgr24[3]}, longId),
               3, 24, {bgr24[0], {70, 80, 90}, {40, 50, 60}, bgr24[2], bgr24[3]}),
        mapped(direct("Map16Bgra32", tgaColourMapped, 16, 8, GL_BGRA, 4,
                      {le(300), le(301), le(302), le(303)}, bgra32),
               300, 32, bgra32),
        mapped(direct("Map16Bgra32WithoutAlphaBits", tgaColourMapped, 16, 0, GL_BGRA, 4,
                      {le(513), le(512), le(514), le(515)},
                      {bgra32Opaque[1], bgra32Opaque[0], bgra32Opaque[2], bgra32Opaque[3]}),
               512, 32, bgra32),
    };
}

struct TgaOrigin {
    const char* name;
    uint8_t bits;
};

const TgaOrigin origins[] = {
    {"BottomLeft", 0},
    {"BottomRight", tgaRightToLeft},
    {"TopLeft", tgaTopToBottom},
    {"TopRight", tgaTopToBottom | tgaRightToLeft},
};

// Where file pixel `index` (in file order) lands in the output, which is bottom row first.
size_t outputIndex(size_t index, int width, int height, uint8_t originBits)
{
    const int fileRow = static_cast<int>(index / static_cast<size_t>(width));
    const int fileColumn = static_cast<int>(index % static_cast<size_t>(width));
    const int row = (originBits & tgaTopToBottom) ? height - 1 - fileRow : fileRow;
    const int column = (originBits & tgaRightToLeft) ? width - 1 - fileColumn : fileColumn;
    return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
}

// Top row first. No flip or mirror maps it onto itself, and its edge columns are equal so that
// run packets cross row ends whichever way the rows run.
constexpr int gridWidth = 5;
constexpr int gridHeight = 3;
constexpr int grid[gridHeight][gridWidth] = {{0, 1, 2, 3, 0}, {0, 0, 1, 1, 0}, {0, 2, 3, 3, 0}};

using LayoutParam = std::tuple<TgaLayout, bool, TgaOrigin>;

class TgaLayoutTest : public TgaReaderTest, public testing::WithParamInterface<LayoutParam> {};

TEST_P(TgaLayoutTest, DecodesBottomRowFirstLeftToRight)
{
    const auto& [layout, runLength, origin] = GetParam();
    const int bytesPerPixel = (layout.pixelBits + 7) / 8;

    Bytes stored;  // in file order
    Bytes expected(static_cast<size_t>(gridWidth * gridHeight * layout.components));
    for (size_t i = 0; i < size_t{gridWidth * gridHeight}; ++i) {
        const size_t out = outputIndex(i, gridWidth, gridHeight, origin.bits);
        const int value = grid[gridHeight - 1 - out / gridWidth][out % gridWidth];
        const Bytes& file = layout.stored[static_cast<size_t>(value)];
        stored.insert(stored.end(), file.begin(), file.end());
        const Bytes& pixel = layout.expected[static_cast<size_t>(value)];
        std::copy(pixel.begin(), pixel.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(out * pixel.size()));
    }

    TgaSpec spec;
    spec.imageType = static_cast<uint8_t>(layout.imageType + (runLength ? 8 : 0));
    spec.width = gridWidth;
    spec.height = gridHeight;
    spec.pixelBits = layout.pixelBits;
    spec.descriptor = static_cast<uint8_t>(layout.alphaBits | origin.bits);
    spec.id = layout.id;
    spec.colourMapType = layout.colourMapType;
    spec.mapFirst = layout.mapFirst;
    spec.mapLength = static_cast<uint16_t>(layout.mapEntries.size());
    spec.mapEntryBits = layout.mapEntryBits;
    spec.colourMap = concat(layout.mapEntries);
    spec.pixelData = runLength ? runLengthEncode(stored, bytesPerPixel) : stored;

    const DecodedPicture picture = decode(tgaBytes(spec));
    ASSERT_EQ(picture.result, ReadResult::ok);
    EXPECT_EQ(picture.printed, "");
    EXPECT_EQ(picture.tex.width, gridWidth);
    EXPECT_EQ(picture.tex.height, gridHeight);
    EXPECT_EQ(picture.tex.format, layout.format);
    ASSERT_EQ(picture.tex.components, layout.components);
    EXPECT_EQ(describeMismatch(picture.pixels, expected, gridWidth, layout.components), "");
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, TgaLayoutTest,
                         testing::Combine(testing::ValuesIn(layouts()), testing::Bool(),
                                          testing::ValuesIn(origins)),
                         [](const testing::TestParamInfo<LayoutParam>& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "_RunLength_" : "_Raw_") +
                                    std::get<2>(test.param).name;
                         });

// --- Run-length packets across row ends ---

class TgaPacketTest : public TgaReaderTest, public testing::WithParamInterface<TgaOrigin> {};

TEST_P(TgaPacketTest, PacketsRunOnAcrossRowEnds)
{
    // Two pixels a row: the raw packet of three ends inside the second row, and the run of five
    // finishes that row and fills the next two.
    const Bytes a = {10, 11, 12}, b = {20, 21, 22}, c = {30, 31, 32}, d = {40, 41, 42},
                e = {50, 51, 52};
    const std::vector<Bytes> fileOrder = {a, b, c, d, d, d, d, d, e, e};
    TgaSpec spec;
    spec.imageType = tgaTrueColourRle;
    spec.width = 2;
    spec.height = 5;
    spec.descriptor = GetParam().bits;
    appendRawPacket(&spec.pixelData, concat({a, b, c}), 3);
    appendRunPacket(&spec.pixelData, 5, d);
    appendRunPacket(&spec.pixelData, 1, e);
    appendRawPacket(&spec.pixelData, e, 3);

    Bytes expected(fileOrder.size() * 3);
    for (size_t i = 0; i < fileOrder.size(); ++i)
        std::copy(fileOrder[i].begin(), fileOrder[i].end(),
                  expected.begin() +
                      static_cast<std::ptrdiff_t>(3 * outputIndex(i, 2, 5, GetParam().bits)));

    const DecodedPicture picture = decode(tgaBytes(spec));
    ASSERT_EQ(picture.result, ReadResult::ok);
    EXPECT_EQ(picture.printed, "");
    EXPECT_EQ(describeMismatch(picture.pixels, expected, 2, 3), "");
}

INSTANTIATE_TEST_SUITE_P(AllOrigins, TgaPacketTest, testing::ValuesIn(origins),
                         caseName<TgaOrigin>);

// --- More than one read block ---

struct LargeCase {
    const char* name;
    bool runLength;
    uint8_t originBits;
};

class TgaLargeTest : public TgaReaderTest, public testing::WithParamInterface<LargeCase> {};

TEST_P(TgaLargeTest, DecodesExactlyAcrossReadBlocks)
{
    const int width = 700;
    const int height = 600;
    // Mostly unrepeated pixels, so that even the run-length file outgrows a 1 MiB block, with a
    // run every 64 pixels; rows of 2100 bytes straddle block ends.
    Bytes stored;  // in file order
    Bytes expected(size_t{width} * height * 3);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        const size_t out = outputIndex(i, width, height, GetParam().originBits);
        const unsigned x = static_cast<unsigned>(out % width);
        const unsigned y = static_cast<unsigned>(out / width);
        const Bytes pixel =
            x % 64 < 56 ? Bytes{static_cast<uint8_t>(x * 31 + y), static_cast<uint8_t>(y * 7),
                                static_cast<uint8_t>(x ^ y)}
                        : Bytes{static_cast<uint8_t>(y), static_cast<uint8_t>(x / 64), 0x55};
        stored.insert(stored.end(), pixel.begin(), pixel.end());
        std::copy(pixel.begin(), pixel.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(3 * out));
    }
    TgaSpec spec;
    spec.imageType = GetParam().runLength ? tgaTrueColourRle : tgaTrueColour;
    spec.width = width;
    spec.height = height;
    spec.descriptor = GetParam().originBits;
    spec.pixelData = GetParam().runLength ? runLengthEncode(stored, 3) : stored;
    const Bytes file = tgaBytes(spec);
    ASSERT_GT(file.size(), size_t{1} << 20) << "the fixture must not fit one read block";

    const DecodedPicture picture = decode(file);
    ASSERT_EQ(picture.result, ReadResult::ok);
    EXPECT_EQ(picture.tex.format, static_cast<GLenum>(GL_BGR));
    EXPECT_EQ(describeMismatch(picture.pixels, expected, width, 3), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TgaLargeTest,
                         testing::Values(LargeCase{"RawBottomUp", false, 0},
                                         LargeCase{"RawTopDown", false, tgaTopToBottom},
                                         LargeCase{"RunLengthBottomUp", true, 0},
                                         LargeCase{"RunLengthTopRight", true,
                                                   tgaTopToBottom | tgaRightToLeft}),
                         caseName<LargeCase>);

// --- Files that must be refused ---

// A valid 4x2 picture to break in one way.
TgaSpec bgr24Spec()
{
    TgaSpec spec;
    spec.width = 4;
    spec.height = 2;
    for (uint8_t i = 0; i < 24; ++i)
        spec.pixelData.push_back(i);
    return spec;
}

TgaSpec mappedSpec(const Bytes& indices)
{
    TgaSpec spec;
    spec.colourMapType = 1;
    spec.imageType = tgaColourMapped;
    spec.width = 4;
    spec.height = 2;
    spec.pixelBits = 8;
    spec.mapFirst = 3;
    spec.mapLength = 4;
    spec.mapEntryBits = 24;
    spec.colourMap = concat({bgr24[0], bgr24[1], bgr24[2], bgr24[3]});
    spec.pixelData = indices;
    return spec;
}

const Bytes validIndices = {3, 4, 5, 6, 6, 5, 4, 3};

TgaSpec mappedRleSpec(const Bytes& packets)
{
    TgaSpec spec = mappedSpec(packets);
    spec.imageType = tgaColourMappedRle;
    return spec;
}

// 4x2 run-length picture: one run of four, then one raw packet of four.
TgaSpec rleSpec()
{
    TgaSpec spec = bgr24Spec();
    spec.imageType = tgaTrueColourRle;
    spec.pixelData.clear();
    appendRunPacket(&spec.pixelData, 4, {1, 2, 3});
    appendRawPacket(&spec.pixelData, concat({{4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}}), 3);
    return spec;
}

template <typename Edit> TgaSpec edited(TgaSpec spec, Edit edit)
{
    edit(spec);
    return spec;
}

struct BadTgaCase {
    const char* name;
    TgaSpec spec;
    size_t cutBytes = 0;  // removed from the end of the file; the whole file is valid then
};

std::vector<BadTgaCase> badTgaCases()
{
    const auto withType = [](uint8_t type) {
        return edited(bgr24Spec(), [=](TgaSpec& s) { s.imageType = type; });
    };
    Bytes rleMappedRun, rleMappedRaw, rleRunOverflow, rleRawOverflow;
    appendRunPacket(&rleMappedRun, 4, {3});
    appendRunPacket(&rleMappedRun, 4, {7});
    appendRunPacket(&rleMappedRaw, 4, {3});
    appendRawPacket(&rleMappedRaw, {4, 5, 2, 6}, 1);
    appendRunPacket(&rleRunOverflow, 4, {1, 2, 3});
    appendRunPacket(&rleRunOverflow, 5, {1, 1, 1});
    appendRunPacket(&rleRawOverflow, 4, {1, 2, 3});
    appendRawPacket(&rleRawOverflow, Bytes(15, 7), 3);
    return {
        {"ImageType0", withType(0)},
        {"ImageType4", withType(4)},
        {"ImageType12", withType(12)},
        {"ColourMapType2", edited(bgr24Spec(), [](TgaSpec& s) { s.colourMapType = 2; })},
        {"TrueColour8Bits", edited(bgr24Spec(), [](TgaSpec& s) { s.pixelBits = 8; })},
        {"Grey24Bits", edited(bgr24Spec(), [](TgaSpec& s) { s.imageType = tgaGrey; })},
        {"ColourMapped24BitIndices",
         edited(mappedSpec(validIndices), [](TgaSpec& s) { s.pixelBits = 24; })},
        {"MapEntries8Bits", edited(mappedSpec(validIndices),
                                   [](TgaSpec& s) {
                                       s.mapEntryBits = 8;
                                       s.colourMap.resize(4);
                                   })},
        {"ColourMappedWithoutMap", edited(mappedSpec(validIndices),
                                          [](TgaSpec& s) {
                                              s.colourMapType = 0;
                                              s.mapLength = 0;
                                              s.mapEntryBits = 0;
                                              s.colourMap.clear();
                                          })},
        {"ZeroWidth", edited(bgr24Spec(), [](TgaSpec& s) { s.width = 0; })},
        {"ZeroHeight", edited(bgr24Spec(), [](TgaSpec& s) { s.height = 0; })},
        {"HeaderCutShort", bgr24Spec(), 24 + 1},
        {"IdCutShort", edited(bgr24Spec(), [](TgaSpec& s) { s.id = std::string(20, 'x'); }),
         24 + 10},
        {"ColourMapCutShort", mappedSpec(validIndices), 8 + 2},
        {"PixelsCutShort", bgr24Spec(), 1},
        {"TopDownPixelsCutShort",
         edited(bgr24Spec(), [](TgaSpec& s) { s.descriptor = tgaTopToBottom; }), 1},
        {"MappedPixelsCutShort", mappedSpec(validIndices), 1},
        {"RunLengthCutBeforePacket", rleSpec(), 13},
        {"RunLengthCutInsideRunValue",
         edited(rleSpec(),
                [](TgaSpec& s) {
                    s.pixelData.resize(4);
                    appendRunPacket(&s.pixelData, 4, {1, 2, 3});
                }),
         1},
        {"RunLengthCutInsideRawPacket", rleSpec(), 5},
        {"IndexBelowMap", mappedSpec({3, 4, 5, 6, 2, 5, 4, 3})},
        {"IndexAboveMap", mappedSpec({3, 4, 5, 6, 7, 5, 4, 3})},
        {"IndexAboveMapInRun", mappedRleSpec(rleMappedRun)},
        {"IndexBelowMapInRawPacket", mappedRleSpec(rleMappedRaw)},
        {"RunPacketOverflowsPicture",
         edited(rleSpec(), [&](TgaSpec& s) { s.pixelData = rleRunOverflow; })},
        {"RawPacketOverflowsPicture",
         edited(rleSpec(), [&](TgaSpec& s) { s.pixelData = rleRawOverflow; })},
    };
}

class BadTgaTest : public TgaReaderTest, public testing::WithParamInterface<BadTgaCase> {};

// TGA files have no signature, so every one the reader cannot read gets the same line.
std::string unableToLoad(const std::string& path)
{
    return "celorama: Unable to load \"" + path +
           "\" (try PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC) or AVIF format?)";
}

TEST_P(BadTgaTest, FailsWithNoPixelsAsUnableToLoad)
{
    const BadTgaCase& bad = GetParam();
    Bytes file = tgaBytes(bad.spec);
    if (bad.cutBytes > 0) {
        ASSERT_EQ(decode(file).result, ReadResult::ok) << "the uncut file should be valid";
        ASSERT_LE(bad.cutBytes, file.size());
        file.resize(file.size() - bad.cutBytes);
    }
    const DecodedPicture picture = decode(file);
    EXPECT_EQ(picture.result, ReadResult::failed) << file.size() << "-byte file";
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_NE(picture.failureKind, FailureKind::none);
    EXPECT_EQ(picture.failure, unableToLoad(dir_.file("picture.tga")));
    EXPECT_EQ(picture.printed, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTgaTest, testing::ValuesIn(badTgaCases()), caseName<BadTgaCase>);

TEST_F(TgaReaderTest, MissingFileIsUnableToLoad)
{
    const DecodedPicture picture = decodePicture(readTGAFromFile, dir_.file("absent.tga"));
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::cannotOpen);
    EXPECT_EQ(picture.failure, unableToLoad(dir_.file("absent.tga")));
    EXPECT_EQ(picture.printed, "");
}

TEST_F(TgaReaderTest, EmptyFileIsUnableToLoad)
{
    const DecodedPicture picture = decode({});
    EXPECT_EQ(picture.result, ReadResult::failed);
    EXPECT_EQ(picture.tex.pixels, nullptr);
    EXPECT_EQ(picture.failureKind, FailureKind::notThisFormat);
    EXPECT_EQ(picture.failure, unableToLoad(dir_.file("picture.tga")));
    EXPECT_EQ(picture.printed, "");
}

// --- Sizes ---

// Up to the largest the format's 16-bit sides hold, a header opens at its size with no memory
// taken for the picture: the file holds no pixels.
TEST_F(TgaReaderTest, LargestHeaderOpensAtItsSize)
{
    TgaSpec spec;
    spec.imageType = tgaGrey;
    spec.pixelBits = 8;
    spec.width = 65535;
    spec.height = 65535;
    const std::string path = dir_.file("picture.tga");
    ASSERT_TRUE(writeFile(path, tgaBytes(spec))) << path;
    const OpenedPicture opened = openPicture(openTGA, closeTGA, path);
    EXPECT_EQ(opened.result, ReadResult::ok) << opened.failure;
    EXPECT_EQ(opened.width, 65535);
    EXPECT_EQ(opened.height, 65535);
}

// --- Enlarging to powers of two ---

TEST(NextPowerOfTwo, IsTheSmallestNotBelow)
{
    const std::pair<int, int> cases[] = {{1, 1},       {2, 2},       {3, 4},       {5, 8},
                                         {1000, 1024}, {1024, 1024}, {1025, 2048}, {6000, 8192}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(nextPowerOfTwo(n), expected) << "n = " << n;
}

// Owns a malloc'd picture, as the readers hand them out.
struct Picture {
    TexData tex{};
    Picture(int width, int height, int components)
    {
        tex = {width, height, components == 1 ? GLenum{GL_LUMINANCE} : GLenum{GL_BGRA}, components,
               static_cast<unsigned char*>(std::malloc(size_t(width) * height * components))};
    }
    ~Picture()
    {
        std::free(tex.pixels);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    unsigned char* at(int x, int y)
    {
        return tex.pixels + (size_t(y) * tex.width + x) * tex.components;
    }
};

struct EnlargeCase {
    int width;
    int height;
    int expectedWidth;
    int expectedHeight;
};

using EnlargeParam = std::tuple<EnlargeCase, int>;

class EnlargeTest : public testing::TestWithParam<EnlargeParam> {};

TEST_P(EnlargeTest, FlatColourStaysExact)
{
    const auto& [size, components] = GetParam();
    Picture picture(size.width, size.height, components);
    const uint8_t colour[] = {255, 1, 128, 77};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            std::memcpy(picture.at(x, y), colour, static_cast<size_t>(components));
    const unsigned char* original = picture.tex.pixels;

    ASSERT_TRUE(enlargeToPowerOfTwo(&picture.tex, 1, 1));
    EXPECT_EQ(picture.tex.width, size.expectedWidth);
    EXPECT_EQ(picture.tex.height, size.expectedHeight);
    EXPECT_EQ(picture.tex.components, components);
    if (size.width == size.expectedWidth && size.height == size.expectedHeight) {
        EXPECT_EQ(picture.tex.pixels, original) << "a power-of-two picture keeps its buffer";
    }
    for (int y = 0; y < picture.tex.height; ++y)
        for (int x = 0; x < picture.tex.width; ++x)
            for (int c = 0; c < components; ++c)
                ASSERT_EQ(picture.at(x, y)[c], colour[c])
                    << "pixel (" << x << ", " << y << ") channel " << c;
}

TEST_P(EnlargeTest, RampsStayMonotonicSymmetricAndKeepTheirCorners)
{
    const auto& [size, components] = GetParam();
    const int w = size.width;
    const int h = size.height;
    Picture picture(w, h, components);
    // Channel 0 rises along x and channel 1 is its mirror image; 2 and 3 do the same along y.
    const auto ramp = [](int i, int n) { return n == 1 ? 0 : i * 255 / (n - 1); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int values[] = {ramp(x, w), ramp(w - 1 - x, w), ramp(y, h), ramp(h - 1 - y, h)};
            for (int c = 0; c < components; ++c)
                picture.at(x, y)[c] = static_cast<unsigned char>(values[c]);
        }
    }
    std::vector<Bytes> corners;
    const std::pair<int, int> sourceCorners[] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
    for (const auto& [x, y] : sourceCorners)
        corners.emplace_back(picture.at(x, y), picture.at(x, y) + components);

    ASSERT_TRUE(enlargeToPowerOfTwo(&picture.tex, 1, 1));
    const int W = picture.tex.width;
    const int H = picture.tex.height;
    ASSERT_EQ(W, size.expectedWidth);
    ASSERT_EQ(H, size.expectedHeight);
    const std::pair<int, int> resultCorners[] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}};
    int cornerIndex = 0;
    for (const auto& [x, y] : resultCorners)
        EXPECT_EQ(Bytes(picture.at(x, y), picture.at(x, y) + components), corners[cornerIndex++])
            << "corner (" << x << ", " << y << ") of " << W << "x" << H;

    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int c = 0; c < components; ++c) {
                const bool across = c < 2;
                const int value = picture.at(x, y)[c];
                // Constant along the other axis: the same as on the first line.
                ASSERT_EQ(value, across ? picture.at(x, 0)[c] : picture.at(0, y)[c])
                    << "channel " << c << " at (" << x << ", " << y << ")";
                // A sampling grid shifted off the pixel centres breaks the mirror symmetry.
                if (c % 2 == 1) {
                    const int mirrored =
                        across ? picture.at(W - 1 - x, y)[c - 1] : picture.at(x, H - 1 - y)[c - 1];
                    ASSERT_NEAR(value, mirrored, 1)
                        << "channel " << c << " at (" << x << ", " << y << ")";
                }
                if ((across ? x : y) == 0)
                    continue;
                const int previous = across ? picture.at(x - 1, y)[c] : picture.at(x, y - 1)[c];
                ASSERT_GE((value - previous) * (c % 2 == 0 ? 1 : -1), 0)
                    << "channel " << c << " turns back at (" << x << ", " << y << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EnlargeTest,
    testing::Combine(testing::Values(EnlargeCase{1, 1, 1, 1}, EnlargeCase{8, 4, 8, 4},
                                     EnlargeCase{3, 3, 4, 4}, EnlargeCase{6, 3, 8, 4},
                                     EnlargeCase{4, 3, 4, 4}, EnlargeCase{5, 2, 8, 2},
                                     EnlargeCase{1, 7, 1, 8}, EnlargeCase{100, 33, 128, 64}),
                     testing::Values(1, 2, 3, 4)),
    [](const testing::TestParamInfo<EnlargeParam>& test) {
        const EnlargeCase& size = std::get<0>(test.param);
        return std::to_string(size.width) + "x" + std::to_string(size.height) + "_" +
               std::to_string(std::get<1>(test.param)) + "Components";
    });

TEST(SwapRedAndBlue, ReordersColourAndLeavesGreyAlone)
{
    struct Case {
        GLenum format;
        int components;
        GLenum swappedFormat;
        Bytes swapped;
    };
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        {GL_BGR, 3, GL_RGB, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {GL_BGRA, 4, GL_RGBA, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}},
        {GL_LUMINANCE_ALPHA, 2, GL_LUMINANCE_ALPHA, source},
    };
    for (const Case& c : cases) {
        Bytes pixels = source;
        TexData tex{static_cast<int32_t>(source.size()) / c.components, 1, c.format, c.components,
                    pixels.data()};
        swapRedAndBlue(&tex);
        EXPECT_EQ(tex.format, c.swappedFormat) << "from format " << c.format;
        EXPECT_EQ(pixels, c.swapped) << "from format " << c.format;
    }
}

}  // namespace
}  // namespace celorama_test
