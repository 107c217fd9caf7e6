#include "tga_fixtures.h"

#include <algorithm>
#include <cstring>

namespace celorama_test {

void appendLe16(std::vector<uint8_t>* bytes, unsigned value)
{
    bytes->push_back(static_cast<uint8_t>(value & 0xff));
    bytes->push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

std::vector<uint8_t> tgaBytes(const TgaSpec& spec)
{
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(spec.id.size()));
    bytes.push_back(spec.colourMapType);
    bytes.push_back(spec.imageType);
    appendLe16(&bytes, spec.mapFirst);
    appendLe16(&bytes, spec.mapLength);
    bytes.push_back(spec.mapEntryBits);
    appendLe16(&bytes, spec.xOrigin);
    appendLe16(&bytes, spec.yOrigin);
    appendLe16(&bytes, spec.width);
    appendLe16(&bytes, spec.height);
    bytes.push_back(spec.pixelBits);
    bytes.push_back(spec.descriptor);
    bytes.insert(bytes.end(), spec.id.begin(), spec.id.end());
    bytes.insert(bytes.end(), spec.colourMap.begin(), spec.colourMap.end());
    bytes.insert(bytes.end(), spec.pixelData.begin(), spec.pixelData.end());
    return bytes;
}

uint16_t tga16(unsigned red5, unsigned green5, unsigned blue5, bool top)
{
    return static_cast<uint16_t>((top ? 0x8000u : 0u) | (red5 & 0x1f) << 10 | (green5 & 0x1f) << 5 |
                                 (blue5 & 0x1f));
}

void appendRunPacket(std::vector<uint8_t>* bytes, int count, const std::vector<uint8_t>& pixel)
{
    bytes->push_back(static_cast<uint8_t>(0x80 | (count - 1)));
    bytes->insert(bytes->end(), pixel.begin(), pixel.end());
}

void appendRawPacket(std::vector<uint8_t>* bytes, const std::vector<uint8_t>& pixels,
                     int bytesPerPixel)
{
    const size_t count = pixels.size() / static_cast<size_t>(bytesPerPixel);
    bytes->push_back(static_cast<uint8_t>(count - 1));
    bytes->insert(bytes->end(), pixels.begin(), pixels.end());
}

std::vector<uint8_t> runLengthEncode(const std::vector<uint8_t>& pixels, int bytesPerPixel)
{
    const size_t n = static_cast<size_t>(bytesPerPixel);
    const size_t count = pixels.size() / n;
    const auto same = [&](size_t a, size_t b) {
        return std::memcmp(&pixels[a * n], &pixels[b * n], n) == 0;
    };
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            ++run;
        if (run >= 2) {
            appendRunPacket(&bytes, static_cast<int>(run),
                            {pixels.begin() + static_cast<std::ptrdiff_t>(i * n),
                             pixels.begin() + static_cast<std::ptrdiff_t>((i + 1) * n)});
            i += run;
            continue;
        }
        // A raw packet ends where a run of two begins, or at 128 pixels.
        size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
            ++raw;
        appendRawPacket(&bytes,
                        {pixels.begin() + static_cast<std::ptrdiff_t>(i * n),
                         pixels.begin() + static_cast<std::ptrdiff_t>((i + raw) * n)},
                        bytesPerPixel);
        i += raw;
    }
    return bytes;
}

}  // namespace celorama_test
