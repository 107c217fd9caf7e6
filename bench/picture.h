#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace celorama_bench {

// A photo-like panorama, 8 bits per channel, top row first, RGB or RGBA.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<uint8_t> pixels;

    size_t bytes() const
    {
        return pixels.size();
    }
};

// Sky, horizon and ground in smooth gradients, hills and clouds of low-frequency noise, a
// mid-frequency texture and a little per-pixel grain, so that PNG compresses it as it would a
// photograph rather than a flat test pattern. The same size and channels give the same pixels.
Picture makePanorama(int width, int height, int channels);

// The picture's colour around the point the viewer faces at rest, a quarter of the width from
// the left edge at mid height, averaged so that the grain does not matter.
void colourAhead(const Picture& picture, int rgb[3]);

// PNG at libpng's default compression and filters, as most encoders write.
bool writePngFile(const std::string& path, const Picture& picture, std::string* error);
// True-colour TGA, bottom row first, BGR(A) with 8 alpha bits for RGBA; uncompressed or
// run-length encoded with packets that end at each row end, as common encoders write.
bool writeTgaFile(const std::string& path, const Picture& picture, bool runLength,
                  std::string* error);

}  // namespace celorama_bench
