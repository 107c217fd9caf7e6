// Whole files, as the viewer reads a picture whose name ends in .exr: decoded whole, and
// streamed row by row as the viewer does for every OpenEXR picture.
#include "exr_reader.h"
#include "reader_harness.h"

namespace {

bool readEXRRowsOf(void* reader, unsigned char** rows, int count)
{
    return readEXRRows(static_cast<EXRReader*>(reader), rows, count);
}

// The viewer's own route: OpenEXR gives rows top row first, strip by strip, so that calls end
// inside a block of rows and chunks are read anew at every block.
ReadResult readEXRAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    EXRReader* reader = nullptr;
    if (openEXR(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeEXR(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const bool read = readInStrips(readEXRRowsOf, reader, true, out, failure);
    closeEXR(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readEXRFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openEXR, readEXRPicture, closeEXR, path, out, maxSide, failure);
}

}  // namespace

// OpenEXR copies its decompressor's buffer into the picture as it is where a block decodes short
// (a block of no bytes, a run-length block of too few runs) and says nothing: heap memory the
// library never wrote, whatever the previous input left there, so that the two routes would
// disagree for no fault of the reader's. Every allocation filled, all its pixels are the same
// garbage each time; an output pixel the reader itself leaves unwritten still shows, as 0xbebe
// is no displayable half.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=2147483647";
}

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readEXRFromFileWithin, keepDisplayablePicture, readEXRAsTheViewerDoes, data, size,
                 hdrFuzzMaxSide);
    return 0;
}
