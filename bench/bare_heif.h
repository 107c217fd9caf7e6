#pragma once

#include <cstddef>
#include <string>

namespace celorama_bench {

// The least any HEIF or AVIF route can cost: libheif reading the file and decoding its primary
// image with heif_decode_image into interleaved 8-bit RGB, its default decoding options, into
// its own buffer. Returns the decoded bytes (0 on failure); the picture is released before it
// returns.
size_t decodeHeifBare(const std::string& path);

}  // namespace celorama_bench
