#pragma once

#include "picture.h"

#include <cstddef>
#include <string>

namespace celorama_bench {

// Radiance RGBE as stb_image_write writes it: each row run-length encoded channel by channel,
// top row first.
bool writeRadianceFile(const std::string& path, const HdrPicture& picture, std::string* error);

// stb_image's Radiance decoder on the file, as float RGB, the way programs that embed stb
// read these pictures. Returns the decoded bytes (0 on failure); the pixels are freed before
// it returns.
size_t decodeRadianceBare(const std::string& path);

}  // namespace celorama_bench
