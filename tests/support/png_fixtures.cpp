#include "png_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace celorama_test {
namespace {

// Everything the encoder needs, prepared outside the function that libpng may leave by
// longjmp, so no object with a destructor is live across it. Rows come from `rows`, or with
// none pixel by pixel from `pixel`; bytes go to `file`, or with none to `bytes`.
struct EncodeJob {
    const PngSpec* spec;
    const PngPixelFn* pixel;
    const PngRowFn* rows;
    std::vector<uint8_t>* row;
    std::vector<uint8_t>* bytes;
    std::FILE* file;
    std::string* error;
    const std::vector<png_color>* palette;
    png_color_16 transparent;
};

void appendToBytes(png_structp png, png_bytep data, size_t length)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void writeToFile(png_structp png, png_bytep data, size_t length)
{
    if (std::fwrite(data, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length)
        png_error(png, "cannot write the file");
}

void flushNothing(png_structp) {}

void recordError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void fillRow(const EncodeJob& job, int y)
{
    if (job.rows) {
        (*job.rows)(y, job.row->data());
        return;
    }
    const PngSpec& spec = *job.spec;
    const int channels = pngChannelCount(spec.colorType);
    const int depth = spec.bitDepth;
    const unsigned mask = depth >= 16 ? 0xffffu : (1u << depth) - 1u;
    std::vector<uint8_t>& row = *job.row;
    std::fill(row.begin(), row.end(), uint8_t{0});
    size_t bit = 0;
    for (int x = 0; x < spec.width; ++x) {
        const PngPixel samples = (*job.pixel)(x, y);
        for (int c = 0; c < channels; ++c, bit += static_cast<size_t>(depth)) {
            const unsigned value = samples[static_cast<size_t>(c)] & mask;
            if (depth == 16) {
                row[bit / 8] = static_cast<uint8_t>(value >> 8);
                row[bit / 8 + 1] = static_cast<uint8_t>(value & 0xff);
            } else {
                // Samples narrower than a byte are packed from the most significant bit.
                const unsigned shift = 8u - static_cast<unsigned>(depth) - bit % 8;
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (value << shift));
            }
        }
    }
}

void setTransparency(png_structp png, png_infop info, EncodeJob* job)
{
    const PngSpec& spec = *job->spec;
    if (spec.colorType == pngPalette && !spec.paletteAlpha.empty()) {
        png_set_tRNS(png, info, spec.paletteAlpha.data(),
                     static_cast<int>(spec.paletteAlpha.size()), nullptr);
    } else if (spec.transparentColour) {
        const PngPixel& colour = *spec.transparentColour;
        job->transparent.gray = colour[0];
        job->transparent.red = colour[0];
        job->transparent.green = colour[1];
        job->transparent.blue = colour[2];
        png_set_tRNS(png, info, nullptr, 0, &job->transparent);
    }
}

// Only plain pointers live in this frame: libpng reports errors by longjmp back into it.
bool encodeWithLibpng(EncodeJob* job)
{
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, job->error, recordError, ignoreWarning);
    if (!png) {
        *job->error = "png_create_write_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *job->error = "png_create_info_struct failed";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }

    const PngSpec& spec = *job->spec;
    if (job->file)
        png_set_write_fn(png, job->file, writeToFile, flushNothing);
    else
        png_set_write_fn(png, job->bytes, appendToBytes, flushNothing);
    if (spec.fastEncoding) {
        png_set_compression_level(png, 1);
        png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width),
                 static_cast<png_uint_32>(spec.height), spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job->palette->empty())
        png_set_PLTE(png, info, job->palette->data(), static_cast<int>(job->palette->size()));
    setTransparency(png, info, job);
    png_write_info(png, info);

    const int passes = spec.interlaced ? png_set_interlace_handling(png) : 1;
    const int rows = passes * spec.height;
    // Files are written whole: writePngRows refuses a truncation.
    const size_t headerBytes = job->bytes ? job->bytes->size() : 0;
    bool stoppedEarly = false;
    for (int call = 0; call < rows && !stoppedEarly; ++call) {
        fillRow(*job, call % spec.height);
        png_write_row(png, job->row->data());
        // libpng emits a data chunk only when its buffer fills: stop at the first one due.
        stoppedEarly = spec.rowsBeforeTruncation >= 0 && call + 1 >= spec.rowsBeforeTruncation &&
                       job->bytes->size() > headerBytes;
    }
    if (!stoppedEarly)
        png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
}

// Drops everything from the middle of the last IDAT chunk's data on.
void cutInsideLastIdat(std::vector<uint8_t>* bytes)
{
    constexpr size_t signatureBytes = 8;
    size_t cutAt = bytes->size();
    for (size_t at = signatureBytes; at + 8 <= bytes->size();) {
        const uint32_t length = bigEndian32(*bytes, at);
        if (std::equal(bytes->begin() + static_cast<long>(at + 4),
                       bytes->begin() + static_cast<long>(at + 8), "IDAT"))
            cutAt = at + 8 + length / 2;
        at += 12 + length;
    }
    bytes->resize(cutAt);
}

size_t rowBytes(const PngSpec& spec)
{
    const size_t bits = static_cast<size_t>(spec.width) *
                        static_cast<size_t>(pngChannelCount(spec.colorType)) *
                        static_cast<size_t>(spec.bitDepth);
    return (bits + 7) / 8;
}

std::vector<png_color> paletteOf(const PngSpec& spec)
{
    std::vector<png_color> palette;
    for (const PngPaletteEntry& entry : spec.palette)
        palette.push_back(png_color{entry.red, entry.green, entry.blue});
    return palette;
}

}  // namespace

PngPixel pngGrain(int x, int y)
{
    uint32_t h = uint32_t(x) * 0x9e3779b1u ^ uint32_t(y) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return {uint16_t(h | 0x80), uint16_t(h >> 8), uint16_t(h >> 16), uint16_t(h >> 4)};
}

int pngChannelCount(int colorType)
{
    switch (colorType) {
    case pngGrey:
    case pngPalette:
        return 1;
    case pngGreyAlpha:
        return 2;
    case pngRgb:
        return 3;
    case pngRgba:
        return 4;
    default:
        return 0;
    }
}

std::vector<uint8_t> encodePng(const PngSpec& spec, const PngPixelFn& pixel, std::string* error)
{
    std::vector<uint8_t> bytes;
    if (spec.width <= 0 || spec.height <= 0 || pngChannelCount(spec.colorType) == 0) {
        *error = "bad size or colour type";
        return bytes;
    }
    const std::vector<png_color> palette = paletteOf(spec);
    std::vector<uint8_t> row(rowBytes(spec));

    EncodeJob job{&spec, &pixel, nullptr, &row, &bytes, nullptr, error, &palette, {}};
    if (!encodeWithLibpng(&job))
        bytes.clear();
    else if (spec.rowsBeforeTruncation >= 0)
        cutInsideLastIdat(&bytes);
    return bytes;
}

std::vector<uint8_t> encodePng(const PngSpec& spec, const std::vector<uint16_t>& samples,
                               std::string* error)
{
    const size_t channels = static_cast<size_t>(pngChannelCount(spec.colorType));
    const size_t needed =
        static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) * channels;
    if (channels == 0 || samples.size() != needed) {
        *error = "expected " + std::to_string(needed) + " samples, got " +
                 std::to_string(samples.size());
        return {};
    }
    const PngPixelFn fromBuffer = [&](int x, int y) {
        PngPixel pixel{};
        const size_t first =
            (static_cast<size_t>(y) * static_cast<size_t>(spec.width) + static_cast<size_t>(x)) *
            channels;
        for (size_t c = 0; c < channels; ++c)
            pixel[c] = samples[first + c];
        return pixel;
    };
    return encodePng(spec, fromBuffer, error);
}

bool writePng(const std::string& path, const PngSpec& spec, const PngPixelFn& pixel,
              std::string* error)
{
    const std::vector<uint8_t> bytes = encodePng(spec, pixel, error);
    if (bytes.empty())
        return false;
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const PngSpec& spec, const std::vector<uint16_t>& samples,
              std::string* error)
{
    const std::vector<uint8_t> bytes = encodePng(spec, samples, error);
    if (bytes.empty())
        return false;
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool writePngRows(const std::string& path, const PngSpec& spec, const PngRowFn& row,
                  std::string* error)
{
    if (spec.width <= 0 || spec.height <= 0 || pngChannelCount(spec.colorType) == 0 ||
        spec.interlaced || spec.rowsBeforeTruncation >= 0) {
        *error = "bad size or colour type, or an interlaced or truncated file asked for";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    const std::vector<png_color> palette = paletteOf(spec);
    std::vector<uint8_t> rowBuffer(rowBytes(spec));
    EncodeJob job{&spec, nullptr, &row, &rowBuffer, nullptr, file, error, &palette, {}};
    const bool encoded = encodeWithLibpng(&job);
    if (std::fclose(file) != 0 && encoded) {
        *error = "cannot write " + path;
        return false;
    }
    return encoded;
}

bool writeFineStripesPng(const std::string& path, int width, int height, std::string* error)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = pngGrey;
    return writePng(
        path, spec, [](int x, int) { return PngPixel{static_cast<uint16_t>(x % 2 ? 255 : 0)}; },
        error);
}

bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                 std::string* error)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = pngRgb;
    std::vector<uint16_t> samples(rgb.begin(), rgb.end());
    return writePng(path, spec, samples, error);
}

std::vector<uint8_t> readRgbPng(const std::string& path, int* width, int* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // An empty vector's data() may be null, which fwrite must never be given.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool writeFile(const std::string& path, const std::string& text)
{
    return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

}  // namespace celorama_test
