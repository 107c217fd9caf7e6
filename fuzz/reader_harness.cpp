#include "reader_harness.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One file in memory for the whole run; the reader opens it afresh by name for each input.
int memoryFile()
{
    static const int fd = [] {
        const int created = memfd_create("fuzz-input", MFD_CLOEXEC);
        if (created < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return created;
    }();
    return fd;
}

void replaceContents(int fd, const uint8_t* data, size_t size)
{
    if (ftruncate(fd, 0) != 0) {
        std::perror("ftruncate");
        std::abort();
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            std::perror("pwrite");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

// Asks AddressSanitizer whether every byte the picture claims to hold lies in a live buffer, so
// that a buffer smaller than its size shows here rather than later in OpenGL. One question for
// the whole range, rather than a read of each byte: reading the largest pictures byte by byte,
// every comparison traced for coverage, took longer than the fuzzers' timeout.
void checkPixelBuffer(const TexData& picture)
{
    const size_t bytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) *
                         static_cast<size_t>(picture.components);
    if (void* outside = __asan_region_is_poisoned(picture.pixels, bytes)) {
        __asan_describe_address(outside);
        brokenPromise("a pixel buffer smaller than the picture it holds");
    }
}

// The picture the first route decoded, for the second to match.
struct Decoded {
    int32_t width;
    int32_t height;
    GLenum format;
    std::vector<unsigned char> pixels;
};
Decoded keptPicture;

}  // namespace

bool withinFuzzMemory(const TexData& layout, int maxSide, Failure* failure)
{
    if (layout.width <= maxSide && layout.height <= maxSide)
        return true;
    recordFailure(failure, FailureKind::outOfMemory, "beyond the fuzzers' memory");
    return false;
}

void brokenPromise(const char* promise)
{
    std::fprintf(stderr, "reader broke its promise: %s\n", promise);
    std::abort();
}

ReadResult readFromMemory(PictureReader reader, const uint8_t* data, size_t size, Failure* failure,
                          void (*onDecoded)(TexData* picture), int maxSide)
{
    const int fd = memoryFile();
    replaceContents(fd, data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    TexData picture;
    const ReadResult result = reader(path.c_str(), &picture, maxSide, failure);
    if ((result == ReadResult::failed) != (failure->kind != FailureKind::none))
        brokenPromise(result == ReadResult::failed ? "failed without recording why"
                                                   : "recorded a failure, yet did not fail");
    switch (result) {
    case ReadResult::ok:
        if (!picture.pixels)
            brokenPromise("ok with no pixels");
        if (picture.width < 1 || picture.height < 1 || picture.width > maxSide ||
            picture.height > maxSide)
            brokenPromise("ok with a side outside 1 to maxSide");
        if ((picture.components < 1 || picture.components > 4) &&
            !(isHighDynamicRange(picture) && picture.format == GL_RGBA))
            brokenPromise("ok with other than 1 to 4 bytes a pixel or RGBA half floats");
        checkPixelBuffer(picture);
        if (onDecoded) {
            onDecoded(&picture);
            checkPixelBuffer(picture);
        }
        std::free(picture.pixels);
        break;
    case ReadResult::failed:
        if (picture.pixels)
            brokenPromise("failed with a pixel buffer");
        break;
    }
    return result;
}

void readBothWays(PictureReader whole, void (*keep)(TexData* picture), PictureReader streamed,
                  const uint8_t* data, size_t size, int maxSide)
{
    forgetKeptPicture();
    Failure wholeFailure;
    Failure streamedFailure;
    const ReadResult wholeResult = readFromMemory(whole, data, size, &wholeFailure, keep, maxSide);
    const ReadResult streamedResult =
        readFromMemory(streamed, data, size, &streamedFailure, compareWithKeptPicture, maxSide);
    if (wholeResult != streamedResult)
        brokenPromise("the two routes disagree on whether the file can be shown");
    if (std::strcmp(wholeFailure.text, streamedFailure.text) != 0)
        brokenPromise("the two routes fail for different reasons");
}

void keepPicture(TexData* picture)
{
    const size_t bytes = static_cast<size_t>(picture->width) *
                         static_cast<size_t>(picture->height) *
                         static_cast<size_t>(picture->components);
    keptPicture = {picture->width, picture->height, picture->format,
                   std::vector<unsigned char>(picture->pixels, picture->pixels + bytes)};
}

void forgetKeptPicture()
{
    keptPicture = {};
}

void compareWithKeptPicture(TexData* picture)
{
    if (keptPicture.pixels.empty())
        brokenPromise("only the streaming route decoded the file");
    if (picture->width != keptPicture.width || picture->height != keptPicture.height ||
        picture->format != keptPicture.format ||
        std::memcmp(picture->pixels, keptPicture.pixels.data(), keptPicture.pixels.size()) != 0)
        brokenPromise("the streamed picture differs from the one decoded whole");
}

bool readInStrips(RowReader readRows, void* reader, bool topFirst, TexData* layout,
                  Failure* failure)
{
    const size_t rowBytes =
        static_cast<size_t>(layout->width) * static_cast<size_t>(layout->components);
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * layout->height));
    if (!pixels) {
        recordOutOfMemory(failure, layout->width, layout->height);
        return false;
    }
    std::vector<unsigned char*> rows;
    for (int done = 0, strip = 1; done < layout->height; done += strip, ++strip) {
        strip = std::min(strip, layout->height - done);
        rows.clear();
        for (int i = done; i < done + strip; ++i) {
            const int y = topFirst ? layout->height - 1 - i : i;
            rows.push_back(pixels + static_cast<size_t>(y) * rowBytes);
        }
        if (!readRows(reader, rows.data(), strip)) {
            std::free(pixels);
            return false;
        }
    }
    layout->pixels = pixels;
    return true;
}

bool lendInStrips(RowLender lendRows, void* reader, TexData* layout, Failure* failure)
{
    const size_t rowBytes = static_cast<size_t>(layout->width) * 4;
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * layout->height));
    if (!pixels) {
        recordOutOfMemory(failure, layout->width, layout->height);
        return false;
    }
    for (int done = 0, strip = 1; done < layout->height; done += strip, ++strip) {
        strip = std::min(strip, layout->height - done);
        unsigned char* lowest = nullptr;
        std::ptrdiff_t stride = 0;
        if (!lendRows(reader, strip, &lowest, &stride)) {
            std::free(pixels);
            return false;
        }
        const int bottom = layout->height - done - strip;
        for (int i = 0; i < strip; ++i)
            std::memcpy(pixels + static_cast<size_t>(bottom + i) * rowBytes, lowest + stride * i,
                        rowBytes);
    }
    layout->pixels = pixels;
    return true;
}

void keepDisplayablePicture(TexData* picture)
{
    const size_t halves =
        static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height) * 4;
    for (size_t i = 0; i < halves; ++i) {
        uint16_t half = 0;
        std::memcpy(&half, picture->pixels + 2 * i, sizeof half);
        if (i % 4 == 3 ? half != halfOne : displayableHalf(half) != half)
            brokenPromise("a half float pixel that cannot be shown as it is");
    }
    keepPicture(picture);
}
