#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The smaller levels of a texture, each half the size of the one before it (sides rounded
// down, never below 1), averaged over 2 x 2 texels. Level 1 is built from the texture's rows as
// they go up, the rest from level 1 afterwards, so that no level waits for the driver's own
// generation, which holds up the thread that draws for a fifth of a second at 8K.
struct MipLevel {
    int width;
    int height;
    std::unique_ptr<unsigned char[]> pixels;  // rows bottom first, packed; null once given up
};

struct PendingRow {
    int row;  // of the level below
    std::vector<unsigned char> pixels;
};

struct MipChain {
    int pixelBytes;   // bytes per texel: 1 to 4 bytes, or four half floats
    bool halfFloats;  // whether channels are half floats rather than bytes
    int baseWidth;
    int baseHeight;
    std::vector<MipLevel> levels;  // levels[k] is level k + 1
    // A row of the base level whose partner has not arrived yet; rows come strip by strip,
    // the strips in either order.
    std::vector<PendingRow> pending;
};

// How many levels a texture of this size has, its own included.
int mipLevelCount(int width, int height);

// Sizes `chain` for a texture of `width` x `height` texels and takes the memory of level 1,
// which rows fill as they arrive. False when the texture has no smaller levels (a single
// texel) or memory runs out; the chain is then left empty.
bool startMipChain(MipChain* chain, int width, int height, int pixelBytes, bool halfFloats);

// Takes `count` rows of the base level from `first` up, each `stride` bytes after the one
// below it, into level 1.
void addBaseRows(MipChain* chain, int first, int count, const unsigned char* rows, size_t stride);

// Builds rows [first, first + count) of level `level` (2 or more) from the level below it,
// which must be complete; the memory of the whole level is taken at its first row. False when
// memory runs out.
bool buildLevelRows(MipChain* chain, int level, int first, int count);

// The pixels of level `level` (1 or more), or null when they were not made.
const unsigned char* levelPixels(const MipChain& chain, int level);

// Lets go of the memory of a level that is no longer needed.
void releaseLevel(MipChain* chain, int level);
