#pragma once

#include "png_fixtures.h"

#include <string>
#include <vector>

namespace celorama_test {

// The encoders HEIF and AVIF fixtures are written with: libheif's heif-enc (HEVC, or AV1 with
// -A) and libavif's avifenc (AV1, with options heif-enc lacks: rotation, mirroring, grids).
enum class HeifEncoder { heifEnc, avifenc };

// Writes the picture `spec` and `pixel` describe as a PNG beside `path` and has `encoder`
// encode it into `path` with `options`; false, with `error` saying why, when the PNG cannot be
// written or the encoder fails.
bool writeHeifFixture(const std::string& path, const PngSpec& spec, const PngPixelFn& pixel,
                      HeifEncoder encoder, const std::vector<std::string>& options,
                      std::string* error);

}  // namespace celorama_test
