#include "picture.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void recordFailure(Failure* failure, FailureKind kind, const char* format, ...)
{
    if (failure->kind != FailureKind::none)
        return;
    failure->kind = kind;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(failure->text, sizeof failure->text, format, arguments);
    va_end(arguments);
}

void recordOutOfMemory(Failure* failure, int width, int height)
{
    recordFailure(failure, FailureKind::outOfMemory,
                  "celorama: Not enough memory for a %dx%d picture", width, height);
}

namespace {

// `bytes` as the viewer prints memory: in GiB to a tenth from 1 GiB up, else in whole MiB.
void printMemory(double bytes, char (&text)[32])
{
    const double mib = bytes / double(1 << 20);
    if (mib + 0.5 >= 1024)
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f MiB", mib);
}

}  // namespace

void recordBeyondMemory(Failure* failure, const char* path, ImageSize size, double needed,
                        double available)
{
    char need[32];
    char room[32];
    printMemory(needed, need);
    printMemory(available, room);
    recordFailure(failure, FailureKind::outOfMemory,
                  "celorama: \"%s\": a %dx%d picture needs %s of memory, and %s is available", path,
                  size.width, size.height, need, room);
}

void recordOutOfMemoryForHeader(Failure* failure, const char* path)
{
    recordFileFault(failure, FailureKind::outOfMemory, path,
                    "Not enough memory to read its header");
}

void recordFileError(Failure* failure, const char* path, int error)
{
    // As perror, which names no empty path.
    if (path[0] == '\0')
        recordFailure(failure, FailureKind::cannotOpen, "%s", std::strerror(error));
    else
        recordFailure(failure, FailureKind::cannotOpen, "%s: %s", path, std::strerror(error));
}

void recordFileFault(Failure* failure, FailureKind kind, const char* path, const char* what)
{
    recordFailure(failure, kind, "celorama: \"%s\": %s", path, what);
}

void recordNotThisFormat(Failure* failure, const char* path, const char* formatName)
{
    recordFailure(failure, FailureKind::notThisFormat, "celorama: \"%s\" is not a valid %s image!",
                  path, formatName);
}

void reportFailure(const Failure& failure)
{
    assert(failure.kind != FailureKind::none);
    std::fprintf(stderr, "%s\n", failure.text);
}

size_t readCounted(FILE* file, void* buffer, size_t count, std::atomic<long>* consumed)
{
    const size_t got = std::fread(buffer, 1, count, file);
    consumed->fetch_add(static_cast<long>(got), std::memory_order_relaxed);
    return got;
}

bool readWholePicture(RowReader readRows, void* reader, bool topFirst, TexData* layout,
                      Failure* failure)
{
    const size_t height = static_cast<size_t>(layout->height);
    const size_t rowBytes = static_cast<size_t>(layout->width) * layout->components;
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    auto** rows = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * height));
    if (!pixels || !rows) {
        std::free(rows);
        std::free(pixels);
        recordOutOfMemory(failure, layout->width, layout->height);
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
