// Whole files, as the viewer reads a picture whose name ends in .webp: decoded whole, and
// streamed row by row as the viewer does for the pictures it uploads in strips.
#include "reader_harness.h"
#include "webp_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// libwebp decodes an animation's frames onto a canvas of its own, and keeps the previous canvas
// too: with the streamed picture and the kept one that makes four pictures at once. A side of
// 8192 keeps them within the fuzzers' 2 GiB; at 16384 a 190-byte file with a large canvas took
// more.
constexpr int webpFuzzMaxSide = 8192;

bool readWebPRowsOf(void* reader, unsigned char** rows, int count)
{
    return readWebPRows(static_cast<WebPReader*>(reader), rows, count);
}

bool lendWebPRowsOf(void* reader, int count, unsigned char** lowest, std::ptrdiff_t* stride)
{
    return lendWebPRows(static_cast<WebPReader*>(reader), count, lowest, stride);
}

// The viewer's own route: strip by strip, lent where the rows have four bytes a pixel (the
// viewer's are widened; a picture with alpha has them as the whole route does), and the XMP
// packet once the file is read.
ReadResult readWebPAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    WebPReader* reader = nullptr;
    if (openWebP(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeWebP(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const bool read = out->components == 4
                          ? lendInStrips(lendWebPRowsOf, reader, out, failure)
                          : readInStrips(readWebPRowsOf, reader, true, out, failure);
    // Every byte of the packet is read, so that a view past what the reader holds is caught.
    const std::string_view xmp = xmpOfWebP(reader);
    if (std::count(xmp.begin(), xmp.end(), '\0') > static_cast<std::ptrdiff_t>(xmp.size()))
        brokenPromise("the XMP packet holds more bytes than its size");
    closeWebP(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readWebPFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openWebP, readWebPPicture, closeWebP, path, out, maxSide, failure);
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readWebPFromFileWithin, keepPicture, readWebPAsTheViewerDoes, data, size,
                 webpFuzzMaxSide);
    return 0;
}
