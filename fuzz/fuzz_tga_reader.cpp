// Whole files, as the viewer reads any picture not named .png: decoded, then enlarged to
// power-of-two sides and put in RGB order as an OpenGL 1.1 upload would need.
#include "reader_harness.h"
#include "tga_reader.h"

#include <cstdlib>

namespace {

void enlargeAndSwap(TexData* picture)
{
    if (enlargeToPowerOfTwo(picture))
        swapRedAndBlue(picture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readFromMemory(readTGAFromFile, data, size, enlargeAndSwap);
    return 0;
}
