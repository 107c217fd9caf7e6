#pragma once

// TGA files assembled byte by byte, so that tests (and fuzz seeds) can state every header field
// and every packet exactly, including ones no encoder would write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace celorama_test {

constexpr size_t tgaHeaderBytes = 18;

// Image types, by their numbers in the file.
enum TgaImageType : uint8_t {
    tgaColourMapped = 1,
    tgaTrueColour = 2,
    tgaGrey = 3,
    tgaColourMappedRle = 9,
    tgaTrueColourRle = 10,
    tgaGreyRle = 11,
};

// Image descriptor bits beside the alpha bit count (the low four bits).
enum TgaDescriptor : uint8_t {
    tgaRightToLeft = 0x10,
    tgaTopToBottom = 0x20,
};

// Every header field as stored; the ID length is taken from `id`. The three data parts are
// copied verbatim, so they may disagree with the header on purpose.
struct TgaSpec {
    uint8_t colourMapType = 0;
    uint8_t imageType = tgaTrueColour;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t pixelBits = 24;
    uint8_t descriptor = 0;  // alpha bit count | TgaDescriptor bits
    std::string id;
    std::vector<uint8_t> colourMap;
    std::vector<uint8_t> pixelData;  // stored pixels, or run-length packets
};

std::vector<uint8_t> tgaBytes(const TgaSpec& spec);

void appendLe16(std::vector<uint8_t>* bytes, unsigned value);

// A 15/16-bit stored value: five bits each of red, green and blue, and the attribute bit on top.
uint16_t tga16(unsigned red5, unsigned green5, unsigned blue5, bool top = false);

// One packet: `count` (1 to 128) copies of one stored pixel, or stored pixels as they are.
void appendRunPacket(std::vector<uint8_t>* bytes, int count, const std::vector<uint8_t>& pixel);
void appendRawPacket(std::vector<uint8_t>* bytes, const std::vector<uint8_t>& pixels,
                     int bytesPerPixel);

// Packs stored pixels into run and raw packets, letting packets run on across row ends as the
// original TGA format allows.
std::vector<uint8_t> runLengthEncode(const std::vector<uint8_t>& pixels, int bytesPerPixel);

}  // namespace celorama_test
