#include "grainy_panorama.h"

#include <algorithm>
#include <cmath>

namespace celorama_test {

GrainyPanorama::GrainyPanorama(int width, int height)
    : width_(width), height_(height), skyline_(static_cast<size_t>(width))
{
    constexpr double turn = 6.283185307179586;
    for (int x = 0; x < width; ++x) {
        const double a = turn * x / width;
        const double hills =
            (std::sin(3 * a) + 0.5 * std::sin(7 * a + 1) + 0.25 * std::sin(17 * a + 2) + 1.75) /
            3.5;
        skyline_[static_cast<size_t>(x)] = static_cast<float>(0.5 - 0.04 * hills);
    }
}

void GrainyPanorama::row(int y, uint8_t* rgb) const
{
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height_);
    const float sky = std::min(v / 0.5f, 1.0f);
    const float ground = std::max((v - 0.5f) / 0.5f, 0.0f);
    const float skyColour[3] = {40 + 175 * sky, 90 + 100 * sky, 200 - 50 * sky};
    const float groundColour[3] = {170 - 80 * ground, 130 - 45 * ground, 80 - 20 * ground};
    uint32_t grain = 0x9e3779b9u ^ (static_cast<uint32_t>(y) * 0x85ebca6bu);
    for (int x = 0; x < width_; ++x) {
        const float* base = v > skyline_[static_cast<size_t>(x)] ? groundColour : skyColour;
        for (int c = 0; c < 3; ++c) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            const int noise = static_cast<int>((grain >> 24) * 81 / 256) - 40;
            const int sample = static_cast<int>(base[c]) + noise;
            *rgb++ = static_cast<uint8_t>(std::clamp(sample, 48, 255));
        }
    }
}

}  // namespace celorama_test
