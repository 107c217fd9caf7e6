#include "picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

bool readWholePicture(RowReader readRows, void* reader, bool topFirst, TexData* layout)
{
    const size_t height = static_cast<size_t>(layout->height);
    const size_t rowBytes = static_cast<size_t>(layout->width) * layout->components;
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    auto** rows = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * height));
    if (!pixels || !rows) {
        std::free(rows);
        std::free(pixels);
        reportOutOfMemory(layout->width, layout->height);
        return false;
    }
    // Bottom row first, as OpenGL expects t = 0 at the bottom of the picture.
    for (size_t i = 0; i < height; ++i)
        rows[i] = pixels + (topFirst ? height - 1 - i : i) * rowBytes;
    const bool read = readRows(reader, rows, layout->height);
    std::free(rows);
    if (!read) {
        std::free(pixels);
        return false;
    }
    layout->pixels = pixels;
    return true;
}

void reportOutOfMemory(int width, int height)
{
    std::fprintf(stderr, "celorama: Not enough memory for a %dx%d picture\n", width, height);
}

void swapRedAndBlue(TexData* image)
{
    if (image->format != GL_BGR && image->format != GL_BGRA)
        return;
    const size_t n = static_cast<size_t>(image->components);
    const size_t count = static_cast<size_t>(image->width) * image->height;
    for (unsigned char* p = image->pixels; p < image->pixels + count * n; p += n)
        std::swap(p[0], p[2]);
    image->format = image->format == GL_BGR ? GL_RGB : GL_RGBA;
}
