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

// A photo-like panorama in linear light, three floats a pixel (RGB), top row first.
struct HdrPicture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

// Sky, horizon and ground in smooth gradients, hills and clouds of low-frequency noise, a
// mid-frequency texture and a little per-pixel grain, so that PNG compresses it as it would a
// photograph rather than a flat test pattern. The same size and channels give the same pixels.
Picture makePanorama(int width, int height, int channels);
// The same scene in linear light as a bright day shows it, from about 2^-7 in the dark
// foreground to 2^3 in the clouds, for the high dynamic range formats.
HdrPicture makeHdrPanorama(int width, int height);

// The picture's colour around the point the viewer faces at rest, a quarter of the width from
// the left edge at mid height (on a 3:2 cube, the centre of the bottom right face), averaged
// so that the grain does not matter; for a linear picture, as the screen shows it at the
// picture's own exposure: sRGB bytes of values clamped to 1.
void colourAhead(const Picture& picture, int rgb[3]);
void colourAhead(const HdrPicture& picture, int rgb[3]);

// PNG at libpng's default compression and filters, as most encoders write.
bool writePngFile(const std::string& path, const Picture& picture, std::string* error);
// True-colour TGA, bottom row first, BGR(A) with 8 alpha bits for RGBA; uncompressed or
// run-length encoded with packets that end at each row end, as common encoders write.
bool writeTgaFile(const std::string& path, const Picture& picture, bool runLength,
                  std::string* error);

}  // namespace celorama_bench
