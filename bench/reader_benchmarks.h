#pragma once

#include "inputs.h"

#include <map>
#include <string>
#include <vector>

namespace celorama_bench {

// Median CPU milliseconds per benchmark, by name: "png_reader/", "png_bare/", "jpeg_reader/",
// "jpeg_bare/", "exr_reader/", "exr_rows/" (the reader row by row), "exr_bare/",
// "radiance_reader/", "radiance_bare/", "webp_reader/", "webp_bare/", "heif_reader/",
// "heif_bare/", "tga_reader/", "file_read/" or "enlarge/" followed by
// the input's path; "photo_sphere_parse/" alone for reading the photo-sphere metadata of a
// JPEG's XMP with a 60 KiB extended part, in memory, and "jpeg_header_xmp/" for reading a small
// JPEG's header with that XMP in its segments, collecting it and reading the metadata, against
// "jpeg_header/", the same JPEG's header without XMP.
using Medians = std::map<std::string, double>;

// Runs the readers against their baselines with Google Benchmark, `rounds` repetitions each
// (`hugeRounds` for 16384 x 8192 pictures), the repetitions of all benchmarks interleaved in a
// random order so that a change of machine load falls on figure and baseline alike. Google
// Benchmark's own report goes to standard error.
Medians runReaderBenchmarks(const std::vector<Input>& inputs, int rounds, int hugeRounds,
                            const std::vector<std::string>& benchmarkArgs);

}  // namespace celorama_bench
