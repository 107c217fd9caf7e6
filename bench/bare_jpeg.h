#pragma once

#include "picture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace celorama_bench {

// JPEG as libjpeg's compressor writes it by default at quality 90, from an RGB picture: chroma
// halved both ways (4:2:0), as cameras and most encoders store photographs, or kept at full
// resolution (4:4:4), as editors offer for their best quality.
// `app1` are the payloads of APP1 segments written before the picture, as XMP is stored.
bool writeJpegFile(const std::string& path, const Picture& picture, bool fullChroma,
                   std::string* error, const std::vector<std::string>& app1 = {});

// The least any JPEG route can cost: libjpeg-turbo reading the file through its own stdio
// source, with its default settings, as RGB into one buffer of rows bottom first. Returns the
// decoded bytes (0 on failure); the pixels are freed before it returns.
size_t decodeJpegBare(const std::string& path);

}  // namespace celorama_bench
