// How a picture is laid out over its textures: its faces, and where a face is larger than a
// texture may be, the tiles it is split over.
#include "tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct FacesCase {
    const char* name;
    ImageSize texture;
    ImageSize stored;
    std::vector<TileRect> tiles;
};

class PictureFacesTest : public ::testing::TestWithParam<FacesCase> {};

TEST_P(PictureFacesTest, CoverTheTextureInDrawingOrder)
{
    const FacesCase& c = GetParam();
    const std::vector<TileRect> tiles = pictureFaces(c.texture, c.stored, {});
    ASSERT_EQ(tiles.size(), c.tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].x, c.tiles[i].x) << "tile " << i;
        EXPECT_EQ(tiles[i].y, c.tiles[i].y) << "tile " << i;
        EXPECT_EQ(tiles[i].width, c.tiles[i].width) << "tile " << i;
        EXPECT_EQ(tiles[i].height, c.tiles[i].height) << "tile " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PictureFacesTest,
    ::testing::Values(
        FacesCase{"Panorama", {4096, 2048}, {4096, 2048}, {{0, 0, 4096, 2048}}},
        FacesCase{"CubeBottomRowFirst",
                  {1536, 1024},
                  {1536, 1024},
                  {{0, 0, 512, 512},
                   {512, 0, 512, 512},
                   {1024, 0, 512, 512},
                   {0, 512, 512, 512},
                   {512, 512, 512, 512},
                   {1024, 512, 512, 512}}},
        // A TGA cube is enlarged face by face: its faces are the texture's, not the file's.
        FacesCase{"EnlargedCube",
                  {192, 128},
                  {144, 96},
                  {{0, 0, 64, 64},
                   {64, 0, 64, 64},
                   {128, 0, 64, 64},
                   {0, 64, 64, 64},
                   {64, 64, 64, 64},
                   {128, 64, 64, 64}}},
        // Only exactly 3:2 is a cube, as the file stores it.
        FacesCase{"NearlyCubic", {1536, 1025}, {1536, 1025}, {{0, 0, 1536, 1025}}}),
    [](const auto& param) { return std::string(param.param.name); });

struct SplitCase {
    const char* name;
    ImageSize texture;
    int maxSide;
    int tilesPerFace;
};

bool contains(const TileRect& outer, const TileRect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

long long overlap(const TileRect& a, const TileRect& b)
{
    const long long width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// Along one side of a tile: where its drawing gives way to a neighbour's, its texels go on for
// the margin, and it starts on a multiple of it.
void expectMargins(int faceStart, int faceEnd, int heldStart, int heldEnd, int drawnStart,
                   int drawnEnd, const std::string& where)
{
    EXPECT_EQ((heldStart - faceStart) % tileMargin, 0) << where;
    EXPECT_EQ(drawnStart == faceStart ? faceStart : drawnStart - tileMargin, heldStart) << where;
    EXPECT_EQ(drawnEnd == faceEnd ? faceEnd : drawnEnd + tileMargin, heldEnd) << where;
}

class TextureTilesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TextureTilesTest, CoverEveryFaceOnceWithinTheLimitSharingTheirMargins)
{
    const SplitCase& c = GetParam();
    const std::vector<TileRect> faces = pictureFaces(c.texture, c.texture, {});
    const std::vector<TextureTile> tiles = textureTiles(c.texture, c.texture, {}, c.maxSide);
    ASSERT_EQ(tiles.size(), faces.size() * c.tilesPerFace);
    std::vector<long long> covered(faces.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TextureTile& tile = tiles[i];
        const std::string where = "tile " + std::to_string(i);
        ASSERT_GE(tile.face, 0);
        ASSERT_LT(tile.face, static_cast<int>(faces.size()));
        const TileRect& face = faces[tile.face];
        EXPECT_EQ(tile.wholeFace, c.tilesPerFace == 1) << where;
        EXPECT_LE(tile.texels.width, c.maxSide) << where;
        EXPECT_LE(tile.texels.height, c.maxSide) << where;
        EXPECT_TRUE(contains(face, tile.texels)) << where;
        EXPECT_TRUE(contains(tile.texels, tile.drawn)) << where;
        expectMargins(face.x, face.x + face.width, tile.texels.x, tile.texels.x + tile.texels.width,
                      tile.drawn.x, tile.drawn.x + tile.drawn.width, where + " across");
        expectMargins(face.y, face.y + face.height, tile.texels.y,
                      tile.texels.y + tile.texels.height, tile.drawn.y,
                      tile.drawn.y + tile.drawn.height, where + " up");
        covered[tile.face] += static_cast<long long>(tile.drawn.width) * tile.drawn.height;
        for (size_t j = 0; j < i; ++j)
            EXPECT_EQ(overlap(tile.drawn, tiles[j].drawn), 0) << where << " and tile " << j;
    }
    for (size_t face = 0; face < faces.size(); ++face)
        EXPECT_EQ(covered[face], static_cast<long long>(faces[face].width) * faces[face].height)
            << "face " << face;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TextureTilesTest,
    ::testing::Values(SplitCase{"FitsOneTexture", {16384, 8192}, 16384, 1},
                      SplitCase{"TwiceTheLimitWide", {32768, 16384}, 16384, 3},
                      SplitCase{"LargestJpeg", {65500, 32750}, 16384, 15},
                      SplitCase{"LoweredLimit", {16384, 8192}, 4096, 15},
                      SplitCase{"OddSides", {10001, 5001}, 4096, 6},
                      // A cube's faces are held to the limit, not its grid.
                      SplitCase{"CubeOfFacesWithinTheLimit", {6144, 4096}, 4096, 1},
                      SplitCase{"CubeOfFacesOverTheLimit", {30000, 20000}, 4096, 9}),
    [](const auto& param) { return std::string(param.param.name); });

// Neighbours compute the edge they share from the same texels, so that their geometry meets
// with no gap, and each maps it to the texel where it lies in its own texture.
TEST(TilePlacement, NeighboursMeetExactlyAndMapTheirEdgesToTheirTexels)
{
    const ImageSize size{16384, 8192};
    const std::vector<TileRect> faces = pictureFaces(size, size, {});
    const std::vector<TextureTile> tiles = textureTiles(size, size, {}, 4096);
    ASSERT_GE(tiles.size(), 2u);
    const TextureTile& left = tiles[0];
    const TextureTile& right = tiles[1];
    ASSERT_EQ(left.drawn.x + left.drawn.width, right.drawn.x);
    const TilePlacement a = placementOf(faces[0], left.texels, left.drawn);
    const TilePlacement b = placementOf(faces[0], right.texels, right.drawn);
    EXPECT_EQ(a.right, b.left);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(a.top, b.top);
    EXPECT_FLOAT_EQ(a.left, 0.0f);
    EXPECT_FLOAT_EQ(a.sLeft, 0.0f);
    EXPECT_FLOAT_EQ(a.sRight * static_cast<float>(left.texels.width),
                    static_cast<float>(left.drawn.width));
    EXPECT_FLOAT_EQ(b.sLeft * static_cast<float>(right.texels.width),
                    static_cast<float>(tileMargin));

    const TilePlacement whole = placementOf(faces[0], faces[0], faces[0]);
    for (float edge : {whole.left, whole.bottom, whole.sLeft, whole.tBottom})
        EXPECT_EQ(edge, 0.0f);
    for (float edge : {whole.right, whole.top, whole.sRight, whole.tTop})
        EXPECT_EQ(edge, 1.0f);
}

}  // namespace
