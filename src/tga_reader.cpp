#include "tga_reader.h"

#include "format_names.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum : int { colorMapped = 1, trueColor = 2, grey = 3, runLengthFlag = 8 };

struct TGAHeader {
    int idLength;
    int colorMapType;
    int imageType;  // without the run-length flag
    bool runLength;
    int mapFirst;
    int mapLength;
    int mapEntryBits;
    int width;
    int height;
    int pixelBits;
    int alphaBits;
    bool rightToLeft;
    bool topToBottom;
};

int le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

bool parseHeader(const unsigned char* raw, TGAHeader* h)
{
    h->idLength = raw[0];
    h->colorMapType = raw[1];
    h->imageType = raw[2] & ~runLengthFlag;
    h->runLength = (raw[2] & runLengthFlag) != 0;
    h->mapFirst = le16(raw + 3);
    h->mapLength = le16(raw + 5);
    h->mapEntryBits = raw[7];
    h->width = le16(raw + 12);
    h->height = le16(raw + 14);
    h->pixelBits = raw[16];
    h->alphaBits = raw[17] & 0x0f;
    h->rightToLeft = (raw[17] & 0x10) != 0;
    h->topToBottom = (raw[17] & 0x20) != 0;

    const bool colorBits =
        h->pixelBits == 15 || h->pixelBits == 16 || h->pixelBits == 24 || h->pixelBits == 32;
    const bool mapBits = h->mapEntryBits == 15 || h->mapEntryBits == 16 || h->mapEntryBits == 24 ||
                         h->mapEntryBits == 32;
    if (raw[2] & ~(runLengthFlag | 3) || h->colorMapType > 1 || h->width == 0 || h->height == 0)
        return false;
    if (h->colorMapType == 1 && (!mapBits || h->mapLength == 0))
        return false;
    switch (h->imageType) {
    case colorMapped:
        return h->colorMapType == 1 && (h->pixelBits == 8 || h->pixelBits == 16);
    case trueColor:
        return colorBits;
    case grey:
        return h->pixelBits == 8 || h->pixelBits == 16;
    default:
        return false;
    }
}

// Buffered reading in large blocks; requests larger than the buffer go straight to the
// destination so that big pictures are not copied twice.
struct ByteSource {
    FILE* file;
    unsigned char* buffer;
    size_t capacity;
    size_t position;
    size_t end;
    std::atomic<long>* consumed;  // of the file
};

bool readBytes(ByteSource* src, unsigned char* dst, size_t count)
{
    const size_t buffered = std::min(count, src->end - src->position);
    std::memcpy(dst, src->buffer + src->position, buffered);
    src->position += buffered;
    dst += buffered;
    count -= buffered;
    if (count == 0)
        return true;
    if (count >= src->capacity)
        return readCounted(src->file, dst, count, src->consumed) == count;
    src->end = readCounted(src->file, src->buffer, src->capacity, src->consumed);
    src->position = std::min(count, src->end);
    std::memcpy(dst, src->buffer, src->position);
    return src->position == count;
}

bool skipBytes(ByteSource* src, size_t count)
{
    unsigned char scratch[256];
    while (count > 0) {
        const size_t step = std::min(count, sizeof scratch);
        if (!readBytes(src, scratch, step))
            return false;
        count -= step;
    }
    return true;
}

// How stored pixels become output pixels.
struct PixelFormat {
    int storedBytes;  // per pixel in the file
    int components;   // per pixel in the output
    int storedBits;
    bool alpha;  // whether the stored pixel's alpha (or attribute) bits are meant as alpha
    const unsigned char* palette;  // output pixels of the colour map, or null
    int paletteFirst;
    int paletteLength;
};

unsigned char expand5(int v)
{
    return static_cast<unsigned char>((v << 3) | (v >> 2));
}

// Converts one stored true-colour or grey value; colour maps are converted through this too.
void convertDirect(const unsigned char* s, unsigned char* d, int storedBits, bool alpha)
{
    switch (storedBits) {
    case 8:
        d[0] = s[0];
        break;
    case 15:
    case 16: {
        const int v = le16(s);
        d[0] = expand5(v & 0x1f);
        d[1] = expand5((v >> 5) & 0x1f);
        d[2] = expand5((v >> 10) & 0x1f);
        if (alpha)
            d[3] = (v & 0x8000) ? 255 : 0;
        break;
    }
    case 24:
        std::memcpy(d, s, 3);
        break;
    default:  // 32
        std::memcpy(d, s, 4);
        if (!alpha)
            d[3] = 255;
        break;
    }
}

// Converts `count` stored pixels; false when a colour-map index lies outside the map.
bool convertPixels(const PixelFormat& f, const unsigned char* s, unsigned char* d, size_t count)
{
    const size_t n = static_cast<size_t>(f.components);
    if (f.palette) {
        for (size_t i = 0; i < count; ++i, d += n) {
            const int index = (f.storedBytes == 1 ? s[i] : le16(s + 2 * i)) - f.paletteFirst;
            if (index < 0 || index >= f.paletteLength)
                return false;
            std::memcpy(d, f.palette + static_cast<size_t>(index) * n, n);
        }
    } else if (f.storedBits == 16 && f.components == 2) {  // grey with alpha
        for (size_t i = 0; i < count; ++i, s += 2, d += 2) {
            d[0] = s[0];
            d[1] = f.alpha ? s[1] : 255;
        }
    } else {
        for (size_t i = 0; i < count; ++i, s += f.storedBytes, d += n)
            convertDirect(s, d, f.storedBits, f.alpha);
    }
    return true;
}

bool storedAsOutput(const PixelFormat& f)
{
    return !f.palette && f.storedBytes == f.components && (f.alpha || f.components % 2 == 1);
}

void mirrorRow(unsigned char* row, int width, size_t n)
{
    unsigned char* left = row;
    unsigned char* right = row + (static_cast<size_t>(width) - 1) * n;
    for (; left < right; left += n, right -= n)
        std::swap_ranges(left, left + n, right);
}

// Output layout for the picture: BGR(A) colour, or grey with optional alpha.
void choosePixelFormat(const TGAHeader& h, PixelFormat* f, TexData* out)
{
    const int colorBits = h.imageType == colorMapped ? h.mapEntryBits : h.pixelBits;
    f->storedBits = h.pixelBits;
    f->storedBytes = (h.pixelBits + 7) / 8;
    f->alpha = h.alphaBits > 0 && (colorBits == 16 || colorBits == 32);
    if (h.imageType == grey) {
        f->alpha = h.pixelBits == 16 && h.alphaBits > 0;
        out->format = h.pixelBits == 16 ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
        out->components = h.pixelBits == 16 ? 2 : 1;
    } else {
        // 32-bit colour stays BGRA without alpha bits: its fourth byte is then made opaque.
        const bool fourBytes = f->alpha || colorBits == 32;
        out->format = fourBytes ? GL_BGRA : GL_BGR;
        out->components = fourBytes ? 4 : 3;
    }
    f->components = out->components;
}

// Reads the colour map (or skips it where the picture does not use it) into output pixels.
bool readColorMap(ByteSource* src, const TGAHeader& h, PixelFormat* f, unsigned char* palette)
{
    const size_t entryBytes = static_cast<size_t>(h.mapEntryBits + 7) / 8;
    if (h.colorMapType == 0)
        return true;
    if (h.imageType != colorMapped)
        return skipBytes(src, entryBytes * static_cast<size_t>(h.mapLength));
    unsigned char entry[4];
    for (int i = 0; i < h.mapLength; ++i) {
        if (!readBytes(src, entry, entryBytes))
            return false;
        convertDirect(entry, palette + static_cast<size_t>(i) * f->components, h.mapEntryBits,
                      f->alpha);
    }
    f->palette = palette;
    f->paletteFirst = h.mapFirst;
    f->paletteLength = h.mapLength;
    return true;
}

// TGA files have no signature to tell them by, so every file read as one that cannot be read
// gets the same line, which suggests the formats the viewer reads.
void recordUnreadableTGA(Failure* failure, FailureKind kind, const char* path)
{
    recordFailure(failure, kind, "celorama: Unable to load \"%s\" (try %s or %s format?)", path,
                  formatsButTheLast, lastFormat);
}

constexpr size_t blockBytes = size_t{1} << 20;
constexpr size_t paletteBytes = size_t{65536} * 4;
// One row of stored pixels, or a raw packet and its converted pixels.
constexpr size_t scratchBytes = size_t{65535} * 4;

}  // namespace

struct TGAReader {
    FILE* file;
    const char* path;     // not owned
    Failure* failure;     // not owned
    unsigned char* work;  // colour map, scratch and read buffer in one block
    ByteSource src;
    std::atomic<long> consumed;
    TGAHeader header;
    PixelFormat format;
    // Run-length packets run on across row ends, so the one a row ended inside is kept for the
    // next: its pixels still to be placed, and its value or its converted pixels.
    size_t unpacked;  // pixels of the picture no packet has claimed yet
    size_t packetLeft;
    bool packetRun;
    unsigned char runValue[4];
    const unsigned char* packetPixels;  // where a converted raw packet goes on
};

namespace {

unsigned char* scratchOf(const TGAReader* reader)
{
    return reader->work + paletteBytes;
}

bool startPacket(TGAReader* reader)
{
    const PixelFormat& f = reader->format;
    unsigned char packet = 0;
    if (!readBytes(&reader->src, &packet, 1))
        return false;
    const size_t count = (packet & 0x7f) + 1u;
    if (count > reader->unpacked)
        return false;
    reader->unpacked -= count;
    reader->packetLeft = count;
    reader->packetRun = (packet & 0x80) != 0;
    if (reader->packetRun) {
        unsigned char stored[4];
        return readBytes(&reader->src, stored, static_cast<size_t>(f.storedBytes)) &&
               convertPixels(f, stored, reader->runValue, 1);
    }
    // Raw packets of pixels stored as they are shown go straight from the read buffer to the
    // picture, as most packets of a photograph are raw.
    if (storedAsOutput(f))
        return true;
    unsigned char* scratch = scratchOf(reader);
    reader->packetPixels = scratch + 128 * 4;
    return readBytes(&reader->src, scratch, count * static_cast<size_t>(f.storedBytes)) &&
           convertPixels(f, scratch, scratch + 128 * 4, count);
}

bool decodeRunLengthRow(TGAReader* reader, unsigned char* row)
{
    const size_t n = static_cast<size_t>(reader->format.components);
    const size_t width = static_cast<size_t>(reader->header.width);
    for (size_t column = 0; column < width;) {
        if (reader->packetLeft == 0 && !startPacket(reader))
            return false;
        const size_t span = std::min(reader->packetLeft, width - column);
        unsigned char* out = row + column * n;
        if (reader->packetRun) {
            for (size_t i = 0; i < span; ++i)
                std::memcpy(out + i * n, reader->runValue, n);
        } else if (storedAsOutput(reader->format)) {
            if (!readBytes(&reader->src, out, span * n))
                return false;
        } else {
            std::memcpy(out, reader->packetPixels, span * n);
            reader->packetPixels += span * n;
        }
        reader->packetLeft -= span;
        column += span;
    }
    return true;
}

// How many of `rows` follow each other in memory, so that raw rows stored as they are shown
// are read in one request: a whole picture then goes from the file straight to its buffer.
int adjacentRows(unsigned char* const* rows, int count, size_t rowBytes)
{
    int adjacent = 1;
    while (adjacent < count && rows[adjacent] == rows[0] + rowBytes * adjacent)
        ++adjacent;
    return adjacent;
}

// Decodes up to `count` raw rows, as many as can be taken in one go; returns how many, or 0
// when the file fails.
int decodeRawRows(TGAReader* reader, unsigned char* const* rows, int count)
{
    const PixelFormat& f = reader->format;
    const size_t width = static_cast<size_t>(reader->header.width);
    if (storedAsOutput(f)) {
        const size_t rowBytes = width * static_cast<size_t>(f.components);
        const int adjacent = adjacentRows(rows, count, rowBytes);
        return readBytes(&reader->src, rows[0], rowBytes * adjacent) ? adjacent : 0;
    }
    unsigned char* scratch = scratchOf(reader);
    const bool read = readBytes(&reader->src, scratch, width * f.storedBytes) &&
                      convertPixels(f, scratch, rows[0], width);
    return read ? 1 : 0;
}

}  // namespace

ReadResult openTGA(const char* path, TexData* layout, Failure* failure, TGAReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordUnreadableTGA(failure, FailureKind::cannotOpen, path);
        return ReadResult::failed;
    }

    unsigned char raw[18];
    TGAHeader h{};
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || !parseHeader(raw, &h)) {
        recordUnreadableTGA(
            failure, std::ferror(file) ? FailureKind::cannotOpen : FailureKind::notThisFormat,
            path);
        std::fclose(file);
        return ReadResult::failed;
    }
    layout->width = h.width;
    layout->height = h.height;
    auto* opened = new (std::nothrow) TGAReader{};
    unsigned char* work =
        static_cast<unsigned char*>(std::malloc(blockBytes + paletteBytes + scratchBytes));
    if (!opened || !work) {
        recordOutOfMemory(failure, h.width, h.height);
        std::free(work);
        delete opened;
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->file = file;
    opened->path = path;
    opened->failure = failure;
    opened->work = work;
    opened->consumed.store(static_cast<long>(sizeof raw), std::memory_order_relaxed);
    opened->src = {file, work + paletteBytes + scratchBytes, blockBytes, 0, 0, &opened->consumed};
    opened->header = h;
    opened->unpacked = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
    choosePixelFormat(h, &opened->format, layout);
    if (!skipBytes(&opened->src, static_cast<size_t>(h.idLength)) ||
        !readColorMap(&opened->src, h, &opened->format, work)) {
        recordUnreadableTGA(failure, FailureKind::damaged, path);
        closeTGA(opened);
        return ReadResult::failed;
    }
    *reader = opened;
    return ReadResult::ok;
}

bool isTGATopFirst(const TGAReader* reader)
{
    return reader->header.topToBottom;
}

bool readTGARows(TGAReader* reader, unsigned char** rows, int count)
{
    const size_t n = static_cast<size_t>(reader->format.components);
    for (int i = 0; i < count;) {
        int decoded = 0;
        if (reader->header.runLength)
            decoded = decodeRunLengthRow(reader, rows[i]) ? 1 : 0;
        else
            decoded = decodeRawRows(reader, rows + i, count - i);
        if (decoded == 0) {
            recordUnreadableTGA(reader->failure, FailureKind::damaged, reader->path);
            return false;
        }
        if (reader->header.rightToLeft) {
            for (int k = i; k < i + decoded; ++k)
                mirrorRow(rows[k], reader->header.width, n);
        }
        i += decoded;
    }
    return true;
}

namespace {

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readTGARows(static_cast<TGAReader*>(reader), rows, count);
}

}  // namespace

bool readTGAPicture(TGAReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, isTGATopFirst(reader), layout, reader->failure);
}

long bytesReadTGA(const TGAReader* reader)
{
    return reader->consumed.load(std::memory_order_relaxed);
}

void closeTGA(TGAReader* reader)
{
    std::fclose(reader->file);
    std::free(reader->work);
    delete reader;
}

ReadResult readTGAFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openTGA, readTGAPicture, closeTGA, path, out, failure);
}

int nextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

namespace {

// Where each output sample of a side takes its two neighbours from, and the weight (of 256)
// of the second; sample centres are aligned so the picture is not shifted.
struct Tap {
    int first;
    int second;
    int weight;
};

void makeTaps(int from, int to, Tap* taps)
{
    for (int i = 0; i < to; ++i) {
        const double u = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
        const int first = static_cast<int>(u);
        taps[i] = {first, std::min(first + 1, from - 1),
                   static_cast<int>((u - first) * 256.0 + 0.5)};
    }
}

// One source row resampled across, in 1/256 steps, so the vertical pass rounds only once.
void resampleRow(const unsigned char* src, int n, const Tap* taps, int width, uint16_t* out)
{
    for (int x = 0; x < width; ++x) {
        const unsigned char* a = src + taps[x].first * n;
        const unsigned char* b = src + taps[x].second * n;
        const int w = taps[x].weight;
        for (int c = 0; c < n; ++c)
            *out++ = static_cast<uint16_t>(a[c] * (256 - w) + b[c] * w);
    }
}

}  // namespace

namespace {

// A picture's rectangle of `from` texels scaled to `to`, from rows `srcRowBytes` apart into
// rows `dstRowBytes` apart; `taps` holds to.width + to.height taps, `rows` two resampled rows.
void enlargeRect(const unsigned char* src, size_t srcRowBytes, ImageSize from, int n,
                 unsigned char* dst, size_t dstRowBytes, ImageSize to, Tap* taps, uint16_t* rows)
{
    const size_t rowSamples = static_cast<size_t>(to.width) * n;
    Tap* across = taps;
    Tap* down = taps + to.width;
    makeTaps(from.width, to.width, across);
    makeTaps(from.height, to.height, down);

    // Two resampled source rows are kept; enlarging moves through them in order.
    uint16_t* upper = rows;
    uint16_t* lower = rows + rowSamples;
    int upperRow = -1;
    int lowerRow = -1;
    for (int y = 0; y < to.height; ++y) {
        const Tap& tap = down[y];
        if (tap.first == lowerRow) {
            std::swap(upper, lower);
            std::swap(upperRow, lowerRow);
        }
        if (tap.first != upperRow) {
            resampleRow(src + tap.first * srcRowBytes, n, across, to.width, upper);
            upperRow = tap.first;
        }
        unsigned char* out = dst + static_cast<size_t>(y) * dstRowBytes;
        if (tap.weight == 0) {
            for (size_t i = 0; i < rowSamples; ++i)
                out[i] = static_cast<unsigned char>((upper[i] + 128) >> 8);
            continue;
        }
        if (tap.second != lowerRow) {
            resampleRow(src + tap.second * srcRowBytes, n, across, to.width, lower);
            lowerRow = tap.second;
        }
        const uint32_t w = static_cast<uint32_t>(tap.weight);
        for (size_t i = 0; i < rowSamples; ++i)
            out[i] =
                static_cast<unsigned char>((upper[i] * (256 - w) + lower[i] * w + 32768) >> 16);
    }
}

}  // namespace

bool enlargeToPowerOfTwo(TexData* image, int columns, int rows)
{
    const ImageSize from{image->width / columns, image->height / rows};
    const ImageSize to{nextPowerOfTwo(from.width), nextPowerOfTwo(from.height)};
    if (to.width == from.width && to.height == from.height)
        return true;

    const int n = image->components;
    const size_t srcRowBytes = static_cast<size_t>(image->width) * n;
    const size_t dstRowBytes = static_cast<size_t>(to.width) * columns * n;
    const size_t tileSamples = static_cast<size_t>(to.width) * n;
    unsigned char* pixels =
        static_cast<unsigned char*>(std::malloc(dstRowBytes * to.height * rows));
    Tap* taps = static_cast<Tap*>(std::malloc(sizeof(Tap) * (to.width + to.height)));
    uint16_t* resampled = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * tileSamples * 2));
    if (!pixels || !taps || !resampled) {
        std::free(resampled);
        std::free(taps);
        std::free(pixels);
        return false;
    }
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            enlargeRect(image->pixels + row * from.height * srcRowBytes +
                            static_cast<size_t>(column) * from.width * n,
                        srcRowBytes, from, n,
                        pixels + row * to.height * dstRowBytes + column * tileSamples, dstRowBytes,
                        to, taps, resampled);

    std::free(resampled);
    std::free(taps);
    std::free(image->pixels);
    image->pixels = pixels;
    image->width = to.width * columns;
    image->height = to.height * rows;
    return true;
}
