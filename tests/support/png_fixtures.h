#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace celorama_test {

// One pixel's samples in the file's own channel order: grey; grey, alpha; red, green, blue;
// red, green, blue, alpha; or a palette index. Unused trailing samples are ignored, and bits
// above the bit depth are dropped.
using PngPixel = std::array<uint16_t, 4>;
using PngPixelFn = std::function<PngPixel(int x, int y)>;

struct PngPaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// PNG colour types, by their numbers in the file.
enum PngColorType : int {
    pngGrey = 0,
    pngRgb = 2,
    pngPalette = 3,
    pngGreyAlpha = 4,
    pngRgba = 6,
};

struct PngSpec {
    int width = 1;
    int height = 1;
    int colorType = pngRgb;
    int bitDepth = 8;                      // 1, 2, 4, 8 or 16, as far as the colour type allows
    bool interlaced = false;               // Adam7
    std::vector<PngPaletteEntry> palette;  // PLTE, for colour type 3
    std::vector<uint8_t> paletteAlpha;     // tRNS for colour type 3: leading entries' alpha
    std::optional<PngPixel> transparentColour;  // tRNS for colour types 0 and 2
    // Cuts the file short as a failed download would: it ends partway through the compressed
    // data chunk libpng emits once this many rows have gone in (interlaced files count each
    // pass's rows), so the header is intact but the picture never is. Negative for a complete
    // file.
    int rowsBeforeTruncation = -1;
    // zlib at its fastest, Huffman codes alone, every row Sub-filtered: a 16384 x 8192 grainy
    // picture is written in seconds rather than minutes, and still decoded at a photograph's
    // pace, every byte through the inflater and the filter.
    bool fastEncoding = false;
};

// Samples per pixel for a colour type; 0 for an unknown type.
int pngChannelCount(int colorType);

// Encodes with libpng's own writer, so files are exactly what any other encoder could emit.
// Empty, with `error` set, when libpng refuses the layout (for example RGB at 4 bits).
std::vector<uint8_t> encodePng(const PngSpec& spec, const PngPixelFn& pixel, std::string* error);
// As above from samples row by row, top row first, pngChannelCount(colorType) per pixel.
std::vector<uint8_t> encodePng(const PngSpec& spec, const std::vector<uint16_t>& samples,
                               std::string* error);

bool writePng(const std::string& path, const PngSpec& spec, const PngPixelFn& pixel,
              std::string* error);
bool writePng(const std::string& path, const PngSpec& spec, const std::vector<uint16_t>& samples,
              std::string* error);
// Fills `row` with row `y` of the picture as the file stores it, samples packed (at 8 bits, a
// byte a sample, pngChannelCount(colorType) a pixel).
using PngRowFn = std::function<void(int y, uint8_t* row)>;
// Encodes the rows `row` makes, top row first, straight into the file at `path`, so that no
// picture of hundreds of megabytes is ever held whole; the file is complete (no truncation)
// and not interlaced. False, with `error` set, when libpng refuses or the file cannot be
// written.
bool writePngRows(const std::string& path, const PngSpec& spec, const PngRowFn& row,
                  std::string* error);
// An 8-bit grey picture of 1-pixel columns, black and white by turns, black first: the finest
// detail a picture holds, which shows its mean grey wherever it is drawn smaller.
bool writeFineStripesPng(const std::string& path, int width, int height, std::string* error);
// An 8-bit RGB picture from packed bytes, top row first: screenshots, debugging dumps.
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                 std::string* error);

// Any PNG file libpng reads, as packed 8-bit RGB, top row first; empty when it reads none.
std::vector<uint8_t> readRgbPng(const std::string& path, int* width, int* height);

// Samples no filter predicts, so that the compressed data is about as long as the picture; red
// is never below 128, so that every pixel shows on a black screen.
PngPixel pngGrain(int x, int y);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& text);
// Empty when the file cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace celorama_test
