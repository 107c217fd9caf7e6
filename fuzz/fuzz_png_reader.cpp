// Whole files, as the viewer reads a picture whose name ends in .png: decoded whole, and
// streamed row by row as the viewer does for the pictures it uploads in strips.
#include "reader_harness.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace {

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk to match its name and data. libpng rejects a critical
// chunk whose CRC is wrong before looking at it, so almost every mutation would otherwise stop
// there and the decoding behind it would never be reached.
void repairCrcs(uint8_t* data, size_t size)
{
    constexpr size_t signatureBytes = 8;
    for (size_t at = signatureBytes; at + 12 <= size;) {
        const size_t length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(4 + length));
        uint8_t* stored = data + at + 8 + length;
        for (int i = 0; i < 4; ++i)
            stored[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// One mutation in eight keeps whatever CRCs it made, so wrong ones are still tried.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 != 0)
        repairCrcs(data, size);
    return size;
}

namespace {

bool readPNGRowsOf(void* reader, unsigned char** rows, int count)
{
    return readPNGRows(static_cast<PNGReader*>(reader), rows, count);
}

// The viewer's own route: colour pictures that are not interlaced are decoded strip by strip.
ReadResult readPNGAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    PNGReader* reader = nullptr;
    if (openPNG(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closePNG(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const bool rowByRow =
        (out->format == GL_RGB || out->format == GL_RGBA) && !isPNGInterlaced(reader);
    const bool read = rowByRow ? readInStrips(readPNGRowsOf, reader, true, out, failure)
                               : readPNGPicture(reader, out);
    closePNG(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readPNGFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openPNG, readPNGPicture, closePNG, path, out, maxSide, failure);
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readPNGFromFileWithin, keepPicture, readPNGAsTheViewerDoes, data, size);
    return 0;
}
