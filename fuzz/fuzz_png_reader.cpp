// Whole files, as the viewer reads a picture whose name ends in .png: decoded whole, and
// streamed row by row as the viewer does for the pictures it uploads in strips.
#include "reader_harness.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk to match its name and data. libpng rejects a critical
// chunk whose CRC is wrong before looking at it, so almost every mutation would otherwise stop
// there and the decoding behind it would never be reached.
void repairCrcs(uint8_t* data, size_t size)
{
    constexpr size_t signatureBytes = 8;
    for (size_t at = signatureBytes; at + 12 <= size;) {
        const size_t length = bigEndian32(data + at);
        if (length > size - at - 12)
            break;
        const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(4 + length));
        uint8_t* stored = data + at + 8 + length;
        for (int i = 0; i < 4; ++i)
            stored[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// One mutation in eight keeps whatever CRCs it made, so wrong ones are still tried.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 != 0)
        repairCrcs(data, size);
    return size;
}

namespace {

// Takes the rows of the pictures the viewer streams into its texture (RGB and RGBA, as its own
// sink does) and puts them together, bottom row first as readPNGFromFile gives a picture,
// checking that each row comes once, in order, after begin.
class PictureSink : public RowSink {
public:
    ~PictureSink() override
    {
        std::free(pixels_);
    }

    bool takes(const TexData& layout) override
    {
        return layout.format == GL_RGB || layout.format == GL_RGBA;
    }

    bool begin(const TexData& layout) override
    {
        if (began_)
            brokenPromise("begin called twice");
        began_ = true;
        height_ = layout.height;
        rowBytes_ = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.components);
        pixels_ = static_cast<unsigned char*>(std::malloc(rowBytes_ * height_));
        return pixels_ != nullptr;
    }

    unsigned char* row(int y) override
    {
        if (!began_ || y != rowsDone_)
            brokenPromise("a row asked for out of order");
        return pixels_ + static_cast<size_t>(height_ - 1 - y) * rowBytes_;
    }

    void rowDone(int y) override
    {
        if (y != rowsDone_)
            brokenPromise("a row done out of order");
        ++rowsDone_;
    }

    bool began() const
    {
        return began_;
    }

    // The whole picture, which the caller then owns.
    unsigned char* release()
    {
        if (rowsDone_ != height_)
            brokenPromise("ok before every row was decoded");
        unsigned char* pixels = pixels_;
        pixels_ = nullptr;
        return pixels;
    }

private:
    bool began_ = false;
    int height_ = 0;
    size_t rowBytes_ = 0;
    int rowsDone_ = 0;
    unsigned char* pixels_ = nullptr;
};

// The viewer's own route: rows streamed to a sink where it takes them.
ReadResult readPNGThroughSink(const char* path, TexData* out, int maxSide)
{
    PictureSink sink;
    const ReadResult result = readPNGRows(path, out, maxSide, &sink);
    if (result == ReadResult::ok && sink.began()) {
        if (out->pixels)
            brokenPromise("pixels left set for a picture the sink took");
        out->pixels = sink.release();
    }
    return result;
}

// The picture the whole-picture route decoded, for the streaming route to match.
struct Decoded {
    int32_t width;
    int32_t height;
    GLenum format;
    std::vector<unsigned char> pixels;
};
Decoded wholePicture;

void keepWholePicture(TexData* picture)
{
    const size_t bytes = static_cast<size_t>(picture->width) *
                         static_cast<size_t>(picture->height) *
                         static_cast<size_t>(picture->components);
    wholePicture = {picture->width, picture->height, picture->format,
                    std::vector<unsigned char>(picture->pixels, picture->pixels + bytes)};
}

void compareWithWholePicture(TexData* picture)
{
    if (wholePicture.pixels.empty())
        brokenPromise("only the streaming route decoded the file");
    if (picture->width != wholePicture.width || picture->height != wholePicture.height ||
        picture->format != wholePicture.format ||
        std::memcmp(picture->pixels, wholePicture.pixels.data(), wholePicture.pixels.size()) != 0)
        brokenPromise("the streamed picture differs from the one decoded whole");
}

}  // namespace

// Both routes must agree on every file: the same outcome and, when decoded, the same picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wholePicture = {};
    const ReadResult whole = readFromMemory(readPNGFromFile, data, size, keepWholePicture);
    const ReadResult streamed =
        readFromMemory(readPNGThroughSink, data, size, compareWithWholePicture);
    if (whole != streamed)
        brokenPromise("the two routes disagree on whether the file can be shown");
    return 0;
}
