// The preview a large picture is shown by while its textures are made: its tiles, and each
// tile's smaller level, made from rows as they are decoded in any order of strips.
#include "preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

unsigned char texel(int x, int y, int c)
{
    return static_cast<unsigned char>((x * 29 + y * 13 + c * 71) % 256);
}

// The rounded 2 x 2 mean of a level, `levels` times over: what a smaller level holds.
std::vector<unsigned char> reduced(std::vector<unsigned char> pixels, int width, int height,
                                   int bytes, int levels)
{
    for (int level = 0; level < levels; ++level) {
        const int w = width / 2;
        const int h = height / 2;
        std::vector<unsigned char> next;
        const auto at = [&](int x, int y, int c) {
            return pixels[(static_cast<size_t>(y) * width + x) * bytes + c];
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < bytes; ++c)
                    next.push_back(static_cast<unsigned char>(
                        (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                         at(2 * x + 1, 2 * y + 1, c) + 2) /
                        4));
        pixels = next;
        width = w;
        height = h;
    }
    return pixels;
}

// Rows arrive top strip first, as most files decode, in strips that do not line up with the
// preview's rows; the preview must hold the picture's level 2, each row listed once.
TEST(Preview, HoldsTheSmallerLevelOfItsSizeRowByRowAsStripsArrive)
{
    const int width = 64;
    const int height = 32;
    const int bytes = 4;
    std::vector<unsigned char> picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                picture.push_back(texel(x, y, c));
    Preview preview;
    startPreview(&preview, pictureFaces({width, height}, {width, height}, {}), bytes, 16);
    ASSERT_EQ(preview.level, 2);
    ASSERT_EQ(preview.tiles.size(), 1u);
    EXPECT_EQ(preview.tiles[0].width, 16);
    EXPECT_EQ(preview.tiles[0].height, 8);

    std::vector<PreviewRow> made;
    const size_t stride = static_cast<size_t>(width) * bytes;
    for (int top = height; top > 0; top -= 5) {
        const int first = std::max(top - 5, 0);
        addPreviewRows(&preview, first, top - first, picture.data() + first * stride, stride,
                       &made);
    }
    std::set<int> rows;
    for (const PreviewRow& row : made) {
        EXPECT_EQ(row.tile, 0);
        EXPECT_TRUE(rows.insert(row.row).second) << "row " << row.row << " listed twice";
    }
    EXPECT_EQ(rows.size(), 8u);
    EXPECT_TRUE(preview.tiles[0].pixels == reduced(picture, width, height, bytes, 2));
}

// Each face's preview is made from its own face alone, so that no face shows its neighbour's
// colour at its edges.
TEST(Preview, ACubesFacesArePreviewedEachFromItsOwnTile)
{
    const int face = 32;
    const int width = 3 * face;
    const int height = 2 * face;
    std::vector<unsigned char> picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.push_back(static_cast<unsigned char>(40 * (x / face + 3 * (y / face)) + 7));
    Preview preview;
    startPreview(&preview, pictureFaces({width, height}, {width, height}, {}), 1, 8);
    ASSERT_EQ(preview.level, 2);
    ASSERT_EQ(preview.tiles.size(), 6u);
    std::vector<PreviewRow> made;
    addPreviewRows(&preview, 0, height, picture.data(), width, &made);
    EXPECT_EQ(made.size(), 6u * 8u);
    for (size_t i = 0; i < preview.tiles.size(); ++i) {
        const std::vector<unsigned char>& pixels = preview.tiles[i].pixels;
        ASSERT_EQ(pixels.size(), 64u);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(),
                                [&](unsigned char p) { return p == 40 * i + 7; }))
            << "face " << i;
    }
}

// A picture no larger than the preview would be is shown by its own textures alone.
TEST(Preview, NoneForAPictureWithinItsSize)
{
    Preview preview;
    startPreview(&preview, pictureFaces({2048, 1024}, {2048, 1024}, {}), 4, 2048);
    EXPECT_EQ(preview.level, 0);
    EXPECT_TRUE(preview.tiles.empty());
    startPreview(&preview, pictureFaces({2049, 1024}, {2049, 1024}, {}), 4, 2048);
    EXPECT_EQ(preview.level, 1);
}

}  // namespace
