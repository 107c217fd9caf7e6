#include "radiance_reader.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Large reads keep system calls few.
constexpr size_t inputBytes = size_t{256} << 10;

// Radiance adds a line to the header for every program a picture went through, a few KiB in
// all; the limit keeps a file of one endless line, or a device, from being read forever.
constexpr long maxHeaderBytes = long{256} << 10;

// What of a header line is kept: enough for every line the reader looks at.
constexpr size_t keptLineBytes = 64;

// Scanlines of these lengths may be run-length encoded channel by channel; the length is
// stored in 15 bits, and shorter ones would not gain from it.
constexpr int minEncodedLength = 8;
constexpr int maxEncodedLength = 0x7fff;

// The standard CIE XYZ to linear sRGB matrix (sRGB primaries, D65 white), rows by output.
constexpr float xyzToRGB[3][3] = {{3.2404542f, -1.5371385f, -0.4985314f},
                                  {-0.9692660f, 1.8760108f, 0.0415560f},
                                  {0.0556434f, -0.2040259f, 1.0572252f}};

struct HeaderLine {
    char text[keptLineBytes];
    size_t length;  // of what is kept in `text`
    bool cut;       // whether the line was longer than `text`
};

enum class LineEnd { newline, fileEnd, tooLong };

}  // namespace

struct RadianceReader {
    FILE* file;
    const char* path;            // not owned
    Failure* failure;            // not owned
    unsigned char* input;        // inputBytes
    size_t position;             // in `input`
    size_t end;                  // of the bytes read into `input`
    long inputStart;             // the file offset of `input`'s first byte
    std::atomic<long> consumed;  // of the file
    int readError;               // errno of a failed read, 0 while none
    bool xyze;
    // The file's scanlines: rows of the upright picture, or its columns (`whole` order), each
    // in the direction given by `reversed`: right to left for rows, bottom up for columns;
    // columns start from the right when `fromRight`.
    RadianceOrder order;
    bool reversed;
    bool fromRight;
    int width;
    int height;
    int scanlines;
    int scanlineLength;
    int scanlinesRead;
    unsigned char* scanline;  // one scanline: 4 bytes a pixel, or a plane for each channel
    float scale[256];         // 2^(e - 136) for an exponent byte e, 0 for 0
    // RGBE pixels are converted by table: the half of every mantissa under each exponent
    // that has occurred.
    bool haveHalves[256];
    uint16_t halves[256][256];
};

namespace {

// Makes more bytes available; false at the end of the file or when it cannot be read.
bool refill(RadianceReader* reader)
{
    if (reader->readError != 0)
        return false;
    reader->inputStart += static_cast<long>(reader->end);
    reader->position = 0;
    reader->end = readCounted(reader->file, reader->input, inputBytes, &reader->consumed);
    if (reader->end == 0 && std::ferror(reader->file))
        reader->readError = errno != 0 ? errno : EIO;
    return reader->end > 0;
}

inline bool nextByte(RadianceReader* reader, unsigned char* byte)
{
    if (reader->position == reader->end && !refill(reader))
        return false;
    *byte = reader->input[reader->position++];
    return true;
}

inline bool readBytes(RadianceReader* reader, unsigned char* out, size_t count)
{
    while (count > 0) {
        if (reader->position == reader->end && !refill(reader))
            return false;
        const size_t step = std::min(count, reader->end - reader->position);
        std::memcpy(out, reader->input + reader->position, step);
        reader->position += step;
        out += step;
        count -= step;
    }
    return true;
}

// How much of the file has been taken, all of it header while the header is read.
long bytesTaken(const RadianceReader* reader)
{
    return reader->inputStart + static_cast<long>(reader->position);
}

void recordFault(const RadianceReader* reader, const char* what)
{
    recordFileFault(reader->failure, FailureKind::damaged, reader->path, what);
}

// Records a file that stops where `where` says, or the reason it could not be read.
void recordEnd(const RadianceReader* reader, const char* where)
{
    if (reader->readError != 0)
        recordFileFault(reader->failure, FailureKind::cannotOpen, reader->path,
                        std::strerror(reader->readError));
    else
        recordFailure(reader->failure, FailureKind::damaged,
                      "celorama: \"%s\": the file ends in %s", reader->path, where);
}

// The first line, which names the format; a line longer than either name is neither.
bool readMagic(RadianceReader* reader)
{
    char line[sizeof "#?RADIANCE"];
    for (size_t n = 0; n < sizeof line; ++n) {
        unsigned char c = 0;
        if (!nextByte(reader, &c))
            return false;
        if (c == '\n') {
            const auto is = [&](const char* magic) {
                return n == std::strlen(magic) && std::memcmp(line, magic, n) == 0;
            };
            return is("#?RADIANCE") || is("#?RGBE");
        }
        line[n] = static_cast<char>(c);
    }
    return false;
}

LineEnd readLine(RadianceReader* reader, HeaderLine* line)
{
    line->length = 0;
    line->cut = false;
    for (;;) {
        if (bytesTaken(reader) >= maxHeaderBytes)
            return LineEnd::tooLong;
        unsigned char c = 0;
        if (!nextByte(reader, &c))
            return LineEnd::fileEnd;
        if (c == '\n')
            return LineEnd::newline;
        if (line->length < keptLineBytes)
            line->text[line->length++] = static_cast<char>(c);
        else
            line->cut = true;
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool startsWith(const HeaderLine& line, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return line.length >= n && std::memcmp(line.text, prefix, n) == 0;
}

// Whether a FORMAT line names one of the two pixel formats; `xyze` says which.
bool knownFormat(const HeaderLine& line, bool* xyze)
{
    if (line.cut)
        return false;
    const char* first = line.text + std::strlen("FORMAT=");
    const char* last = line.text + line.length;
    while (first < last && isBlank(*first))
        ++first;
    while (last > first && isBlank(last[-1]))
        --last;
    const auto is = [&](const char* name) {
        return static_cast<size_t>(last - first) == std::strlen(name) &&
               std::memcmp(first, name, std::strlen(name)) == 0;
    };
    *xyze = is("32-bit_rle_xyze");
    return *xyze || is("32-bit_rle_rgbe");
}

// The words of a resolution line, split at blanks; false for more than four.
bool splitWords(const HeaderLine& line, const char* words[4], size_t lengths[4], int* count)
{
    *count = 0;
    for (size_t i = 0; i < line.length;) {
        if (isBlank(line.text[i])) {
            ++i;
            continue;
        }
        if (*count == 4)
            return false;
        words[*count] = line.text + i;
        const size_t start = i;
        while (i < line.length && !isBlank(line.text[i]))
            ++i;
        lengths[(*count)++] = i - start;
    }
    return true;
}

bool parseAxis(const char* word, size_t length, char* axis, bool* decreasing)
{
    if (length != 2 || (word[0] != '-' && word[0] != '+') || (word[1] != 'X' && word[1] != 'Y'))
        return false;
    *decreasing = word[0] == '-';
    *axis = word[1];
    return true;
}

bool parseCount(const char* word, size_t length, int* count)
{
    long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
        if (value > INT_MAX)
            return false;
    }
    *count = static_cast<int>(value);
    return length > 0 && value > 0;
}

// "-Y 512 +X 768" gives 512 rows of 768 pixels, top row first, each left to right: the first
// axis is the one the scanlines step along, the second the one each runs along; + is towards
// the right or the top, - towards the left or the bottom. Scanlines along Y are columns.
bool parseResolution(const HeaderLine& line, RadianceReader* reader)
{
    const char* words[4] = {};
    size_t lengths[4] = {};
    int count = 0;
    char slowAxis = 0;
    char fastAxis = 0;
    bool slowDecreasing = false;
    bool fastDecreasing = false;
    int slowCount = 0;
    int fastCount = 0;
    if (line.cut || !splitWords(line, words, lengths, &count) || count != 4 ||
        !parseAxis(words[0], lengths[0], &slowAxis, &slowDecreasing) ||
        !parseCount(words[1], lengths[1], &slowCount) ||
        !parseAxis(words[2], lengths[2], &fastAxis, &fastDecreasing) ||
        !parseCount(words[3], lengths[3], &fastCount) || slowAxis == fastAxis)
        return false;
    reader->scanlines = slowCount;
    reader->scanlineLength = fastCount;
    if (slowAxis == 'Y') {
        reader->order = slowDecreasing ? RadianceOrder::topFirst : RadianceOrder::bottomFirst;
        reader->reversed = fastDecreasing;
        reader->height = slowCount;
        reader->width = fastCount;
    } else {
        reader->order = RadianceOrder::whole;
        reader->fromRight = slowDecreasing;
        reader->reversed = !fastDecreasing;
        reader->width = slowCount;
        reader->height = fastCount;
    }
    return true;
}

// Reads the header up to the pixels; false once why is recorded.
bool readHeader(RadianceReader* reader)
{
    if (!readMagic(reader)) {
        if (reader->readError != 0)
            recordEnd(reader, "its first line");
        else
            recordNotThisFormat(reader->failure, reader->path, "Radiance HDR");
        return false;
    }
    HeaderLine line{};
    for (;;) {
        const LineEnd end = readLine(reader, &line);
        if (end == LineEnd::tooLong) {
            recordFault(reader, "the header is longer than 256 KiB");
            return false;
        }
        if (end == LineEnd::fileEnd) {
            recordEnd(reader, "its header");
            return false;
        }
        if (line.length == 0)
            break;
        if (startsWith(line, "FORMAT=") && !knownFormat(line, &reader->xyze)) {
            recordFault(reader, "the pixel format is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze");
            return false;
        }
    }
    const LineEnd end = readLine(reader, &line);
    if (end == LineEnd::tooLong) {
        recordFault(reader, "the header is longer than 256 KiB");
        return false;
    }
    if (end == LineEnd::fileEnd) {
        recordEnd(reader, "its resolution line");
        return false;
    }
    if (!parseResolution(line, reader)) {
        recordFault(reader, "the resolution line is not valid");
        return false;
    }
    return true;
}

void recordScanlineFault(const RadianceReader* reader, const char* what)
{
    recordFailure(reader->failure, FailureKind::damaged, "celorama: \"%s\": scanline %d %s",
                  reader->path, reader->scanlinesRead + 1, what);
}

void recordScanlineEnd(const RadianceReader* reader)
{
    char where[64];
    std::snprintf(where, sizeof where, "scanline %d of %d", reader->scanlinesRead + 1,
                  reader->scanlines);
    recordEnd(reader, where);
}

// The old form: four bytes a pixel, where a pixel 1,1,1,n repeats the one before it n times,
// n times 256 if the pixel before was such a run too, times 65536 after two, and so on. The
// first pixel is already in `pixels`.
bool decodeOldForm(RadianceReader* reader, unsigned char* pixels)
{
    const size_t length = static_cast<size_t>(reader->scanlineLength);
    int shift = 0;
    for (size_t x = 0;;) {
        unsigned char* pixel = pixels + 4 * x;
        if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
            if (x == 0) {
                recordScanlineFault(reader, "begins with a run");
                return false;
            }
            // From a shift of 32 on, any count but 0 is beyond every scanline.
            const unsigned long long count = static_cast<unsigned long long>(pixel[3]) << shift;
            if (count > length - x) {
                recordScanlineFault(reader, "runs past its end");
                return false;
            }
            for (size_t i = 0; i < count; ++i)
                std::memcpy(pixel + 4 * i, pixel - 4, 4);
            x += count;
            shift = std::min(shift + 8, 32);
        } else {
            ++x;
            shift = 0;
        }
        if (x == length)
            return true;
        if (!readBytes(reader, pixels + 4 * x, 4)) {
            recordScanlineEnd(reader);
            return false;
        }
    }
}

// Runs of each channel in turn: a count above 128 repeats the next byte count - 128 times,
// any other is that many bytes as they are. Each channel fills its own plane of `planes`.
bool decodeChannelRuns(RadianceReader* reader, unsigned char* planes)
{
    const int length = reader->scanlineLength;
    for (int c = 0; c < 4; ++c) {
        unsigned char* plane = planes + static_cast<size_t>(c) * length;
        for (int x = 0; x < length;) {
            unsigned char code = 0;
            unsigned char value = 0;
            if (!nextByte(reader, &code) || (code > 128 && !nextByte(reader, &value))) {
                recordScanlineEnd(reader);
                return false;
            }
            if (code == 0) {
                recordScanlineFault(reader, "holds an empty run");
                return false;
            }
            const int count = code > 128 ? code - 128 : code;
            if (count > length - x) {
                recordScanlineFault(reader, "runs past its end");
                return false;
            }
            if (code > 128) {
                std::memset(plane + x, value, static_cast<size_t>(count));
            } else if (!readBytes(reader, plane + x, static_cast<size_t>(count))) {
                recordScanlineEnd(reader);
                return false;
            }
            x += count;
        }
    }
    return true;
}

// Decodes the next scanline into reader->scanline: its channels in planes of their own when
// `planar`, else four bytes a pixel. False once why is recorded.
bool decodeScanline(RadianceReader* reader, bool* planar)
{
    const int length = reader->scanlineLength;
    unsigned char* first = reader->scanline;
    *planar = false;
    if (!readBytes(reader, first, 4)) {
        recordScanlineEnd(reader);
        return false;
    }
    // No pixel of the old form starts so: its largest channel is at least 128.
    const bool channelRuns = length >= minEncodedLength && length <= maxEncodedLength &&
                             first[0] == 2 && first[1] == 2 && first[2] < 128;
    if (!channelRuns)
        return decodeOldForm(reader, first);
    const int claimed = first[2] << 8 | first[3];
    if (claimed != length) {
        char what[64];
        std::snprintf(what, sizeof what, "gives its length as %d, not %d", claimed, length);
        recordScanlineFault(reader, what);
        return false;
    }
    *planar = true;
    return decodeChannelRuns(reader, first);
}

// The halves of the 256 mantissas under exponent byte `e`, worked out when it first occurs.
const uint16_t* halvesUnder(RadianceReader* reader, unsigned char e)
{
    if (!reader->haveHalves[e]) {
        // Radiance's own rounding: each mantissa stands for the middle of its interval.
        for (int m = 0; m < 256; ++m)
            reader->halves[e][m] = halfFromFloat((float(m) + 0.5f) * reader->scale[e]);
        reader->haveHalves[e] = true;
    }
    return reader->halves[e];
}

void storePixel(unsigned char* out, uint16_t red, uint16_t green, uint16_t blue)
{
    const uint16_t half[4] = {red, green, blue, halfOne};
    std::memcpy(out, half, sizeof half);
}

// Converts the decoded scanline into the output's half floats, each pixel to the place that
// `placeOf` gives for its index along the scanline.
template <typename Place> void convertScanline(RadianceReader* reader, bool planar, Place placeOf)
{
    const size_t length = static_cast<size_t>(reader->scanlineLength);
    const size_t channelStep = planar ? length : 1;
    const size_t pixelStep = planar ? 1 : 4;
    const unsigned char* r = reader->scanline;
    const unsigned char* g = r + channelStep;
    const unsigned char* b = g + channelStep;
    const unsigned char* e = b + channelStep;
    if (!reader->xyze) {
        for (size_t x = 0, at = 0; x < length; ++x, at += pixelStep) {
            const uint16_t* halves = halvesUnder(reader, e[at]);
            storePixel(placeOf(x), halves[r[at]], halves[g[at]], halves[b[at]]);
        }
        return;
    }
    for (size_t x = 0, at = 0; x < length; ++x, at += pixelStep) {
        const float scale = reader->scale[e[at]];
        const float xyz[3] = {(r[at] + 0.5f) * scale, (g[at] + 0.5f) * scale,
                              (b[at] + 0.5f) * scale};
        float rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = xyzToRGB[c][0] * xyz[0] + xyzToRGB[c][1] * xyz[1] + xyzToRGB[c][2] * xyz[2];
        storePixel(placeOf(x), halfFromFloat(rgb[0]), halfFromFloat(rgb[1]), halfFromFloat(rgb[2]));
    }
}

bool decodeRows(RadianceReader* reader, unsigned char** rows, int count)
{
    const size_t lastColumn = static_cast<size_t>(reader->width) - 1;
    for (int i = 0; i < count; ++i) {
        bool planar = false;
        if (!decodeScanline(reader, &planar))
            return false;
        unsigned char* row = rows[i];
        const bool reversed = reader->reversed;
        convertScanline(reader, planar, [=](size_t x) {
            return row + (reversed ? lastColumn - x : x) * halfFloatPixelBytes;
        });
        ++reader->scanlinesRead;
    }
    return true;
}

// Every scanline is a column, scattered down (or up) the rows, given top row first.
bool decodeColumns(RadianceReader* reader, unsigned char** rows)
{
    const size_t lastRow = static_cast<size_t>(reader->height) - 1;
    while (reader->scanlinesRead < reader->scanlines) {
        bool planar = false;
        if (!decodeScanline(reader, &planar))
            return false;
        const size_t column =
            static_cast<size_t>(reader->fromRight ? reader->scanlines - 1 - reader->scanlinesRead
                                                  : reader->scanlinesRead);
        const size_t offset = column * halfFloatPixelBytes;
        const bool reversed = reader->reversed;
        convertScanline(reader, planar,
                        [=](size_t y) { return rows[reversed ? lastRow - y : y] + offset; });
        ++reader->scanlinesRead;
    }
    return true;
}

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readRadianceRows(static_cast<RadianceReader*>(reader), rows, count);
}

}  // namespace

ReadResult openRadiance(const char* path, TexData* layout, Failure* failure,
                        RadianceReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    auto* opened = new (std::nothrow) RadianceReader{};
    auto* input = static_cast<unsigned char*>(std::malloc(inputBytes));
    if (!opened || !input) {
        recordOutOfMemoryForHeader(failure, path);
        std::free(input);
        delete opened;
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->file = file;
    opened->path = path;
    opened->failure = failure;
    opened->input = input;
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (!refill(opened) && opened->readError != 0) {
        recordFileError(failure, path, opened->readError);
        closeRadiance(opened);
        return ReadResult::failed;
    }
    if (!readHeader(opened)) {
        closeRadiance(opened);
        return ReadResult::failed;
    }
    layout->width = opened->width;
    layout->height = opened->height;
    layout->format = GL_RGBA;
    layout->components = halfFloatPixelBytes;
    for (int e = 1; e < 256; ++e)
        opened->scale[e] = std::ldexp(1.0f, e - 136);
    *reader = opened;
    return ReadResult::ok;
}

RadianceOrder radianceOrder(const RadianceReader* reader)
{
    return reader->order;
}

bool readRadianceRows(RadianceReader* reader, unsigned char** rows, int count)
{
    // A scanline's room waits for the first row: its length is the picture's, up to 2^31 - 1
    // pixels, and a picture too large for memory is refused before.
    if (!reader->scanline) {
        reader->scanline = static_cast<unsigned char*>(
            std::malloc(size_t{4} * static_cast<size_t>(reader->scanlineLength)));
        if (!reader->scanline) {
            recordOutOfMemory(reader->failure, reader->width, reader->height);
            return false;
        }
    }
    if (reader->order != RadianceOrder::whole) {
        assert(reader->scanlinesRead + count <= reader->scanlines);
        return decodeRows(reader, rows, count);
    }
    assert(reader->scanlinesRead == 0 && count == reader->height);
    return decodeColumns(reader, rows);
}

bool readRadiancePicture(RadianceReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, reader->order != RadianceOrder::bottomFirst, layout,
                            reader->failure);
}

long bytesReadRadiance(const RadianceReader* reader)
{
    return reader->consumed.load(std::memory_order_relaxed);
}

void closeRadiance(RadianceReader* reader)
{
    std::fclose(reader->file);
    std::free(reader->scanline);
    std::free(reader->input);
    delete reader;
}

ReadResult readRadianceFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openRadiance, readRadiancePicture, closeRadiance, path, out, failure);
}
