#pragma once

#include "mipmaps.h"
#include "picture.h"
#include "tiles.h"

#include <cstddef>
#include <vector>

// One face of a preview: the face's smaller level `level`, as its rows are made.
struct PreviewTile {
    TileRect source;  // within the picture
    MipChain chain;
    int width;  // of the preview, in texels
    int height;
    std::vector<unsigned char> pixels;  // rows bottom first, each width * pixelBytes bytes
};

// A row of a preview tile that is complete.
struct PreviewRow {
    int tile;
    int row;
};

// A small copy of a picture, made as its rows are decoded so that it can be shown while its
// full-size textures are made: each tile shrunk by 2^level, texel for texel its smaller level
// of that size. Level 0 is no preview.
struct Preview {
    int level;
    int pixelBytes;
    std::vector<PreviewTile> tiles;
};

// Sets up a preview of a picture of `tiles`, `pixelBytes` a texel, at the first level whose
// sides are at most `largestSide`; level 0 (nothing to make) where the picture is no larger.
void startPreview(Preview* preview, const std::vector<TileRect>& tiles, int pixelBytes,
                  int largestSide);

// Takes `count` rows of the picture from row `first` up, each `stride` bytes after the one below,
// the picture's whole width; appends to `made` every preview row they complete.
void addPreviewRows(Preview* preview, int first, int count, const unsigned char* rows,
                    ptrdiff_t stride, std::vector<PreviewRow>* made);
