#include "exr_reader.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>

#include <Iex.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

// The largest side of a picture, and of the data window, which may reach beyond the picture
// (the display window) by a few percent as a rule, with overscan that is not shown. OpenEXR
// keeps a table entry for every row of the data window, so this also bounds what it takes for
// a hostile header.
constexpr int maxDataSide = 65536;

// OpenEXR decompresses a block of rows at a time, all of its channels, into buffers of its own,
// and this reader keeps a chunk of RGBA rows: a 16384-pixel wide RGBA float file in DWAB's
// blocks of 256 rows takes 64 MiB a block. Beyond that a file is refused before OpenEXR takes
// any memory for it, as a header may claim blocks of any size.
constexpr long maxBlockBytes = long{64} << 20;

// Rows decoded at a time: a block, which stays in the processor's cache while its rows are
// copied out, or, where a block is a single row, enough rows that setting OpenEXR's frame
// buffer for each chunk costs little.
constexpr int minChunkRows = 16;

// OpenEXR decodes on the calling thread alone, with no threads of its own. On two cores the
// viewer's decoding thread keeps one busy and its main thread, uploading the rows, the other;
// OpenEXR's threads would only take turns with those, and this reader's copying out of each
// chunk waits for them anyway, so that they gain little and cost memory for blocks in flight.
constexpr int exrThreads = 0;

const unsigned char exrMagic[4] = {0x76, 0x2f, 0x31, 0x01};

int32_t readLE32(const unsigned char* bytes)
{
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

bool readInt(FILE* file, int32_t* value)
{
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    *value = readLE32(bytes);
    return true;
}

// An attribute's name or type, up to its terminating 0: at most 255 characters, as OpenEXR
// reads them.
bool readName(FILE* file, char (&name)[256])
{
    for (char& c : name) {
        const int got = std::getc(file);
        if (got == EOF)
            return false;
        c = static_cast<char>(got);
        if (c == 0)
            return true;
    }
    return false;
}

// What a look at a file's headers found, before OpenEXR reads them.
enum class HeaderCheck {
    fits,
    claimsTooMuch,  // a size beyond what the file holds
    damaged,        // a value other than the size it claims
    missing,        // an attribute a part must have
    unknown,        // cut short, or a name too long: OpenEXR reads as far and says why
};

// The bytes OpenEXR reads for a value of each type of a fixed size, whatever size the header
// gives it.
struct FixedSize {
    const char* type;
    int32_t bytes;
};
constexpr FixedSize fixedSizes[] = {{"box2i", 16},
                                    {"box2f", 16},
                                    {"chromaticities", 32},
                                    {"compression", 1},
                                    {"deepImageState", 1},
                                    {"double", 8},
                                    {"envmap", 1},
                                    {"float", 4},
                                    {"int", 4},
                                    {"keycode", 28},
                                    {"lineOrder", 1},
                                    {"m33d", 72},
                                    {"m33f", 36},
                                    {"m44d", 128},
                                    {"m44f", 64},
                                    {"rational", 8},
                                    {"tiledesc", 9},
                                    {"timecode", 8},
                                    {"v2d", 16},
                                    {"v2f", 8},
                                    {"v2i", 8},
                                    {"v3d", 24},
                                    {"v3f", 12},
                                    {"v3i", 12}};

// Whether the value at the file's position, of `type` and `size` bytes (within the file), holds
// exactly what its size claims. OpenEXR reads a value by its type, a channel list up to its
// empty name, a preview by its sides, a string vector string by string, each taking memory as
// claimed, and takes the bytes after it for the next attribute, whatever the size said.
HeaderCheck checkValue(FILE* file, const char* type, int32_t size)
{
    for (const FixedSize& fixed : fixedSizes) {
        if (std::strcmp(type, fixed.type) == 0)
            return size == fixed.bytes ? HeaderCheck::fits : HeaderCheck::damaged;
    }
    if (std::strcmp(type, "chlist") == 0) {
        char name[256];
        for (int64_t read = 0;;) {
            if (!readName(file, name))
                return HeaderCheck::unknown;
            read += static_cast<int64_t>(std::strlen(name)) + 1;
            if (name[0] == 0)
                return read == size ? HeaderCheck::fits : HeaderCheck::damaged;
            read += 16;  // type, linearity, reserved bytes and sampling
            if (read > size || std::fseek(file, 16, SEEK_CUR) != 0)
                return HeaderCheck::damaged;
        }
    }
    if (std::strcmp(type, "preview") == 0) {
        int32_t width = 0;
        int32_t height = 0;
        if (size < 8 || !readInt(file, &width) || !readInt(file, &height))
            return HeaderCheck::damaged;
        const uint64_t pixels =
            uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
        return pixels * 4 == static_cast<uint64_t>(size) - 8 ? HeaderCheck::fits
                                                             : HeaderCheck::damaged;
    }
    if (std::strcmp(type, "stringvector") == 0) {
        for (int32_t left = size; left > 0;) {
            int32_t length = 0;
            if (left < 4 || !readInt(file, &length))
                return HeaderCheck::damaged;
            left -= 4;
            if (length < 0 || length > left || std::fseek(file, length, SEEK_CUR) != 0)
                return HeaderCheck::damaged;
            left -= length;
        }
        return HeaderCheck::fits;
    }
    if (std::strcmp(type, "floatvector") == 0)
        return size % 4 == 0 ? HeaderCheck::fits : HeaderCheck::damaged;
    return HeaderCheck::fits;
}

// Walks the headers of the file (every part's, for a multi-part file) from just after its
// version field, as OpenEXR reads them, checking every size they claim before OpenEXR takes
// memory for it: each attribute's value, and each part's chunk offset table, which a part
// without a chunk count would have OpenEXR size by its tiles. `attribute` receives the name of
// the attribute found damaged.
HeaderCheck checkHeaders(FILE* file, long fileSize, bool multiPart, char (&attribute)[256])
{
    char type[256];
    int64_t chunkOffsetBytes = 0;
    for (;;) {
        bool emptyHeader = true;
        bool chunkCount = false;
        for (;;) {
            if (!readName(file, attribute))
                return HeaderCheck::unknown;
            if (attribute[0] == 0)
                break;
            emptyHeader = false;
            int32_t size = 0;
            if (!readName(file, type) || !readInt(file, &size))
                return HeaderCheck::unknown;
            const long start = std::ftell(file);
            if (size < 0 || size > fileSize - start)
                return HeaderCheck::claimsTooMuch;
            const HeaderCheck value = checkValue(file, type, size);
            if (value != HeaderCheck::fits)
                return value;
            if (std::strcmp(attribute, "chunkCount") == 0 && std::strcmp(type, "int") == 0) {
                int32_t chunks = 0;
                if (std::fseek(file, start, SEEK_SET) != 0 || !readInt(file, &chunks))
                    return HeaderCheck::unknown;
                if (chunks < 0)
                    return HeaderCheck::damaged;
                chunkCount = true;
                chunkOffsetBytes += int64_t{chunks} * 8;
            }
            if (std::fseek(file, start + size, SEEK_SET) != 0)
                return HeaderCheck::unknown;
        }
        if (!multiPart || emptyHeader)
            break;
        if (!chunkCount) {
            std::strcpy(attribute, "chunkCount");
            return HeaderCheck::missing;
        }
    }
    return chunkOffsetBytes > fileSize ? HeaderCheck::claimsTooMuch : HeaderCheck::fits;
}

// Rows a block of the file holds: OpenEXR compresses and decompresses them together.
int rowsPerBlock(const Imf::Header& header, bool tiled)
{
    if (tiled)
        return static_cast<int>(header.tileDescription().ySize);
    switch (header.compression()) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
        return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
        return 32;
    case Imf::DWAB_COMPRESSION:
        return 256;
    default:
        return 1;
    }
}

int64_t sideOf(int min, int max)
{
    return int64_t{max} - min + 1;
}

// The file as OpenEXR reads it, through this reader rather than its own stream, so that how far
// it has read can be told from another thread. OpenEXR expects a stream to throw where it
// fails, with a message in its words.
class FileStream final : public Imf::IStream {
public:
    FileStream(FILE* file, const char* path, long size)
        : Imf::IStream(path), file_(file), size_(static_cast<uint64_t>(size))
    {
    }

    bool read(char c[], int n) override
    {
        const size_t got = n > 0 ? std::fread(c, 1, static_cast<size_t>(n), file_) : 0;
        if (got != static_cast<size_t>(n)) {
            if (std::ferror(file_))
                Iex::throwErrnoExc();
            THROW(Iex::InputExc,
                  "Early end of file: read " << got << " out of " << n << " requested bytes.");
        }
        position_ += got;
        if (position_ > static_cast<uint64_t>(furthest_.load(std::memory_order_relaxed)))
            furthest_.store(static_cast<long>(position_), std::memory_order_relaxed);
        return position_ < size_;
    }
    uint64_t tellg() override
    {
        return position_;
    }
    void seekg(uint64_t pos) override
    {
        if (pos > size_)
            THROW(Iex::InputExc, "Early end of file: cannot seek to byte "
                                     << pos << " of a file of " << size_ << " bytes.");
        if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0)
            Iex::throwErrnoExc();
        position_ = pos;
    }
    void clear() override
    {
        std::clearerr(file_);
    }

    long furthest() const
    {
        return furthest_.load(std::memory_order_relaxed);
    }

private:
    FILE* file_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::atomic<long> furthest_{0};
};

// Whether the open file can be an OpenEXR image whose header OpenEXR may read, with its size;
// records why not.
bool checkFile(FILE* file, const char* path, long* size, Failure* failure)
{
    // OpenEXR seeks to each block through the file's offset tables.
    if (lseek(fileno(file), 0, SEEK_CUR) < 0) {
        recordFileFault(failure, FailureKind::cannotOpen, path,
                        "OpenEXR images are read in any order, so not through a pipe");
        return false;
    }
    unsigned char start[8];
    const size_t got = std::fread(start, 1, sizeof start, file);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (std::ferror(file)) {
        recordFileError(failure, path, errno);
        return false;
    }
    if (got < sizeof exrMagic || std::memcmp(start, exrMagic, sizeof exrMagic) != 0) {
        recordNotThisFormat(failure, path, "OpenEXR");
        return false;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        recordFileError(failure, path, errno);
        return false;
    }
    *size = static_cast<long>(status.st_size);
    char attribute[256];
    const HeaderCheck headers =
        got < sizeof start
            ? HeaderCheck::unknown
            : checkHeaders(file, *size, Imf::isMultiPart(readLE32(start + 4)), attribute);
    if (headers == HeaderCheck::claimsTooMuch) {
        recordFileFault(failure, FailureKind::damaged, path,
                        "Its header claims more data than the file holds");
        return false;
    }
    if (headers == HeaderCheck::damaged) {
        recordFailure(failure, FailureKind::damaged,
                      "celorama: \"%s\": Its header is damaged: attribute \"%s\" does not hold "
                      "what its size says",
                      path, attribute);
        return false;
    }
    if (headers == HeaderCheck::missing) {
        recordFailure(failure, FailureKind::damaged,
                      "celorama: \"%s\": Its header is damaged: a part has no attribute \"%s\"",
                      path, attribute);
        return false;
    }
    std::rewind(file);
    return true;
}

}  // namespace

struct EXRReader {
    const char* path;  // not owned
    Failure* failure;  // not owned
    FILE* file;
    FileStream* stream;
    Imf::RgbaInputFile* picture;
    ImageSize size;  // of the display window, once known
    Imath::Box2i display;
    Imath::Box2i data;
    int nextRow;      // of the display window, from its top
    int blockRows;    // rows in one of the file's blocks
    Imf::Rgba* rows;  // chunkRows rows of the data window, full width
    int chunkRows;
    int chunkFirst;  // the file's row of rows[0]
    int chunkLast;   // the last row read into `rows`; below chunkFirst while none is
};

namespace {

// Turns whatever OpenEXR throws into the one line that says why, recorded in the reader's
// failure, so that nothing it throws leaves this reader. `size` is the picture's, once known.
template <typename Call> bool guarded(const EXRReader* reader, const ImageSize& size, Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        if (size.width > 0)
            recordOutOfMemory(reader->failure, size.width, size.height);
        else
            recordOutOfMemoryForHeader(reader->failure, reader->path);
    } catch (const std::exception& e) {
        recordFileFault(reader->failure, FailureKind::damaged, reader->path, e.what());
    } catch (...) {
        recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                        "OpenEXR failed without saying why");
    }
    return false;
}

// Reads the header through OpenEXR (once the sizes it claims are checked) and decides whether
// the picture can be decoded here: the display window within maxDataSide, the data window's
// blocks within what this reader and OpenEXR take for them.
ReadResult checkHeader(EXRReader* reader, long fileSize, TexData* layout)
{
    char magicAndVersion[8];
    reader->stream->read(magicAndVersion, 8);
    int version = readLE32(reinterpret_cast<unsigned char*>(magicAndVersion) + 4);
    Imf::Header header;
    header.readFrom(*reader->stream, version);

    const Imath::Box2i& display = header.displayWindow();
    const int64_t width = sideOf(display.min.x, display.max.x);
    const int64_t height = sideOf(display.min.y, display.max.y);
    if (width > maxDataSide || height > maxDataSide) {
        char message[80];
        std::snprintf(message, sizeof message,
                      "Its display window is wider or higher than %d pixels", maxDataSide);
        recordFileFault(reader->failure, FailureKind::tooLarge, reader->path, message);
        return ReadResult::failed;
    }
    // A single part is tiled by the file's version field, one of several by its type.
    const bool multiPart = Imf::isMultiPart(version);
    const bool tiled =
        multiPart ? header.hasType() && Imf::isTiled(header.type()) : Imf::isTiled(version);
    header.sanityCheck(tiled, multiPart);

    const Imath::Box2i& data = header.dataWindow();
    // OpenEXR takes a table entry for every tile of every level: the first level's alone must
    // lie in the file.
    if (tiled) {
        const Imf::TileDescription& tiles = header.tileDescription();
        // The header's check passes tiles of no rows, which would divide by zero.
        if (tiles.xSize == 0 || tiles.ySize == 0 || tiles.xSize > maxDataSide ||
            tiles.ySize > maxDataSide) {
            recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                            "Invalid tile size in image header.");
            return ReadResult::failed;
        }
        const int64_t across = (sideOf(data.min.x, data.max.x) + tiles.xSize - 1) / tiles.xSize;
        const int64_t down = (sideOf(data.min.y, data.max.y) + tiles.ySize - 1) / tiles.ySize;
        if (across * down * 8 > fileSize) {
            recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                            "Its header claims more data than the file holds");
            return ReadResult::failed;
        }
    }
    int64_t pixelBytes = 0;
    for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel)
        pixelBytes += channel.channel().type == Imf::HALF ? 2 : 4;
    int64_t blockWidth = sideOf(data.min.x, data.max.x);
    reader->blockRows = rowsPerBlock(header, tiled);
    if (tiled)
        blockWidth = std::max<int64_t>(blockWidth, header.tileDescription().xSize);
    const int64_t blockBytes =
        reader->blockRows * blockWidth * std::max<int64_t>(pixelBytes, sizeof(Imf::Rgba));
    if (blockBytes > maxBlockBytes) {
        char message[80];
        std::snprintf(message, sizeof message,
                      "Decoding a block of its rows would take more than %ld MiB",
                      maxBlockBytes >> 20);
        recordFileFault(reader->failure, FailureKind::tooLarge, reader->path, message);
        return ReadResult::failed;
    }
    layout->width = static_cast<int32_t>(width);
    layout->height = static_cast<int32_t>(height);
    layout->format = GL_RGBA;
    layout->components = halfFloatPixelBytes;
    return ReadResult::ok;
}

ReadResult openFile(EXRReader* reader, long fileSize, TexData* layout)
{
    reader->stream = new FileStream(reader->file, reader->path, fileSize);
    Imf::Header::setMaxImageSize(maxDataSide, maxDataSide);
    Imf::Header::setMaxTileSize(maxDataSide, maxDataSide);
    const ReadResult header = checkHeader(reader, fileSize, layout);
    if (header != ReadResult::ok)
        return header;
    reader->size = {layout->width, layout->height};
    reader->stream->seekg(0);
    reader->picture = new Imf::RgbaInputFile(*reader->stream, exrThreads);
    reader->display = reader->picture->displayWindow();
    reader->data = reader->picture->dataWindow();
    const int blockRows = reader->blockRows;
    const int64_t dataWidth = sideOf(reader->data.min.x, reader->data.max.x);
    const int64_t chunkBlocks =
        std::clamp<int64_t>(maxBlockBytes / (blockRows * dataWidth * int64_t{sizeof(Imf::Rgba)}), 1,
                            (minChunkRows + blockRows - 1) / blockRows);
    reader->chunkRows = static_cast<int>(chunkBlocks * blockRows);
    reader->chunkFirst = 0;
    reader->chunkLast = -1;
    reader->rows = static_cast<Imf::Rgba*>(
        std::malloc(static_cast<size_t>(reader->chunkRows * dataWidth) * sizeof(Imf::Rgba)));
    if (!reader->rows) {
        recordOutOfMemory(reader->failure, layout->width, layout->height);
        return ReadResult::failed;
    }
    return ReadResult::ok;
}

// Decodes the chunk of the data window that holds the file's row `y`, as far as the display
// window goes, into the reader's rows.
void readChunk(EXRReader* reader, int y)
{
    const Imath::Box2i& data = reader->data;
    const int64_t dataWidth = sideOf(data.min.x, data.max.x);
    const int first = data.min.y + (y - data.min.y) / reader->chunkRows * reader->chunkRows;
    const int last = static_cast<int>(std::min<int64_t>(
        {int64_t{first} + reader->chunkRows - 1, data.max.y, reader->display.max.y}));
    // OpenEXR addresses a pixel by its coordinates; that origin lies outside the buffer, so it
    // is worked out as a number rather than as a pointer.
    const uintptr_t origin =
        reinterpret_cast<uintptr_t>(reader->rows) -
        static_cast<uintptr_t>(data.min.x + first * dataWidth) * sizeof(Imf::Rgba);
    reader->chunkFirst = first;
    reader->chunkLast = first - 1;
    reader->picture->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1,
                                    static_cast<size_t>(dataWidth));
    reader->picture->readPixels(std::max(first, reader->display.min.y), last);
    reader->chunkLast = last;
}

// Displayable colour, alpha 1, as the viewer shows it.
void convertPixels(const Imf::Rgba* in, unsigned char* out, int64_t count)
{
    for (int64_t i = 0; i < count; ++i, out += halfFloatPixelBytes) {
        const uint16_t pixel[4] = {displayableHalf(in[i].r.bits()), displayableHalf(in[i].g.bits()),
                                   displayableHalf(in[i].b.bits()), halfOne};
        std::memcpy(out, pixel, sizeof pixel);
    }
}

void blacken(unsigned char* out, int64_t count)
{
    const uint16_t black[4] = {0, 0, 0, halfOne};
    for (int64_t i = 0; i < count; ++i, out += halfFloatPixelBytes)
        std::memcpy(out, black, sizeof black);
}

// The display window's row of the file's row `y`: black where the data window leaves it.
void copyRow(EXRReader* reader, int y, unsigned char* row)
{
    const Imath::Box2i& display = reader->display;
    const Imath::Box2i& data = reader->data;
    const int64_t width = reader->size.width;
    const int64_t left = std::clamp<int64_t>(int64_t{data.min.x} - display.min.x, 0, width);
    const int64_t right = std::clamp<int64_t>(int64_t{data.max.x} - display.min.x + 1, left, width);
    if (y < data.min.y || y > data.max.y || left == right) {
        blacken(row, width);
        return;
    }
    if (y < reader->chunkFirst || y > reader->chunkLast)
        readChunk(reader, y);
    blacken(row, left);
    const Imf::Rgba* in = reader->rows + (y - reader->chunkFirst) * sideOf(data.min.x, data.max.x) +
                          (display.min.x + left - data.min.x);
    convertPixels(in, row + left * halfFloatPixelBytes, right - left);
    blacken(row + right * halfFloatPixelBytes, width - right);
}

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readEXRRows(static_cast<EXRReader*>(reader), rows, count);
}

}  // namespace

ReadResult openEXR(const char* path, TexData* layout, Failure* failure, EXRReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    long fileSize = 0;
    if (!checkFile(file, path, &fileSize, failure)) {
        std::fclose(file);
        return ReadResult::failed;
    }
    auto* opened = new (std::nothrow) EXRReader{};
    if (!opened) {
        recordOutOfMemoryForHeader(failure, path);
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->path = path;
    opened->failure = failure;
    opened->file = file;
    ReadResult result = ReadResult::failed;
    guarded(opened, opened->size, [&] {
        result = openFile(opened, fileSize, layout);
        return true;
    });
    if (result != ReadResult::ok) {
        closeEXR(opened);
        *layout = TexData{};
        return result;
    }
    *reader = opened;
    return ReadResult::ok;
}

bool readEXRRows(EXRReader* reader, unsigned char** rows, int count)
{
    if (count > reader->size.height - reader->nextRow) {
        recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                        "Asked for rows past the picture's last");
        return false;
    }
    return guarded(reader, reader->size, [&] {
        for (int i = 0; i < count; ++i)
            copyRow(reader, reader->display.min.y + reader->nextRow++, rows[i]);
        return true;
    });
}

bool readEXRPicture(EXRReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, true, layout, reader->failure);
}

long bytesReadEXR(const EXRReader* reader)
{
    return reader->stream->furthest();
}

void closeEXR(EXRReader* reader)
{
    delete reader->picture;
    delete reader->stream;
    std::fclose(reader->file);
    std::free(reader->rows);
    delete reader;
}

ReadResult readEXRFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openEXR, readEXRPicture, closeEXR, path, out, failure);
}
