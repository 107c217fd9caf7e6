#pragma once

#include <cstddef>
#include <string>

namespace celorama_bench {

// The least any PNG route can cost: libpng reading the file through its own stdio reader, with
// the transformations the viewer asks for, into one buffer of rows bottom first. Returns the
// decoded bytes (0 on failure); the pixels are freed before it returns.
size_t decodePngBare(const std::string& path);

// Reads the whole file into memory in one request, the least a TGA route can cost. Returns the
// byte count (0 on failure); the bytes are freed before it returns.
size_t readFileBare(const std::string& path);

}  // namespace celorama_bench
