#pragma once

#include <cstddef>
#include <vector>

// The smaller levels of a texture, each half the size of the one before it (sides rounded
// down, never below 1), averaged over 2 x 2 texels. They are built from the texture's rows as
// they go up, row by row, so that the picture is mipmapped as soon as it is all there, with no
// level kept whole in memory and no wait for the driver's own generation, which holds up the
// thread that draws for a fifth of a second at 8K.
struct MipLevel {
    int width;
    int height;
};

// A row of a level whose partner in its pair of rows has not arrived yet: rows come strip by
// strip, the strips in either order.
struct PendingRow {
    int level;
    int row;
    std::vector<unsigned char> pixels;
};

// Takes a finished row of level `level` (1 or more), `width` texels; `pixels` are valid for the
// call only.
using TakeMipRow = void (*)(void* context, int level, int row, int width,
                            const unsigned char* pixels);

struct MipChain {
    int pixelBytes;  // bytes per texel: 1 to 4 bytes, or halfFloatPixelBytes of half floats
    std::vector<MipLevel> levels;  // levels[0] is the texture's own
    std::vector<PendingRow> pending;
    std::vector<std::vector<unsigned char>> made;  // a row being made, for each smaller level
    int rowsLeft;                                  // rows of the smaller levels not made yet
};

// How many levels a texture of this size has, its own included.
int mipLevelCount(int width, int height);

// Sizes `chain` for a texture of `width` x `height` texels.
void startMipChain(MipChain* chain, int width, int height, int pixelBytes);

// Takes `count` rows of the texture's own level from `first` up, each `stride` bytes after the
// one below it, and hands every row of a smaller level to `take` as soon as both rows it is
// made from have arrived.
void addBaseRows(MipChain* chain, int first, int count, const unsigned char* rows, ptrdiff_t stride,
                 TakeMipRow take, void* context);

// Whether every row of every smaller level has been made.
bool isMipChainComplete(const MipChain& chain);
