#include "memory_need.h"

#include "env_cube.h"

#include <algorithm>

namespace {

// About what the processor's cache holds, so that strips go up from the cache.
constexpr size_t stripBytes = size_t{512} << 10;

// Strips are made only as the uploads fall behind, up to half the picture's bytes and 256 MiB:
// decoding goes on while OpenGL starts and makes the texture with all its levels, which takes
// Mesa's software renderer a third of a second at 8K and most of a second at 16K, and the
// strips decoded meanwhile then go up at memory speed. With 128 MiB, a 16K picture's decoding
// waited half a second for the texture.
constexpr size_t largestStripBudget = size_t{256} << 20;
constexpr size_t smallestStripBudget = size_t{4} << 20;

// Beyond a gigabyte of rows (a picture larger than 16384 x 16384) its textures take the software
// renderer seconds to make, which no pool bridges: one would only keep a quarter of a gigabyte
// beside them. Such a picture's decoding waits for its textures with a few dozen strips.
constexpr size_t hugePictureBytes = size_t{1} << 30;
constexpr size_t hugePictureStripBudget = size_t{32} << 20;

// Tiles of a picture beyond OpenGL's largest texture overlap by a few hundred texels, on tiles
// thousands of texels wide: a sixteenth more than the picture's own covers them.
constexpr double tileOverlapShare = 1.0 / 16;

// The rest of the process while a picture loads: the preview (six faces of at most 2048 x 2048
// half floats, 192 MiB), the readers' own buffers (OpenEXR's blocks, up to 128 MiB), and the
// driver's, the window system's and the libraries' own memory.
constexpr double processBytes = double(size_t{512} << 20);

int texelBytes(int stripComponents)
{
    return stripComponents <= 2                     ? stripComponents
           : stripComponents == halfFloatPixelBytes ? halfFloatPixelBytes
                                                    : 4;
}

double mipChainBytes(int width, int height, int bytesPerTexel)
{
    double bytes = 0;
    for (;;) {
        bytes += double(width) * double(height) * bytesPerTexel;
        if (width == 1 && height == 1)
            return bytes;
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
}

double pictureBytes(ImageSize size, int components)
{
    return double(size.width) * double(size.height) * components;
}

}  // namespace

StripPool stripPoolFor(size_t rowBytes, int height)
{
    const size_t rows = static_cast<size_t>(height);
    const int rowsPerStrip = static_cast<int>(std::clamp(stripBytes / rowBytes, size_t{1}, rows));
    // Half the picture's bytes, where they are within the largest budget (rowBytes * rows
    // itself may run past size_t).
    const bool huge = rowBytes > hugePictureBytes / rows;
    const size_t half = huge ? hugePictureStripBudget : rowBytes * rows / 2;
    const size_t budget = std::clamp(half, smallestStripBudget, largestStripBudget);
    const size_t oneStrip = rowBytes * static_cast<size_t>(rowsPerStrip);
    return {rowsPerStrip, std::max(budget / oneStrip, size_t{2})};
}

double textureBytes(const StreamLayout& layout)
{
    const int bytesPerTexel = texelBytes(layout.stripComponents);
    const TexData& texture = layout.texture;
    if (isCubicLayout(layout.stored.width, layout.stored.height)) {
        const int side = texture.width / cubeColumns;
        return cubeFaces * mipChainBytes(side, side, bytesPerTexel);
    }
    return mipChainBytes(texture.width, texture.height, bytesPerTexel);
}

double headroomBytes(const StreamLayout& layout)
{
    const TexData& texture = layout.texture;
    const ImageSize textureSize{texture.width, texture.height};
    double stream = 0;
    if (layout.inStrips) {
        const size_t rowBytes = size_t(texture.width) * size_t(layout.stripComponents);
        const StripPool pool = stripPoolFor(rowBytes, texture.height);
        // And a row that three-byte pixels are decoded into before they are widened.
        stream = (double(pool.strips) * pool.rowsPerStrip + 1) * double(rowBytes);
    } else {
        // The picture with its table of rows, and its enlarged copy, made before it is freed.
        stream = pictureBytes(layout.stored, layout.stripComponents) +
                 double(sizeof(unsigned char*)) * layout.stored.height;
        if (texture.width != layout.stored.width || texture.height != layout.stored.height)
            stream += pictureBytes(textureSize, layout.stripComponents);
    }
    return textureBytes(layout) * tileOverlapShare + stream + layout.decodingBytes + processBytes;
}

bool fitsInMemory(const StreamLayout& layout, double available)
{
    return textureBytes(layout) + headroomBytes(layout) <= available;
}
