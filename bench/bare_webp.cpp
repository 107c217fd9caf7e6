#include "bare_webp.h"

#include <webp/decode.h>

#include <cstdio>
#include <vector>

namespace celorama_bench {

size_t decodeWebPBare(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    std::vector<uint8_t> data;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        std::rewind(file);
        if (size > 0) {
            data.resize(static_cast<size_t>(size));
            data.resize(std::fread(data.data(), 1, data.size(), file));
        }
    }
    std::fclose(file);
    int width = 0;
    int height = 0;
    uint8_t* pixels = WebPDecodeRGB(data.data(), data.size(), &width, &height);
    if (!pixels)
        return 0;
    WebPFree(pixels);
    return static_cast<size_t>(width) * height * 3;
}

}  // namespace celorama_bench
