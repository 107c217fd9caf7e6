#include "bare_radiance.h"

// Only the Radiance decoder is timed, so stb_image is built without the others.
#define STBI_ONLY_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace celorama_bench {

bool writeRadianceFile(const std::string& path, const HdrPicture& picture, std::string* error)
{
    if (stbi_write_hdr(path.c_str(), picture.width, picture.height, 3, picture.rgb.data()) == 0) {
        *error = path + ": stb_image_write could not write it";
        return false;
    }
    return true;
}

size_t decodeRadianceBare(const std::string& path)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    float* pixels = stbi_loadf(path.c_str(), &width, &height, &channels, 0);
    if (!pixels)
        return 0;
    stbi_image_free(pixels);
    return size_t(width) * height * channels * sizeof(float);
}

}  // namespace celorama_bench
