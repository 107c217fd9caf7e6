#pragma once

#include "png_fixtures.h"

#include <string>
#include <vector>

namespace celorama_test {

// WebP fixtures as the webp package's own tools write them, from PNGs the tests write.

// Runs one of the webp tools (cwebp, webpmux, img2webp) with `args`; false, with `error` holding
// how it ended and what it printed, unless it exits with status 0.
bool runWebPTool(const std::string& tool, const std::vector<std::string>& args, std::string* error);

// Writes `spec` and `pixel` as a PNG beside `webpPath` and encodes it with cwebp and
// `cwebpArgs` (`-lossless`, `-q 80`, ...) into `webpPath`; false with `error` when either fails.
bool writeWebP(const std::string& webpPath, const PngSpec& spec, const PngPixelFn& pixel,
               const std::vector<std::string>& cwebpArgs, std::string* error);

// The bytes writeWebP writes, through a directory of its own; empty with `error` on failure.
std::vector<uint8_t> encodeWebP(const PngSpec& spec, const PngPixelFn& pixel,
                                const std::vector<std::string>& cwebpArgs, std::string* error);

// Writes an animation of `frames` (each spec and pixel source, of one size), each shown 100 ms,
// with img2webp, lossless; false with `error` when it fails.
bool writeAnimatedWebP(const std::string& webpPath, const PngSpec& spec,
                       const std::vector<PngPixelFn>& frames, std::string* error);

// Sets the XMP chunk of the WebP at `path` to `packet`, through webpmux; false with `error`.
bool setWebPXmp(const std::string& path, const std::string& packet, std::string* error);

}  // namespace celorama_test
