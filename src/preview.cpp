#include "preview.h"

#include <algorithm>
#include <cstring>

namespace {

// Where a finished row of a tile's smaller level goes: its preview, if it is the preview's level.
struct PreviewTake {
    Preview* preview;
    int tile;
    std::vector<PreviewRow>* made;
};

void takeRow(void* context, int level, int row, int width, const unsigned char* pixels)
{
    const auto* take = static_cast<const PreviewTake*>(context);
    if (level != take->preview->level)
        return;
    PreviewTile& tile = take->preview->tiles[take->tile];
    const size_t rowBytes = static_cast<size_t>(width) * take->preview->pixelBytes;
    std::memcpy(tile.pixels.data() + rowBytes * row, pixels, rowBytes);
    take->made->push_back({take->tile, row});
}

}  // namespace

void startPreview(Preview* preview, const std::vector<TileRect>& tiles, int pixelBytes,
                  int largestSide)
{
    *preview = Preview{0, pixelBytes, {}};
    int side = 0;
    for (const TileRect& tile : tiles)
        side = std::max({side, tile.width, tile.height});
    while ((side >> preview->level) > largestSide)
        ++preview->level;
    if (preview->level == 0)
        return;
    for (const TileRect& tile : tiles) {
        PreviewTile shown{tile, {}, 0, 0, {}};
        startMipChain(&shown.chain, tile.width, tile.height, pixelBytes);
        const MipLevel& level = shown.chain.levels[preview->level];
        shown.width = level.width;
        shown.height = level.height;
        shown.pixels.resize(static_cast<size_t>(level.width) * level.height * pixelBytes);
        preview->tiles.push_back(std::move(shown));
    }
}

void addPreviewRows(Preview* preview, int first, int count, const unsigned char* rows,
                    ptrdiff_t stride, std::vector<PreviewRow>* made)
{
    for (size_t i = 0; i < preview->tiles.size(); ++i) {
        PreviewTile& tile = preview->tiles[i];
        const int from = std::max(first, tile.source.y);
        const int end = std::min(first + count, tile.source.y + tile.source.height);
        if (from >= end)
            continue;
        PreviewTake take{preview, static_cast<int>(i), made};
        addBaseRows(&tile.chain, from - tile.source.y, end - from,
                    rows + (from - first) * stride +
                        static_cast<size_t>(tile.source.x) * preview->pixelBytes,
                    stride, takeRow, &take);
    }
}
