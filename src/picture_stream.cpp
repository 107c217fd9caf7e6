#include "picture_stream.h"

#include "env_cube.h"
#include "memory_need.h"
#include "photo_sphere.h"
#include "picture_formats.h"
#include "preview.h"
#include "system_memory.h"
#include "tga_reader.h"
#include "xmp.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A picture larger than this is previewed at the first of its smaller levels within it while it
// loads: about the screen's size, and a 32nd of a 16K picture's bytes, which the decoding thread
// averages as it goes and the drawing thread uploads in moments.
constexpr int previewSide = 2048;

// How long a stop waits for the decoding thread to end: long enough for it to finish the strip
// it is on (a 16K PNG's takes 8 ms), short enough that quitting stays prompt when its file has
// stopped answering, since freeing a large picture's memory already takes a tenth of a second.
constexpr auto threadEndWait = std::chrono::milliseconds(20);

}  // namespace

struct PictureStream {
    ~PictureStream()
    {
        // Only a stream nobody stopped gets here with its thread still joinable, on the thread
        // itself as it lets go of the stream, or after it has let go.
        if (worker.joinable())
            worker.detach();
        for (const Strip& strip : ready)
            std::free(strip.pixels);
        for (unsigned char* room : spare)
            std::free(room);
    }

    // A copy: a stopped stream's thread may still be in its reader, which names the file.
    std::string path;
    std::mutex mutex;
    std::condition_variable changed;     // wakes the decoding thread
    std::condition_variable handedOver;  // wakes a caller waiting for a strip or the end
    StreamState state = StreamState::opening;
    // Why the stream failed: written by the decoding thread alone, before it sets the `failed`
    // state under the lock, and read by others only under the lock once it is set.
    Failure failure;
    StreamLayout layout{};
    bool stopped = false;
    std::deque<Strip> ready;
    std::vector<unsigned char*> spare;
    // Strips lent from the reader's own picture rather than the pool's: handed over and not yet
    // given back, which the reader, whose buffer they are in, is kept open for.
    bool lending = false;
    int lentOut = 0;
    size_t made = 0;
    size_t maxStrips = 0;
    std::atomic<int> rowsDecoded{0};
    // The preview, the decoding thread's to write until it is stopped, and its rows made and not
    // yet taken: each row is written before it is listed, under the lock, and never again.
    Preview preview{};
    std::vector<PreviewRow> previewRows;
    bool previewStopped = false;
    std::thread worker;
    bool workerEnded = false;
    // For pictures whose rows come only at the end (interlaced, progressive), progress is how
    // far into the file the reader is: the open reader, and the file's size where it has one.
    const PictureFormat* format = nullptr;
    const void* reader = nullptr;
    long fileBytes = 0;
    double textureBudget = HUGE_VAL;
};

namespace {

// Whole four-byte copies, the last pixel apart so that no copy reads past the row: byte by
// byte, the stores into a strip the drawing thread has just read back cost more than decoding
// a PNG row.
void widenToFourBytes(const unsigned char* three, unsigned char* four, int width)
{
    for (int x = 0; x + 1 < width; ++x, three += 3, four += 4) {
        std::memcpy(four, three, 4);
        four[3] = 255;
    }
    if (width > 0) {
        std::memcpy(four, three, 3);
        four[3] = 255;
    }
}

// Refuses the picture where its textures would not fit in the memory the system has, so that
// it is refused at once, before any memory is taken for it, rather than once memory runs out
// after seconds of decoding; where the system does not say, it is decoded. False when it is
// refused (recorded as the stream's failure), or the stream was stopped meanwhile.
bool startDecoding(PictureStream* stream)
{
    const StreamLayout& layout = stream->layout;
    double available = 0;
    const bool fits = !availableMemory(&available) || fitsInMemory(layout, available);
    if (!fits)
        recordBeyondMemory(&stream->failure, stream->path.c_str(), layout.stored,
                           textureBytes(layout), available);
    std::lock_guard<std::mutex> lock(stream->mutex);
    if (stream->stopped || !fits || textureBytes(layout) > stream->textureBudget)
        return false;
    stream->state = StreamState::decoding;
    stream->handedOver.notify_all();
    return true;
}

// A strip's room, spare or new; null once the stream is stopped, or when memory runs out
// (recorded as the stream's failure).
unsigned char* stripRoom(PictureStream* stream, size_t bytes)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->changed.wait(lock, [&] {
        return stream->stopped || !stream->spare.empty() || stream->made < stream->maxStrips;
    });
    if (stream->stopped)
        return nullptr;
    if (!stream->spare.empty()) {
        unsigned char* room = stream->spare.back();
        stream->spare.pop_back();
        return room;
    }
    ++stream->made;
    auto* room = static_cast<unsigned char*>(std::malloc(bytes));
    if (!room)
        recordOutOfMemory(&stream->failure, stream->layout.texture.width,
                          stream->layout.texture.height);
    return room;
}

// Hands over a strip with the preview rows it completed; false once the preview is stopped.
bool handOver(PictureStream* stream, const Strip& strip, std::vector<PreviewRow>* previewRows)
{
    bool previewing = false;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->ready.push_back(strip);
        if (stream->lending)
            ++stream->lentOut;
        previewing = !stream->previewStopped;
        if (previewing)
            stream->previewRows.insert(stream->previewRows.end(), previewRows->begin(),
                                       previewRows->end());
    }
    previewRows->clear();
    stream->handedOver.notify_all();
    return previewing;
}

// Whether strips given back are kept for more decoding: not once it has ended.
bool keepsStrips(const PictureStream& stream)
{
    return stream.layout.inStrips &&
           (stream.state == StreamState::opening || stream.state == StreamState::decoding);
}

// The room for strips goes back to the system as decoding ends: the picture is shown for far
// longer than it loads.
void endWith(PictureStream* stream, StreamState state)
{
    std::vector<unsigned char*> spare;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->state = state;
        spare.swap(stream->spare);
    }
    stream->handedOver.notify_all();
    for (unsigned char* room : spare)
        std::free(room);
}

bool isStopped(PictureStream* stream)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    return stream->stopped;
}

// Decodes a strip's `count` rows into pool room of `stripBytes`, bottom row first; false when
// the file fails (recorded), memory runs out (recorded) or the stream was stopped. Three-byte
// rows are decoded into `row` and widened.
bool copyStrip(PictureStream* stream, const PictureFormat& format, void* reader, int count,
               size_t stripBytes, std::vector<unsigned char>* row, unsigned char** strip)
{
    const StreamLayout& layout = stream->layout;
    const bool topFirst = format.order(reader) == RowOrder::topFirst;
    const size_t stripRowBytes = size_t(layout.texture.width) * layout.stripComponents;
    *strip = stripRoom(stream, stripBytes);
    if (!*strip)
        return false;
    for (int i = 0; i < count; ++i) {
        unsigned char* target =
            *strip + stripRowBytes * static_cast<size_t>(topFirst ? count - 1 - i : i);
        unsigned char* decoded = row->empty() ? target : row->data();
        if (!format.readRows(reader, &decoded, 1)) {
            giveBackStrip(stream, {0, 0, *strip, 0});
            return false;
        }
        if (!row->empty())
            widenToFourBytes(row->data(), target, layout.texture.width);
    }
    return true;
}

// A strip's `count` rows as the reader lends them, once fewer strips are out than the pool
// holds: the rows given back release their pages, so decoding no further ahead than the pool
// would keeps the reader's picture and the textures from being held at once, as the pool does.
// False when the file fails (recorded) or the stream was stopped.
bool lendStrip(PictureStream* stream, const PictureFormat& format, void* reader, int count,
               unsigned char** strip, ptrdiff_t* stride)
{
    {
        std::unique_lock<std::mutex> lock(stream->mutex);
        stream->changed.wait(
            lock, [&] { return stream->stopped || size_t(stream->lentOut) < stream->maxStrips; });
        if (stream->stopped)
            return false;
    }
    return format.lendRows(reader, count, strip, stride);
}

// Decodes the rows strip by strip, bottom row first within each, as texture rows run bottom
// up; three-byte pixels are widened to four on the way (see the texture's upload). Where the
// reader decodes into a picture of its own, strips are lent from it rather than copied into the
// pool. False when the file fails, or the stream was stopped.
bool decodeInStrips(PictureStream* stream, const PictureFormat& format, void* reader)
{
    const StreamLayout& layout = stream->layout;
    const TexData& texture = layout.texture;
    const bool topFirst = format.order(reader) == RowOrder::topFirst;
    const size_t stripRowBytes = size_t(texture.width) * layout.stripComponents;
    const size_t rowBytes = size_t(texture.width) * texture.components;
    const StripPool pool = stripPoolFor(stripRowBytes, texture.height);
    const int rowsPerStrip = pool.rowsPerStrip;
    // Three-byte rows are decoded into `row` and widened, unless the reader widens them itself.
    const bool widened = texture.components == 3 && format.widenRows;
    if (widened)
        format.widenRows(reader);
    const bool lends = format.lendRows && (texture.components == 4 || widened);
    std::vector<unsigned char> row(texture.components == 3 && !widened ? rowBytes : 0);
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->maxStrips = pool.strips;
        stream->lending = lends;
    }
    startPreview(&stream->preview,
                 pictureFaces({texture.width, texture.height}, layout.stored, layout.sphere),
                 layout.stripComponents, previewSide);
    bool previewing = stream->preview.level > 0;
    std::vector<PreviewRow> previewRows;
    for (int first = 0; first < texture.height; first += rowsPerStrip) {
        const int count = std::min(rowsPerStrip, texture.height - first);
        unsigned char* strip = nullptr;
        auto stride = static_cast<ptrdiff_t>(stripRowBytes);
        if (lends ? !lendStrip(stream, format, reader, count, &strip, &stride)
                  : !copyStrip(stream, format, reader, count, stripRowBytes * rowsPerStrip, &row,
                               &strip))
            return false;
        const int bottom = topFirst ? texture.height - first - count : first;
        if (previewing)
            addPreviewRows(&stream->preview, bottom, count, strip, stride, &previewRows);
        previewing = handOver(stream, {bottom, count, strip, stride}, &previewRows) && previewing;
        stream->rowsDecoded.fetch_add(count);
    }
    return true;
}

// The reader is closed only once the strips lent from its picture are all given back: those
// still waiting to be taken are dropped by a stop, and every strip taken is given back.
void waitForLentStrips(PictureStream* stream)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->changed.wait(lock, [&] { return stream->lentOut == 0; });
}

// Rows in chunks, so that progress shows and a stop is seen while a whole picture decodes.
struct ChunkedRows {
    PictureStream* stream;
    const PictureFormat* format;
    void* reader;
    bool whole;  // interlaced: all rows in one call
};

bool readChunks(void* context, unsigned char** rows, int count)
{
    const auto* chunked = static_cast<const ChunkedRows*>(context);
    const int chunk = chunked->whole ? count : 64;
    for (int first = 0; first < count; first += chunk) {
        const int n = std::min(chunk, count - first);
        if (isStopped(chunked->stream) ||
            !chunked->format->readRows(chunked->reader, rows + first, n))
            return false;
        chunked->stream->rowsDecoded.fetch_add(n);
    }
    return true;
}

// The columns and rows of tiles that a picture of this size is enlarged in, one by one: a
// cube's faces are textures of their own, each enlarged to powers of two.
ImageSize enlargedTiles(ImageSize stored)
{
    if (isCubicLayout(stored.width, stored.height))
        return {cubeColumns, cubeRows};
    return {1, 1};
}

// For pictures that are enlarged or interlaced: decoded whole, handed over as one strip. False
// when the file fails or memory runs out (recorded as the stream's failure), or the stream was
// stopped.
bool decodeWhole(PictureStream* stream, const PictureFormat& format, void* reader)
{
    const TexData& texture = stream->layout.texture;
    TexData picture = texture;
    picture.width = stream->layout.stored.width;
    picture.height = stream->layout.stored.height;
    ChunkedRows chunked{stream, &format, reader, format.order(reader) == RowOrder::whole};
    if (!readWholePicture(readChunks, &chunked, format.order(reader) != RowOrder::bottomFirst,
                          &picture, &stream->failure))
        return false;
    const ImageSize tiles = enlargedTiles(stream->layout.stored);
    if (format.powerOfTwo && !enlargeToPowerOfTwo(&picture, tiles.width, tiles.height)) {
        recordOutOfMemory(&stream->failure, texture.width, texture.height);
        std::free(picture.pixels);
        return false;
    }
    std::vector<PreviewRow> none;
    const auto rowBytes = static_cast<ptrdiff_t>(texture.width) * stream->layout.stripComponents;
    handOver(stream, {0, picture.height, picture.pixels, rowBytes}, &none);
    return true;
}

// The texture a picture becomes: its own size, or enlarged where its format asks for it, a
// cube's face by face.
TexData textureOf(const PictureFormat& format, const TexData& picture)
{
    TexData texture = picture;
    if (format.powerOfTwo) {
        const ImageSize tiles = enlargedTiles({picture.width, picture.height});
        texture.width = nextPowerOfTwo(picture.width / tiles.width) * tiles.width;
        texture.height = nextPowerOfTwo(picture.height / tiles.height) * tiles.height;
    }
    return texture;
}

StreamLayout layoutOf(const PictureFormat& format, void* reader, const TexData& picture)
{
    StreamLayout layout{};
    layout.stored = {picture.width, picture.height};
    layout.texture = textureOf(format, picture);
    layout.inStrips = format.order(reader) != RowOrder::whole &&
                      layout.texture.width == picture.width &&
                      layout.texture.height == picture.height;
    const bool colour = picture.components == 3 || picture.components == 4;
    layout.stripComponents = layout.inStrips && colour ? 4 : picture.components;
    layout.stripFormat = picture.format;
    layout.decodingBytes = format.decodingBytes ? format.decodingBytes(reader) : 0;
    if (layout.inStrips && colour)
        layout.stripFormat =
            picture.format == GL_BGR || picture.format == GL_BGRA ? GL_BGRA : GL_RGBA;
    return layout;
}

// The XMP packet the reader has found so far; empty where its format carries none.
std::string_view xmpOf(const PictureFormat& format, const void* reader)
{
    return format.xmp ? format.xmp(reader) : std::string_view();
}

// Where the picture lies on the sphere by `packet`, printing the one warning a damaged packet
// or metadata at odds with the picture costs.
PhotoSphere sphereOf(std::string_view packet, const PictureStream& stream, ImageSize stored)
{
    std::string problem;
    const PhotoSphere sphere = photoSphereFromXMP(packet, stored, &problem);
    if (!problem.empty())
        warnOfXMP(stream.path.c_str(), problem);
    return sphere;
}

void decode(PictureStream* stream)
{
    const PictureFormat& format = formatForFile(stream->path.c_str());
    TexData picture{};
    void* reader = nullptr;
    if (format.open(stream->path.c_str(), &picture, &stream->failure, &reader) != ReadResult::ok) {
        endWith(stream, StreamState::failed);
        return;
    }
    struct stat file {};
    const long fileBytes =
        ::stat(stream->path.c_str(), &file) == 0 && S_ISREG(file.st_mode) ? file.st_size : 0;
    const ImageSize stored{picture.width, picture.height};
    const std::string_view headerXMP = xmpOf(format, reader);
    const PhotoSphere sphere = sphereOf(headerXMP, *stream, stored);
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->layout = layoutOf(format, reader, picture);
        stream->layout.sphere = sphere;
        stream->format = &format;
        stream->reader = reader;
        stream->fileBytes = fileBytes;
    }
    // Only this thread writes the layout, so it reads it unlocked from here.
    const bool started = startDecoding(stream);
    const bool decoded =
        started && (stream->layout.inStrips ? decodeInStrips(stream, format, reader)
                                            : decodeWhole(stream, format, reader));
    // Some formats keep their packet after the pixels.
    const PhotoSphere late =
        decoded && headerXMP.empty() ? sphereOf(xmpOf(format, reader), *stream, stored) : sphere;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->reader = nullptr;
        stream->layout.sphere = late;
    }
    waitForLentStrips(stream);
    format.close(reader);
    endWith(stream, decoded ? StreamState::done : StreamState::failed);
}

// A lent strip given back has been uploaded: the whole pages of the reader's picture that it
// holds go back to the system now rather than as the reader closes, so that the picture and the
// textures it fills are not held at once. Pages shared with the rows next to it stay.
void releaseLentRows(const Strip& strip, size_t rowBytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char* farthest = strip.pixels + strip.stride * (strip.rows - 1);
    const auto start = reinterpret_cast<uintptr_t>(std::min(strip.pixels, farthest));
    const auto last = reinterpret_cast<uintptr_t>(std::max(strip.pixels, farthest));
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (last + rowBytes) / page * page;
    if (first < end)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

std::shared_ptr<PictureStream> startPictureStream(const char* path, double textureBudget)
{
    auto stream = std::make_shared<PictureStream>();
    stream->path = path;
    stream->textureBudget = textureBudget;
    // The thread holds the stream too, so that a stream stopped mid-decode outlives its caller
    // until the thread sees the stop.
    stream->worker = std::thread([stream] {
        decode(stream.get());
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->workerEnded = true;
        stream->handedOver.notify_all();
    });
    return stream;
}

StreamState streamState(PictureStream* stream, StreamLayout* layout)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    *layout = stream->layout;
    return stream->state;
}

Failure streamFailure(PictureStream* stream)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    return stream->state == StreamState::failed ? stream->failure : Failure{};
}

void waitForLayout(PictureStream* stream)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->handedOver.wait(
        lock, [&] { return stream->stopped || stream->state != StreamState::opening; });
}

bool takeStrip(PictureStream* stream, Strip* strip, bool wait)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    if (wait) {
        stream->handedOver.wait(lock, [&] {
            return stream->stopped || !stream->ready.empty() ||
                   (stream->state != StreamState::opening &&
                    stream->state != StreamState::decoding);
        });
    }
    if (stream->ready.empty())
        return false;
    *strip = stream->ready.front();
    stream->ready.pop_front();
    return true;
}

void giveBackStrip(PictureStream* stream, const Strip& strip)
{
    {
        std::unique_lock<std::mutex> lock(stream->mutex);
        if (stream->lending) {
            const size_t rowBytes =
                size_t(stream->layout.texture.width) * stream->layout.stripComponents;
            lock.unlock();
            releaseLentRows(strip, rowBytes);
            lock.lock();
            --stream->lentOut;
        } else if (keepsStrips(*stream)) {
            stream->spare.push_back(strip.pixels);
        } else {
            // A whole picture is handed over as one strip of its own buffer.
            std::free(strip.pixels);
        }
    }
    stream->changed.notify_all();
}

const Preview* takePreviewRows(PictureStream* stream, std::vector<PreviewRow>* rows)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    rows->swap(stream->previewRows);
    stream->previewRows.clear();
    return rows->empty() ? nullptr : &stream->preview;
}

void stopPreview(PictureStream* stream)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    stream->previewStopped = true;
    stream->previewRows.clear();
}

double streamProgress(PictureStream* stream)
{
    std::lock_guard<std::mutex> lock(stream->mutex);
    const int height = stream->layout.stored.height;
    double done = height > 0 ? double(stream->rowsDecoded) / height : 0.0;
    if (stream->reader && stream->fileBytes > 0)
        done = std::max(done, double(stream->format->bytesRead(stream->reader)) /
                                  double(stream->fileBytes));
    return std::clamp(done, 0.0, 1.0);
}

bool stopPictureStream(PictureStream* stream)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->stopped = true;
    // Lent strips nobody has taken are dropped, so that the reader they are in can close.
    if (stream->lending) {
        stream->lentOut -= static_cast<int>(stream->ready.size());
        stream->ready.clear();
    }
    stream->changed.notify_all();
    stream->handedOver.notify_all();
    const bool ended =
        stream->handedOver.wait_for(lock, threadEndWait, [&] { return stream->workerEnded; });
    lock.unlock();
    if (!stream->worker.joinable())
        return ended;
    if (ended)
        stream->worker.join();
    else
        stream->worker.detach();
    return ended;
}
