// Whole files, as the viewer reads any picture not named .png: decoded whole, then enlarged to
// power-of-two sides (a cube face by face); and streamed row by row as the viewer does for the
// pictures it uploads in strips.
#include "env_cube.h"
#include "reader_harness.h"
#include "tga_reader.h"

namespace {

void keepThenEnlarge(TexData* picture)
{
    keepPicture(picture);
    const bool cubic = isCubicLayout(picture->width, picture->height);
    enlargeToPowerOfTwo(picture, cubic ? cubeColumns : 1, cubic ? cubeRows : 1);
}

bool readTGARowsOf(void* reader, unsigned char** rows, int count)
{
    return readTGARows(static_cast<TGAReader*>(reader), rows, count);
}

// The viewer's own route: colour pictures with power-of-two sides are decoded strip by strip,
// in the file's order.
ReadResult readTGAAsTheViewerDoes(const char* path, TexData* out, int maxSide, Failure* failure)
{
    TGAReader* reader = nullptr;
    if (openTGA(path, out, failure, &reader) != ReadResult::ok)
        return ReadResult::failed;
    if (!withinFuzzMemory(*out, maxSide, failure)) {
        closeTGA(reader);
        *out = TexData{};
        return ReadResult::failed;
    }
    const bool rowByRow = (out->format == GL_BGR || out->format == GL_BGRA) &&
                          nextPowerOfTwo(out->width) == out->width &&
                          nextPowerOfTwo(out->height) == out->height;
    const bool read = rowByRow
                          ? readInStrips(readTGARowsOf, reader, isTGATopFirst(reader), out, failure)
                          : readTGAPicture(reader, out);
    closeTGA(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

// The whole-file route, with the fuzzers' memory check.
ReadResult readTGAFromFileWithin(const char* path, TexData* out, int maxSide, Failure* failure)
{
    return readWholeWithin(openTGA, readTGAPicture, closeTGA, path, out, maxSide, failure);
}

}  // namespace

// Both routes must agree on every file: the same outcome, the same reason for a failure and,
// when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readBothWays(readTGAFromFileWithin, keepThenEnlarge, readTGAAsTheViewerDoes, data, size);
    return 0;
}
