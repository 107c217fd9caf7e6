#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace celorama_test {

// How the writer stores each scanline.
enum class RadianceScanlines {
    flat,    // four bytes a pixel
    rle,     // each channel in runs, where the scanline's length allows (8 to 32767 pixels);
             // flat otherwise, as Radiance itself writes
    oldRle,  // four bytes a pixel, repeats of the pixel before as 1,1,1,n run pixels
};

struct RadianceSpec {
    int width = 1;
    int height = 1;
    RadianceScanlines scanlines = RadianceScanlines::rle;
    bool xyze = false;  // FORMAT=32-bit_rle_xyze: the three floats a pixel are X, Y and Z
    std::string magic = "#?RADIANCE";
    // The two axes in the file's order, the one the scanlines step along first: "-Y +X" (also
    // when empty: rows top first, each left to right), "+Y -X", "+X -Y" (columns left first,
    // each top down) and so on; the writer adds the counts.
    std::string resolution;
    std::vector<std::string> headerLines;  // written after the FORMAT line
};

// A Radiance file of the picture `rgb`: width * height * 3 floats, upright, top row first,
// each row left to right. Empty when the sizes, scanline form or resolution line asked for,
// or the pixel count, do not make a file.
std::vector<uint8_t> encodeRadiance(const RadianceSpec& spec, const std::vector<float>& rgb);
bool writeRadiance(const std::string& path, const RadianceSpec& spec,
                   const std::vector<float>& rgb);

// The four bytes the writer stores for a colour, as Radiance's own writer rounds it: the
// largest channel's exponent for all three, mantissas cut to 8 bits; all 0 for black.
std::array<uint8_t, 4> radianceBytes(float red, float green, float blue);

// The colour four stored bytes stand for, as the format defines it: 0 for exponent 0, else
// (mantissa + 0.5) * 2^(exponent - 136) a channel.
std::array<float, 3> radianceColour(const std::array<uint8_t, 4>& stored);

// What the writer's file holds for a colour: radianceColour(radianceBytes(...)).
std::array<float, 3> radianceStoredColour(float red, float green, float blue);

// Small named files of every layout the reader knows, as the fuzzer's seeds.
std::vector<std::pair<std::string, std::vector<uint8_t>>> radianceSeedFiles();

}  // namespace celorama_test
