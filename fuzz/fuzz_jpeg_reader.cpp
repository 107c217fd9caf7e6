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
    const ReadResult result = openJPEG(path, maxSide, out, failure, &reader);
    if (result != ReadResult::ok)
        return result;
    const bool read = readInStrips(readJPEGRowsOf, reader, true, out, failure);
    closeJPEG(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readJPEGFromFile, keepPicture, readJPEGAsTheViewerDoes, data, size);
    return 0;
}
