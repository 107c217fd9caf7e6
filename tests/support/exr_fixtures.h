#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace celorama_test {

// The channels an OpenEXR fixture stores.
enum class ExrChannels {
    rgb,   // R, G and B
    rgba,  // R, G, B and A, alpha exrAlpha everywhere
    y,     // Y alone: exrLuminance of each pixel
    ya,    // Y and A
    yc,    // Y with RY and BY, chroma subsampled 2 x 2, as OpenEXR's RGBA writer stores it; half
           // channels and scanlines only
};

enum class ExrCompression { none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab };

struct ExrSpec {
    int width = 1;  // of the display window, which is [0, width) x [0, height)
    int height = 1;
    ExrChannels channels = ExrChannels::rgb;
    ExrCompression compression = ExrCompression::zip;
    bool floatChannels = false;  // 32-bit float channels rather than half
    bool tiled = false;          // one level of square tiles rather than scanlines
    int tileSize = 32;
    // The data window, relative to the display window; equal to it by default. Data window
    // pixels outside the display window hold exrOverscan.
    int dataLeft = 0;
    int dataTop = 0;
    int dataWidth = 0;  // 0: width
    int dataHeight = 0;
    // Parts after the first hold the same layout, every value plus 1, so that a reader that
    // shows any of them shows.
    int parts = 1;
};

// What the fixtures store where no picture value is given.
constexpr float exrAlpha = 0.25f;
constexpr float exrOverscan = 1000.0f;

// The luminance the fixtures store for a pixel: Rec. 709 weights, OpenEXR's default primaries.
float exrLuminance(float red, float green, float blue);

// Encodes `rgb`, the display window's pixels (width * height * 3 floats, top row first; values
// outside the data window are not written), with OpenEXR's own writers. Empty, with `error`
// set, when the library refuses.
std::vector<uint8_t> encodeExr(const ExrSpec& spec, const std::vector<float>& rgb,
                               std::string* error);
bool writeExr(const std::string& path, const ExrSpec& spec, const std::vector<float>& rgb,
              std::string* error);

// IEEE half float bits for `value`, rounded as OpenEXR stores a float in a half channel.
uint16_t exrHalf(float value);

// Small named files of every layout the reader knows, as the fuzzer's seeds.
std::vector<std::pair<std::string, std::vector<uint8_t>>> exrSeedFiles();

}  // namespace celorama_test
