#pragma once

#include <ctime>
#include <string>
#include <vector>

// A frame as read from the screen: 8-bit red, green and blue, rows packed with no padding, the
// bottom row first, as OpenGL reads them.
struct ViewPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // 3 * width * height bytes
};

// The name a view of the picture at `picturePath` saved at local `time` takes, on its `attempt`th
// try from 1: the picture's file name without its suffix, the date and the second,
// "pano-20261219-154501.png", and from the second try on "-2", "-3"... before ".png".
std::string savedViewName(const std::string& picturePath, const std::tm& time, int attempt);

// Writes `pixels` as an RGB PNG file in the current working folder under the first
// savedViewName for `now` that no file has taken, never overwriting one, and names it on
// stdout. False once stderr says why it could not, no partial file left behind.
bool saveView(const ViewPixels& pixels, const std::string& picturePath, std::time_t now);
