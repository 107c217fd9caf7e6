#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace celorama_test {

// How libjpeg's compressor stores the samples it is given.
enum class JpegColour {
    grey,   // one sample a pixel
    ycbcr,  // RGB samples, stored as YCbCr, as cameras do
    rgb,    // RGB samples, stored as RGB (Adobe's transform flag 0)
    cmyk,   // four samples a pixel, stored as given, with an Adobe marker
    ycck,   // four samples a pixel, stored as YCCK, with an Adobe marker
};

struct JpegSpec {
    int width = 1;
    int height = 1;
    JpegColour colour = JpegColour::ycbcr;
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;
    bool subsampled = true;   // 4:2:0 chroma for YCbCr and YCCK; otherwise every sample 4:4:4
    int restartInterval = 0;  // MCUs between restart markers; 0 for none
};

// Samples per pixel given to the encoder for a colour space: 1, 3 or 4.
int jpegSampleCount(JpegColour colour);

// Encodes samples row by row, top row first, jpegSampleCount(colour) per pixel, with libjpeg's
// own compressor. Empty, with `error` set, when libjpeg refuses.
std::vector<uint8_t> encodeJpeg(const JpegSpec& spec, const std::vector<uint8_t>& samples,
                                std::string* error);
bool writeJpeg(const std::string& path, const JpegSpec& spec, const std::vector<uint8_t>& samples,
               std::string* error);

// Fills `samples` with row `y` of the picture, jpegSampleCount(colour) samples a pixel.
using JpegRowFn = std::function<void(int y, uint8_t* samples)>;
// Encodes the rows `row` makes, top row first, straight into the file at `path`, so that no
// picture of hundreds of megabytes is ever held whole. False, with `error` set, when libjpeg
// refuses or the file cannot be written.
bool writeJpegRows(const std::string& path, const JpegSpec& spec, const JpegRowFn& row,
                   std::string* error);

// A JPEG decoded by libjpeg with its defaults, as any program would decode it: greyscale as
// one sample a pixel, CMYK and YCCK as four (CMYK), everything else as RGB; top row first.
struct BareJpeg {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;
};
// False, with `error` set, when libjpeg cannot decode `file`.
bool decodeJpegBare(const std::vector<uint8_t>& file, BareJpeg* out, std::string* error);

// Photo-like samples for a picture: smooth gradients with some detail, so that every colour
// channel and every block differs.
std::vector<uint8_t> jpegTestSamples(int width, int height, int count);

// A progressive grey picture `side` pixels square made of `scans` identical scans, each valid
// on its own (every block's DC value, in full), so that libjpeg decodes them all without a
// warning: decoding time grows with scans times blocks.
std::vector<uint8_t> jpegScanBomb(int side, int scans);

}  // namespace celorama_test
