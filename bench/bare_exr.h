#pragma once

#include "picture.h"

#include <cstddef>
#include <string>

namespace celorama_bench {

// OpenEXR as its scanline writer stores a camera's or renderer's picture: half R, G and B,
// ZIP-compressed in blocks of 16 rows or, with `piz`, wavelet-compressed (PIZ) in blocks of 32.
bool writeExrFile(const std::string& path, const HdrPicture& picture, bool piz, std::string* error);

// The least any OpenEXR route can cost: OpenEXR's RGBA interface, with as many threads as the
// viewer's reader gives it, reading the whole data window in one request into one buffer of
// half RGBA. Returns the decoded bytes (0 on failure); the
// pixels are freed before it returns.
size_t decodeExrBare(const std::string& path);

}  // namespace celorama_bench
