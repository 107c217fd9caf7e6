// Whole files, as the viewer reads any picture not named .png: decoded whole, then enlarged to
// power-of-two sides and put in RGB order as an OpenGL 1.1 upload would need; and streamed row
// by row as the viewer does for the pictures it uploads in strips.
#include "reader_harness.h"
#include "tga_reader.h"

#include <cstdlib>

namespace {

void keepThenEnlargeAndSwap(TexData* picture)
{
    keepPicture(picture);
    if (enlargeToPowerOfTwo(picture))
        swapRedAndBlue(picture);
}

// The viewer's own route: colour pictures with power-of-two sides are decoded a row at a time
// in the file's order, as the viewer uploads them in strips; the rows are put together bottom
// row first, as readTGAFromFile gives a picture.
bool readRowByRow(TGAReader* reader, TexData* layout)
{
    const size_t rowBytes =
        static_cast<size_t>(layout->width) * static_cast<size_t>(layout->components);
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * layout->height));
    if (!pixels)
        return false;
    for (int i = 0; i < layout->height; ++i) {
        const int y = isTGATopFirst(reader) ? layout->height - 1 - i : i;
        unsigned char* row = pixels + static_cast<size_t>(y) * rowBytes;
        if (!readTGARows(reader, &row, 1)) {
            std::free(pixels);
            return false;
        }
    }
    layout->pixels = pixels;
    return true;
}

ReadResult readTGAAsTheViewerDoes(const char* path, TexData* out, int maxSide)
{
    TGAReader* reader = nullptr;
    const ReadResult result = openTGA(path, maxSide, out, &reader);
    if (result != ReadResult::ok)
        return result;
    const bool rowByRow = (out->format == GL_BGR || out->format == GL_BGRA) &&
                          nextPowerOfTwo(out->width) == out->width &&
                          nextPowerOfTwo(out->height) == out->height;
    const bool read = rowByRow ? readRowByRow(reader, out) : readTGAPicture(reader, out);
    closeTGA(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}

}  // namespace

// Both routes must agree on every file: the same outcome and, when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    forgetKeptPicture();
    const ReadResult whole = readFromMemory(readTGAFromFile, data, size, keepThenEnlargeAndSwap);
    const ReadResult streamed =
        readFromMemory(readTGAAsTheViewerDoes, data, size, compareWithKeptPicture);
    if (whole != streamed)
        brokenPromise("the two routes disagree on whether the file can be shown");
    return 0;
}
