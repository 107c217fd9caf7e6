#pragma once

#include <cstddef>
#include <string>

namespace celorama_bench {

// The least any WebP route can cost: the whole file read into memory and decoded at once by
// WebPDecodeRGB into libwebp's own buffer, three bytes a pixel, as the reader gives a picture
// without alpha. Returns the decoded bytes (0 on failure); the pixels are freed before it
// returns.
size_t decodeWebPBare(const std::string& path);

}  // namespace celorama_bench
