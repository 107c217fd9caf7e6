// Whole files, as the viewer reads a picture whose name ends in .jpg, .jpeg or .jpe: decoded
// whole, and streamed row by row as the viewer does for every JPEG, grey ones included.
#include "jpeg_reader.h"
#include "reader_harness.h"

namespace {

bool readJPEGRowsOf(void* reader, unsigned char** rows, int count)
{
    return readJPEGRows(static_cast<JPEGReader*>(reader), rows, count);
}

// The viewer's own route: libjpeg gives rows top row first, and every picture is decoded strip
// by strip, so that calls end inside an MCU row and a file is finished on the last row.
ReadResult readJPEGAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    JPEGReader* reader = nullptr;
    if (openJPEG(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeJPEG(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const bool read = readInStrips(readJPEGRowsOf, reader, true, out, failure);
    closeJPEG(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readJPEGFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openJPEG, readJPEGPicture, closeJPEG, path, out, maxSide, failure);
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readJPEGFromFileWithin, keepPicture, readJPEGAsTheViewerDoes, data, size);
    return 0;
}
