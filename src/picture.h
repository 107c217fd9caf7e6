#pragma once

#include <GL/gl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A decoded picture, bottom row first, rows packed with no padding: 8 bits per channel, or for
// high dynamic range pictures four half floats a pixel (see halfFloatPixelBytes).
struct TexData {
    int32_t width;
    int32_t height;
    GLenum format;          // GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA, GL_BGR or GL_BGRA
    int32_t components;     // bytes per pixel: 1 to 4, also the texture's internal format, or
                            // halfFloatPixelBytes
    unsigned char* pixels;  // malloc'd, width * height * components bytes; owned by the caller
};

// The bytes of a high dynamic range pixel (format GL_RGBA): red, green, blue and 1.0 as IEEE
// half floats in the machine's byte order, linear light, as displayable values: no NaN and
// nothing negative (both made 0), and anything beyond the half range +Inf.
constexpr int32_t halfFloatPixelBytes = 8;

// Whether a picture holds half floats rather than bytes.
inline bool isHighDynamicRange(const TexData& picture)
{
    return picture.components == halfFloatPixelBytes;
}

// 1.0 as a half float, the alpha of every high dynamic range pixel.
constexpr uint16_t halfOne = 0x3c00;

// Drops the lowest `shift` bits of `bits`, rounding to nearest, ties to even; a carry out of
// the mantissa moves into the exponent, which is the right result up to +Inf.
inline uint16_t roundedShift(uint32_t bits, uint32_t shift)
{
    const uint32_t kept = bits >> shift;
    const uint32_t rest = bits & ((uint32_t{1} << shift) - 1);
    const uint32_t half = uint32_t{1} << (shift - 1);
    return static_cast<uint16_t>(kept + (rest > half || (rest == half && (kept & 1))));
}

// The displayable half float nearest `value`: 0 for NaN and for values not above 0, +Inf
// beyond the half range, else rounded to the nearest half, ties to even. Inline, as readers
// and the smaller levels apply it to every value of a picture.
inline uint16_t halfFromFloat(float value)
{
    if (!(value > 0.0f))
        return 0;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t exponent = bits >> 23;
    const uint32_t mantissa = bits & 0x7fffff;
    if (exponent >= 143)  // 2^16 and above, +Inf included
        return 0x7c00;
    if (exponent >= 113) {  // a normal half, rounded as roundedShift does, in one add
        const uint32_t rebiased = ((exponent - 112) << 23) | mantissa;
        return static_cast<uint16_t>((rebiased + 0xfff + ((rebiased >> 13) & 1)) >> 13);
    }
    if (exponent < 102)  // below half the smallest subnormal half
        return 0;
    return roundedShift(mantissa | 0x800000, 126 - exponent);
}

// A half float made displayable: NaN and negative values (and -0) become 0. Inline, as it is
// applied to every value of a picture: sign, NaN and nothing else lie above +Inf's bits.
inline uint16_t displayableHalf(uint16_t half)
{
    return half <= 0x7c00 ? half : 0;
}

struct ImageSize {
    int width;
    int height;
};

// What kind of fault keeps a picture from being shown.
enum class FailureKind {
    none,             // nothing has failed
    cannotOpen,       // the file cannot be opened or read
    notThisFormat,    // the file is not of the format its name says
    damaged,          // the file is damaged or cut short, or holds what the viewer cannot show
    outOfMemory,      // the memory at hand does not hold what the picture needs
    tooLarge,         // decoding it would take more than the viewer allows
    refusedByOpenGL,  // OpenGL refused the picture
};

// The largest diagnostic a failure holds, a long path included; longer ones are cut.
constexpr size_t failureTextBytes = 8192;

// Why a picture cannot be shown: its diagnostic exactly as it is printed, without the final
// newline (an OpenGL refusal may hold two lines joined by '\n'). A fixed buffer, as it is written
// where memory has run out and from libraries' error handlers that jump past destructors.
struct Failure {
    FailureKind kind = FailureKind::none;
    char text[failureTextBytes] = "";
};

// Records a failure of `kind` with the text `format` and its arguments make, as printf does,
// unless `failure` already holds one: the first failure is the cause, and what fails after it
// is only its consequence.
void recordFailure(Failure* failure, FailureKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Records that a picture of this size does not fit the memory at hand.
void recordOutOfMemory(Failure* failure, int width, int height);

// Records that the textures of the picture at `path`, of `size` as its file stores it, would
// take `needed` bytes where the system has `available`, as
// `celorama: "PATH": a WxH picture needs 49.7 GiB of memory, and 21.3 GiB is available`:
// sizes from 1 GiB up in GiB to a tenth, smaller ones in whole MiB.
void recordBeyondMemory(Failure* failure, const char* path, ImageSize size, double needed,
                        double available);

// Records that the memory at hand does not hold what reading the header of the file at `path`
// takes, before the picture's size is known.
void recordOutOfMemoryForHeader(Failure* failure, const char* path);

// Records that the file at `path` cannot be opened or read, with the system's reason for
// `error` (an errno value), as perror would print it.
void recordFileError(Failure* failure, const char* path, int error);

// Records a fault of `kind` in the file at `path`, as `celorama: "PATH": <what>`.
void recordFileFault(Failure* failure, FailureKind kind, const char* path, const char* what);

// Records that the file at `path` is not of the format its name says, by the format's name.
void recordNotThisFormat(Failure* failure, const char* path, const char* formatName);

// Prints the failure's text and a newline on standard error: the one place where a failure to
// show a picture is reported. The failure must have been recorded.
void reportFailure(const Failure& failure);

// Reads up to `count` bytes of `file` into `buffer`, as fread does, and adds what it got to
// `consumed`: how far the reader has read, which other threads may load (relaxed) while it
// reads, without waiting for the file's lock as ftell would.
size_t readCounted(FILE* file, void* buffer, size_t count, std::atomic<long>* consumed);

// Outcome of decoding a picture file; `failed` has been recorded in the reader's failure.
enum class ReadResult { ok, failed };

// Decodes the next `count` rows of an open picture, in the file's order, into `rows` (width *
// components bytes each); every reader has one, behind its own handle `reader`.
using RowReader = bool (*)(void* reader, unsigned char** rows, int count);

// Gives `layout` a new pixel buffer, bottom row first, and decodes all rows of an open picture
// into it through `readRows`, which gives them top row first or bottom row first. False when
// memory runs out (recorded in `failure`) or a row cannot be read (recorded by the reader); no
// buffer is left then.
bool readWholePicture(RowReader readRows, void* reader, bool topFirst, TexData* layout,
                      Failure* failure);

// A reader's whole-file read: opens the file, decodes all of it into `out` and closes it, with
// the reader's own results; failures are recorded in `failure`.
template <typename Reader>
ReadResult readWholeFile(ReadResult (*open)(const char*, TexData*, Failure*, Reader**),
                         bool (*readPicture)(Reader*, TexData*), void (*close)(Reader*),
                         const char* path, TexData* out, Failure* failure)
{
    Reader* reader = nullptr;
    const ReadResult result = open(path, out, failure, &reader);
    if (result != ReadResult::ok)
        return result;
    const bool read = readPicture(reader, out);
    close(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}
