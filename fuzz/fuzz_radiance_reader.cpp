// Whole files, as the viewer reads a picture whose name ends in .hdr or .pic: decoded whole,
// and row by row as the viewer uploads them, in whichever order the file's scanlines run.
#include "radiance_reader.h"
#include "reader_harness.h"

namespace {

bool readRadianceRowsOf(void* reader, unsigned char** rows, int count)
{
    return readRadianceRows(static_cast<RadianceReader*>(reader), rows, count);
}

// The viewer's own route: rows strip by strip, top or bottom row first as the file gives them;
// where the scanlines are columns, all rows in one call, top row first.
ReadResult readRadianceAsTheViewerDoes(const char* path, TexData* out, int maxSide,
                                       Failure* failure)
{
    RadianceReader* reader = nullptr;
    if (openRadiance(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeRadiance(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const RadianceOrder order = radianceOrder(reader);
    const bool read = order == RadianceOrder::whole
                          ? readWholePicture(readRadianceRowsOf, reader, true, out, failure)
                          : readInStrips(readRadianceRowsOf, reader,
                                         order == RadianceOrder::topFirst, out, failure);
    closeRadiance(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readRadianceFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openRadiance, readRadiancePicture, closeRadiance, path, out, maxSide,
                           failure);
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readRadianceFromFileWithin, keepDisplayablePicture, readRadianceAsTheViewerDoes,
                 data, size, hdrFuzzMaxSide);
    return 0;
}
