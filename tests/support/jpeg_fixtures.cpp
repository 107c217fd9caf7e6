#include "jpeg_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "png_fixtures.h"

namespace celorama_test {
namespace {

// libjpeg hands `manager` back to the callbacks, which find the jump from it: first member.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void recordError(j_common_ptr codec)
{
    auto* errors = reinterpret_cast<Errors*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

J_COLOR_SPACE inputSpace(JpegColour colour)
{
    switch (colour) {
    case JpegColour::grey:
        return JCS_GRAYSCALE;
    case JpegColour::cmyk:
    case JpegColour::ycck:
        return JCS_CMYK;
    default:
        return JCS_RGB;
    }
}

J_COLOR_SPACE storedSpace(JpegColour colour)
{
    switch (colour) {
    case JpegColour::grey:
        return JCS_GRAYSCALE;
    case JpegColour::rgb:
        return JCS_RGB;
    case JpegColour::cmyk:
        return JCS_CMYK;
    case JpegColour::ycck:
        return JCS_YCCK;
    default:
        return JCS_YCbCr;
    }
}

// Where the compressor's bytes go: into `file`, or with none into a buffer of libjpeg's memory
// destination, which hands it over malloc'd.
struct Destination {
    std::FILE* file;
    unsigned char** buffer;
    unsigned long* size;
};

// Everything is prepared by the callers, so that no object with a destructor is live across
// the jump; `row` is the callers' and fills `rowSamples`, which holds one row.
bool compress(const JpegSpec& spec, const JpegRowFn& row, uint8_t* rowSamples,
              const Destination& destination, Errors* errors)
{
    jpeg_compress_struct codec;
    codec.err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = recordError;
    errors->manager.output_message = ignoreMessage;
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(&codec);
        return false;
    }
    jpeg_create_compress(&codec);
    if (destination.file)
        jpeg_stdio_dest(&codec, destination.file);
    else
        jpeg_mem_dest(&codec, destination.buffer, destination.size);
    codec.image_width = static_cast<JDIMENSION>(spec.width);
    codec.image_height = static_cast<JDIMENSION>(spec.height);
    codec.input_components = jpegSampleCount(spec.colour);
    codec.in_color_space = inputSpace(spec.colour);
    jpeg_set_defaults(&codec);
    jpeg_set_colorspace(&codec, storedSpace(spec.colour));
    jpeg_set_quality(&codec, spec.quality, TRUE);
    if (!spec.subsampled || spec.colour == JpegColour::rgb || spec.colour == JpegColour::cmyk) {
        for (int c = 0; c < codec.num_components; ++c)
            codec.comp_info[c].h_samp_factor = codec.comp_info[c].v_samp_factor = 1;
    }
    codec.arith_code = spec.arithmetic ? TRUE : FALSE;
    codec.restart_interval = static_cast<unsigned>(spec.restartInterval);
    if (spec.progressive)
        jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);
    while (codec.next_scanline < codec.image_height) {
        row(static_cast<int>(codec.next_scanline), rowSamples);
        JSAMPROW rows = rowSamples;
        jpeg_write_scanlines(&codec, &rows, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    return true;
}

bool decompress(const std::vector<uint8_t>& file, BareJpeg* out, Errors* errors)
{
    jpeg_decompress_struct codec;
    codec.err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = recordError;
    errors->manager.output_message = ignoreMessage;
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(&codec);
        return false;
    }
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&codec, TRUE);
    if (codec.jpeg_color_space == JCS_GRAYSCALE)
        codec.out_color_space = JCS_GRAYSCALE;
    else if (codec.jpeg_color_space == JCS_CMYK || codec.jpeg_color_space == JCS_YCCK)
        codec.out_color_space = JCS_CMYK;
    else
        codec.out_color_space = JCS_RGB;
    jpeg_start_decompress(&codec);
    out->width = static_cast<int>(codec.output_width);
    out->height = static_cast<int>(codec.output_height);
    out->components = codec.output_components;
    const size_t rowBytes = static_cast<size_t>(out->width) * out->components;
    out->samples.resize(rowBytes * out->height);
    while (codec.output_scanline < codec.output_height) {
        JSAMPROW row = out->samples.data() + rowBytes * codec.output_scanline;
        jpeg_read_scanlines(&codec, &row, 1);
    }
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
    return true;
}

}  // namespace

int jpegSampleCount(JpegColour colour)
{
    switch (colour) {
    case JpegColour::grey:
        return 1;
    case JpegColour::cmyk:
    case JpegColour::ycck:
        return 4;
    default:
        return 3;
    }
}

std::vector<uint8_t> encodeJpeg(const JpegSpec& spec, const std::vector<uint8_t>& samples,
                                std::string* error)
{
    const size_t expected = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) *
                            static_cast<size_t>(jpegSampleCount(spec.colour));
    if (samples.size() != expected) {
        *error = "expected " + std::to_string(expected) + " samples, got " +
                 std::to_string(samples.size());
        return {};
    }
    const size_t rowBytes = static_cast<size_t>(spec.width) * jpegSampleCount(spec.colour);
    std::vector<uint8_t> rowSamples(rowBytes);
    const JpegRowFn fromSamples = [&](int y, uint8_t* out) {
        std::copy_n(samples.begin() + static_cast<ptrdiff_t>(rowBytes * y), rowBytes, out);
    };
    Errors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded =
        compress(spec, fromSamples, rowSamples.data(), {nullptr, &buffer, &size}, &errors);
    std::vector<uint8_t> bytes;
    if (encoded)
        bytes.assign(buffer, buffer + size);
    else
        *error = std::string("libjpeg: ") + errors.message;
    std::free(buffer);
    return bytes;
}

bool writeJpeg(const std::string& path, const JpegSpec& spec, const std::vector<uint8_t>& samples,
               std::string* error)
{
    const std::vector<uint8_t> bytes = encodeJpeg(spec, samples, error);
    if (bytes.empty())
        return false;
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool writeJpegRows(const std::string& path, const JpegSpec& spec, const JpegRowFn& row,
                   std::string* error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    std::vector<uint8_t> rowSamples(static_cast<size_t>(spec.width) * jpegSampleCount(spec.colour));
    Errors errors{};
    const bool encoded = compress(spec, row, rowSamples.data(), {file, nullptr, nullptr}, &errors);
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || (encoded && !written)) {
        *error = "cannot write " + path;
        return false;
    }
    if (!encoded)
        *error = std::string("libjpeg: ") + errors.message;
    return encoded;
}

bool decodeJpegBare(const std::vector<uint8_t>& file, BareJpeg* out, std::string* error)
{
    Errors errors{};
    if (decompress(file, out, &errors))
        return true;
    *error = std::string("libjpeg: ") + errors.message;
    return false;
}

std::vector<uint8_t> jpegTestSamples(int width, int height, int count)
{
    std::vector<uint8_t> samples;
    samples.reserve(static_cast<size_t>(width) * height * count);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < count; ++c) {
                const int gradient = (x * (c + 1) * 255 / std::max(width, 1) + y * 160 / height);
                const int detail = ((x / 3 + y / 2 + c) % 5) * 12;
                samples.push_back(static_cast<uint8_t>((gradient + detail) & 0xff));
            }
        }
    }
    return samples;
}

std::vector<uint8_t> jpegScanBomb(int side, int scans)
{
    const uint8_t hi = static_cast<uint8_t>(side >> 8);
    const uint8_t lo = static_cast<uint8_t>(side & 0xff);
    std::vector<uint8_t> file{0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    file.insert(file.end(), 64, 1);
    file.insert(file.end(), {0xff, 0xc2, 0x00, 0x0b, 0x08, hi, lo, hi, lo, 0x01, 0x01, 0x11, 0x00});
    // One DC code, of one bit, for a difference of 0.
    file.insert(file.end(), {0xff, 0xc4, 0x00, 0x14, 0x00, 0x01});
    file.insert(file.end(), 15, 0);
    file.push_back(0x00);
    const size_t blocks = static_cast<size_t>((side + 7) / 8) * ((side + 7) / 8);
    for (int scan = 0; scan < scans; ++scan) {
        file.insert(file.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
        file.insert(file.end(), (blocks + 7) / 8, 0x00);
    }
    file.insert(file.end(), {0xff, 0xd9});
    return file;
}

}  // namespace celorama_test
