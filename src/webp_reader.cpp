#include "webp_reader.h"

#include <sys/stat.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The file is read this much at a time, so that rows follow the bytes as they arrive.
constexpr size_t blockBytes = size_t{128} << 10;

// The RIFF header: "RIFF", the size of what follows, "WEBP".
constexpr size_t riffHeaderBytes = 12;
constexpr size_t chunkHeaderBytes = 8;

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bytes that grow as they are read, in malloc'd memory so that running out is an answer, not an
// exception.
struct Bytes {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

// Room for `more` bytes after `bytes->size`, growing by doubling up to `limit`; false when memory
// runs out.
bool reserve(Bytes* bytes, size_t more, size_t limit)
{
    if (bytes->size + more <= bytes->capacity)
        return true;
    const size_t wanted = std::max(bytes->capacity * 2, bytes->size + more);
    const size_t capacity = std::max(std::min(wanted, limit), bytes->size + more);
    auto* grown = static_cast<uint8_t*>(std::realloc(bytes->data, capacity));
    if (!grown)
        return false;
    bytes->data = grown;
    bytes->capacity = capacity;
    return true;
}

// Follows the RIFF chunks through the bytes as they are read, collecting the first XMP chunk's
// payload on the way: in most files it follows the picture, so it is found while the file is read
// to its end rather than by a second pass.
struct ChunkWalk {
    uint64_t next = riffHeaderBytes;  // where the next chunk's header starts
    uint8_t header[chunkHeaderBytes] = {};
    size_t headerBytes = 0;
    bool xmpFound = false;
    bool xmpDone = false;
    uint64_t xmpStart = 0;
    uint64_t xmpEnd = 0;
    Bytes xmp;
};

// Walks `count` bytes that lie at `offset` in the file; false when memory for the XMP packet runs
// out.
bool walkChunks(ChunkWalk* walk, const uint8_t* bytes, size_t count, uint64_t offset)
{
    uint64_t at = offset;
    const uint64_t end = offset + count;
    while (at < end) {
        if (walk->xmpFound && !walk->xmpDone && at >= walk->xmpStart) {
            const size_t take = static_cast<size_t>(std::min(end, walk->xmpEnd) - at);
            if (!reserve(&walk->xmp, take, static_cast<size_t>(walk->xmpEnd - walk->xmpStart)))
                return false;
            std::memcpy(walk->xmp.data + walk->xmp.size, bytes + (at - offset), take);
            walk->xmp.size += take;
            at += take;
            walk->xmpDone = at == walk->xmpEnd;
            continue;
        }
        if (at < walk->next) {
            uint64_t to = std::min(end, walk->next);
            if (walk->xmpFound && !walk->xmpDone && walk->xmpStart > at)
                to = std::min(to, walk->xmpStart);
            at = to;
            continue;
        }
        walk->header[walk->headerBytes++] = bytes[at - offset];
        ++at;
        if (walk->headerBytes < chunkHeaderBytes)
            continue;
        const uint32_t size = littleEndian32(walk->header + 4);
        if (!walk->xmpFound && std::memcmp(walk->header, "XMP ", 4) == 0) {
            walk->xmpFound = true;
            walk->xmpStart = walk->next + chunkHeaderBytes;
            walk->xmpEnd = walk->xmpStart + size;
            walk->xmpDone = size == 0;
        }
        // Payloads are padded to an even size.
        walk->next += chunkHeaderBytes + size + (size & 1);
        walk->headerBytes = 0;
    }
    return true;
}

}  // namespace

struct WebPReader {
    FILE* file;
    const char* path;  // not owned
    Failure* failure;  // not owned
    int width;
    int height;
    bool hasAlpha;
    bool animated;
    bool lossy;
    bool widened;
    // The file as far as it has been read, up to the end its RIFF header gives: libwebp decodes
    // from it in place, and an animation from all of it.
    Bytes data;
    uint64_t riffEnd;
    long fileBytes;  // as the system gave its size on opening, 0 where it gives none
    bool fileEnded;  // a read came back short: the file ends, or could not be read
    std::atomic<long> consumed;
    ChunkWalk chunks;
    // The picture's decoded rows and how many of them are final; libwebp decodes into the whole
    // picture, an animation's first frame comes whole. `top` is the picture's top row and
    // `rowStep` leads from a row to the one below it: a still picture is decoded bottom row
    // first, as the texture holds it, so that its rows can be lent as they are.
    bool started;
    WebPIDecoder* decoder;
    uint8_t* output;
    WebPAnimDecoder* animation;
    uint8_t* top;
    ptrdiff_t rowStep;
    bool bottomFirst;  // an animation's canvas turned over, for lending
    size_t sourcePixelBytes;
    int rowsDecoded;
    int rowsGiven;
    bool decoded;
};

namespace {

void recordFault(const WebPReader* reader, const char* what)
{
    recordFileFault(reader->failure, FailureKind::damaged, reader->path, what);
}

// Reads the file's next block up to its RIFF end into `reader->data`, walking its chunks; false
// when nothing more comes (the reason recorded where the file could not be read) or memory runs
// out (recorded).
bool readBlock(WebPReader* reader)
{
    const uint64_t size = reader->data.size;
    const uint64_t left = reader->riffEnd > size ? reader->riffEnd - size : 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, blockBytes));
    if (want == 0 || reader->fileEnded)
        return false;
    if (!reserve(&reader->data, want, static_cast<size_t>(reader->riffEnd))) {
        recordOutOfMemoryForHeader(reader->failure, reader->path);
        return false;
    }
    const uint64_t offset = reader->data.size;
    const size_t got =
        readCounted(reader->file, reader->data.data + offset, want, &reader->consumed);
    reader->data.size += got;
    if (got < want) {
        reader->fileEnded = true;
        if (std::ferror(reader->file))
            recordFileFault(reader->failure, FailureKind::cannotOpen, reader->path,
                            std::strerror(errno));
    }
    if (!walkChunks(&reader->chunks, reader->data.data + offset, got, offset)) {
        recordOutOfMemoryForHeader(reader->failure, reader->path);
        return false;
    }
    return got > 0;
}

// Records why libwebp stopped, in the part of the file named by `where`.
void recordStatus(const WebPReader* reader, VP8StatusCode status, const char* where)
{
    char what[64];
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        recordOutOfMemory(reader->failure, reader->width, reader->height);
        return;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        recordFault(reader, "It uses a WebP feature libwebp cannot decode");
        return;
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
        std::snprintf(what, sizeof what, "The file ends in its %s", where);
        break;
    default:
        std::snprintf(what, sizeof what, "Its %s is damaged", where);
        break;
    }
    recordFault(reader, what);
}

// Reads up to the picture's size and layout; false when recorded.
bool readFeatures(WebPReader* reader, TexData* layout)
{
    WebPBitstreamFeatures features{};
    for (;;) {
        const VP8StatusCode status =
            WebPGetFeatures(reader->data.data, reader->data.size, &features);
        if (status == VP8_STATUS_OK)
            break;
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || !readBlock(reader)) {
            recordStatus(reader, status, "header");
            return false;
        }
    }
    // libwebp holds a still picture to its bitstream's 16383, but an animation's canvas only to
    // 2^32 pixels.
    if (features.width > webpLargestSide || features.height > webpLargestSide) {
        char what[96];
        std::snprintf(what, sizeof what,
                      "Its canvas of %dx%d is larger than WebP allows (%d a side)", features.width,
                      features.height, webpLargestSide);
        recordFault(reader, what);
        return false;
    }
    reader->width = features.width;
    reader->height = features.height;
    reader->hasAlpha = features.has_alpha != 0;
    reader->animated = features.has_animation != 0;
    reader->lossy = features.format == 1;
    layout->width = features.width;
    layout->height = features.height;
    layout->format = reader->hasAlpha ? GL_RGBA : GL_RGB;
    layout->components = reader->hasAlpha ? 4 : 3;
    return true;
}

// An animation's first frame on its canvas, from the whole file.
bool decodeFirstFrame(WebPReader* reader)
{
    while (reader->data.size < reader->riffEnd) {
        if (!readBlock(reader)) {
            recordStatus(reader, VP8_STATUS_NOT_ENOUGH_DATA, "animation");
            return false;
        }
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        recordStatus(reader, VP8_STATUS_INVALID_PARAM, "animation");
        return false;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole{reader->data.data, reader->data.size};
    reader->animation = WebPAnimDecoderNew(&whole, &options);
    WebPAnimInfo info{};
    if (!reader->animation || !WebPAnimDecoderGetInfo(reader->animation, &info) ||
        info.canvas_width != uint32_t(reader->width) ||
        info.canvas_height != uint32_t(reader->height)) {
        recordStatus(reader, VP8_STATUS_BITSTREAM_ERROR, "animation");
        return false;
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(reader->animation, &frame, &timestamp)) {
        recordStatus(reader, VP8_STATUS_BITSTREAM_ERROR, "first frame");
        return false;
    }
    reader->top = frame;
    reader->rowStep = static_cast<ptrdiff_t>(reader->width) * 4;
    reader->sourcePixelBytes = 4;
    reader->rowsDecoded = reader->height;
    reader->decoded = true;
    return true;
}

// Sets up the decoding of a still picture into a buffer of its own, four bytes a pixel where it
// has alpha or is widened, bottom row first: libwebp takes a negative stride from the last row.
bool startStill(WebPReader* reader)
{
    const bool fourBytes = reader->hasAlpha || reader->widened;
    reader->sourcePixelBytes = fourBytes ? 4 : 3;
    const size_t stride = size_t(reader->width) * reader->sourcePixelBytes;
    const size_t size = stride * size_t(reader->height);
    reader->output = static_cast<uint8_t*>(std::malloc(size));
    if (reader->output) {
        reader->top = reader->output + stride * size_t(reader->height - 1);
        reader->rowStep = -static_cast<ptrdiff_t>(stride);
        reader->bottomFirst = true;
        reader->decoder = WebPINewRGB(fourBytes ? MODE_RGBA : MODE_RGB, reader->top, size,
                                      -static_cast<int>(stride));
    }
    if (!reader->decoder) {
        recordOutOfMemory(reader->failure, reader->width, reader->height);
        return false;
    }
    return true;
}

// Gives the decoder the bytes read so far, reading more first unless it has not had them yet.
// WebPIUpdate decodes from the reader's own buffer, which grows by doubling: WebPIAppend would
// copy all the bytes it holds into a new buffer on every call, quadratic in the file's size.
bool decodeFurther(WebPReader* reader, bool readFirst)
{
    if (readFirst && !readBlock(reader)) {
        recordStatus(reader, VP8_STATUS_SUSPENDED, "picture data");
        return false;
    }
    const VP8StatusCode status = WebPIUpdate(reader->decoder, reader->data.data, reader->data.size);
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
        recordStatus(reader, status, "picture data");
        return false;
    }
    int lastRow = 0;
    if (WebPIDecGetRGB(reader->decoder, &lastRow, nullptr, nullptr, nullptr))
        reader->rowsDecoded = std::clamp(lastRow, 0, reader->height);
    reader->decoded = status == VP8_STATUS_OK;
    if (reader->decoded && reader->rowsDecoded < reader->height) {
        recordStatus(reader, VP8_STATUS_BITSTREAM_ERROR, "picture data");
        return false;
    }
    return true;
}

bool start(WebPReader* reader)
{
    reader->started = true;
    if (reader->animated)
        return decodeFirstFrame(reader);
    return startStill(reader) && decodeFurther(reader, false);
}

// Reads the chunks after the picture, where its XMP packet usually is, to the RIFF's end.
bool readToTheEnd(WebPReader* reader)
{
    while (reader->data.size < reader->riffEnd) {
        if (!readBlock(reader)) {
            recordFault(reader, "The file ends before the end its RIFF header gives");
            return false;
        }
    }
    return true;
}

// Lossless and animated pictures carry an alpha channel even where the file says it has none;
// libwebp's lossy output is opaque already.
bool needsOpaqueAlpha(const WebPReader* reader)
{
    return reader->widened && (reader->animated || !reader->lossy);
}

void makeOpaque(unsigned char* row, size_t width)
{
    for (size_t x = 0; x < width; ++x)
        row[4 * x + 3] = 255;
}

void copyRow(const WebPReader* reader, const uint8_t* source, unsigned char* target)
{
    const size_t width = size_t(reader->width);
    const size_t targetBytes = reader->hasAlpha || reader->widened ? 4 : 3;
    if (reader->sourcePixelBytes == targetBytes) {
        std::memcpy(target, source, width * targetBytes);
        if (needsOpaqueAlpha(reader))
            makeOpaque(target, width);
        return;
    }
    for (size_t x = 0; x < width; ++x)
        std::memcpy(target + 3 * x, source + 4 * x, 3);
}

// Decodes the picture up to `rows` rows from its top, starting the decoding first; false once
// why is recorded.
bool decodeRows(WebPReader* reader, int rows)
{
    if (!reader->started && !start(reader))
        return false;
    while (reader->rowsDecoded < rows) {
        if (!decodeFurther(reader, true))
            return false;
    }
    return true;
}

// Turns an animation's first frame, on a canvas of libwebp's that nothing draws on again,
// bottom row first in place, so that its rows can be lent as a still picture's are; false when
// memory for a row runs out (recorded).
bool turnOver(WebPReader* reader)
{
    const size_t rowBytes = size_t(reader->width) * 4;
    auto* row = static_cast<uint8_t*>(std::malloc(rowBytes));
    if (!row) {
        recordOutOfMemory(reader->failure, reader->width, reader->height);
        return false;
    }
    for (int y = 0; y < reader->height / 2; ++y) {
        uint8_t* upper = reader->top + reader->rowStep * y;
        uint8_t* lower = reader->top + reader->rowStep * (reader->height - 1 - y);
        std::memcpy(row, upper, rowBytes);
        std::memcpy(upper, lower, rowBytes);
        std::memcpy(lower, row, rowBytes);
    }
    std::free(row);
    reader->top += reader->rowStep * (reader->height - 1);
    reader->rowStep = -reader->rowStep;
    reader->bottomFirst = true;
    return true;
}

}  // namespace

ReadResult openWebP(const char* path, TexData* layout, Failure* failure, WebPReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    uint8_t head[riffHeaderBytes];
    const size_t headBytes = std::fread(head, 1, sizeof head, file);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (std::ferror(file)) {
        recordFileError(failure, path, errno);
        std::fclose(file);
        return ReadResult::failed;
    }
    if (headBytes < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WEBP", 4) != 0) {
        recordNotThisFormat(failure, path, "WebP");
        std::fclose(file);
        return ReadResult::failed;
    }
    auto* opened = new (std::nothrow) WebPReader{};
    if (!opened || !reserve(&opened->data, sizeof head, sizeof head)) {
        recordOutOfMemoryForHeader(failure, path);
        delete opened;
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->file = file;
    opened->path = path;
    opened->failure = failure;
    std::memcpy(opened->data.data, head, sizeof head);
    opened->data.size = sizeof head;
    opened->riffEnd = chunkHeaderBytes + uint64_t{littleEndian32(head + 4)};
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
        opened->fileBytes = static_cast<long>(status.st_size);
    opened->consumed.store(static_cast<long>(sizeof head), std::memory_order_relaxed);
    if (!readFeatures(opened, layout)) {
        *layout = TexData{};
        closeWebP(opened);
        return ReadResult::failed;
    }
    *reader = opened;
    return ReadResult::ok;
}

void widenWebPRows(WebPReader* reader)
{
    // Rows already given were given three bytes a pixel, as the caller took them.
    if (!reader->started)
        reader->widened = !reader->hasAlpha;
}

bool readWebPRows(WebPReader* reader, unsigned char** rows, int count)
{
    const int needed = reader->rowsGiven + count;
    if (!decodeRows(reader, needed))
        return false;
    for (int i = 0; i < count; ++i)
        copyRow(reader, reader->top + reader->rowStep * (reader->rowsGiven + i), rows[i]);
    reader->rowsGiven = needed;
    return reader->rowsGiven < reader->height || readToTheEnd(reader);
}

bool lendWebPRows(WebPReader* reader, int count, unsigned char** lowest, ptrdiff_t* stride)
{
    const int needed = reader->rowsGiven + count;
    if (!decodeRows(reader, needed) || (!reader->bottomFirst && !turnOver(reader)))
        return false;
    // The buffer runs bottom up, packed.
    *lowest = reader->top + reader->rowStep * (needed - 1);
    *stride = -reader->rowStep;
    if (needsOpaqueAlpha(reader)) {
        for (int i = 0; i < count; ++i)
            makeOpaque(*lowest + *stride * i, size_t(reader->width));
    }
    reader->rowsGiven = needed;
    return reader->rowsGiven < reader->height || readToTheEnd(reader);
}

namespace {

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readWebPRows(static_cast<WebPReader*>(reader), rows, count);
}

}  // namespace

bool readWebPPicture(WebPReader* reader, TexData* layout)
{
    if (reader->animated || reader->widened)
        return readWholePicture(readRowsOf, reader, true, layout, reader->failure);
    // A still picture is decoded bottom row first, as the picture is held, into a buffer of
    // the reader's, which becomes the picture's.
    if (!decodeRows(reader, reader->height) || !readToTheEnd(reader))
        return false;
    reader->rowsGiven = reader->height;
    layout->pixels = reader->output;
    reader->output = nullptr;
    return true;
}

long bytesReadWebP(const WebPReader* reader)
{
    return reader->consumed.load(std::memory_order_relaxed);
}

double decodingBytesWebP(const WebPReader* reader)
{
    const double picture = double(reader->width) * double(reader->height) * 4;
    // A RIFF size may claim more than the file holds, which is all that is ever read.
    const double file = double(std::min<uint64_t>(reader->riffEnd, uint64_t(reader->fileBytes)));
    return reader->animated ? 2 * picture + file : picture + file;
}

std::string_view xmpOfWebP(const WebPReader* reader)
{
    const ChunkWalk& chunks = reader->chunks;
    if (!chunks.xmpDone)
        return {};
    return {reinterpret_cast<const char*>(chunks.xmp.data), chunks.xmp.size};
}

void closeWebP(WebPReader* reader)
{
    if (reader->decoder)
        WebPIDelete(reader->decoder);
    if (reader->animation)
        WebPAnimDecoderDelete(reader->animation);
    std::free(reader->output);
    std::free(reader->data.data);
    std::free(reader->chunks.xmp.data);
    std::fclose(reader->file);
    delete reader;
}

ReadResult readWebPFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openWebP, readWebPPicture, closeWebP, path, out, failure);
}
