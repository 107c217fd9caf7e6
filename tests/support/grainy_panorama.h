#pragma once

#include <cstdint>
#include <vector>

namespace celorama_test {

// A 2:1 panorama as a camera at a high sensitivity takes it: a sky from deep blue overhead to
// haze at the horizon, a line of hills, ground below, and grain in every sample. The grain
// keeps the decoding as slow as a real photograph's of this size; a smooth picture decodes
// several times faster and loads too soon to be caught halfway. No sample is dark enough to
// pass for the black shown where nothing of the picture is drawn yet.
class GrainyPanorama {
public:
    GrainyPanorama(int width, int height);

    // Row `y`, top row first, three bytes a pixel; the same row every time it is asked for.
    void row(int y, uint8_t* rgb) const;

private:
    int width_;
    int height_;
    std::vector<float> skyline_;  // for each column, where the hills meet the sky, 0 at the top
};

}  // namespace celorama_test
