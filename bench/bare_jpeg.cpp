#include "bare_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace celorama_bench {
namespace {

// libjpeg's default handler ends the process; this one jumps back to the caller instead. libjpeg
// hands back a pointer to `manager`, so it must stay the first member.
struct ErrorHandler {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void stopCoding(j_common_ptr coder)
{
    (*coder->err->output_message)(coder);
    std::longjmp(reinterpret_cast<ErrorHandler*>(coder->err)->jump, 1);
}

// Kept out of writeJpegFile so that the long jump skips no destructors.
bool encode(jpeg_compress_struct* encoder, ErrorHandler* errors, const Picture& picture,
            bool fullChroma, const std::vector<std::string>& app1, FILE* file)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_stdio_dest(encoder, file);
    encoder->image_width = static_cast<JDIMENSION>(picture.width);
    encoder->image_height = static_cast<JDIMENSION>(picture.height);
    encoder->input_components = 3;
    encoder->in_color_space = JCS_RGB;
    jpeg_set_defaults(encoder);
    jpeg_set_quality(encoder, 90, TRUE);
    if (fullChroma) {
        encoder->comp_info[0].h_samp_factor = 1;
        encoder->comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(encoder, TRUE);
    for (const std::string& segment : app1)
        jpeg_write_marker(encoder, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                          static_cast<unsigned int>(segment.size()));
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    while (encoder->next_scanline < encoder->image_height) {
        // libjpeg takes rows as non-const pointers but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[encoder->next_scanline * rowBytes]);
        jpeg_write_scanlines(encoder, &row, 1);
    }
    jpeg_finish_compress(encoder);
    return true;
}

// Kept out of decodeJpegBare so that the long jump skips no destructors.
size_t decode(jpeg_decompress_struct* decoder, ErrorHandler* errors, FILE* file)
{
    unsigned char* volatile pixels = nullptr;
    JSAMPROW* volatile rows = nullptr;
    if (setjmp(errors->jump)) {
        std::free(rows);
        std::free(pixels);
        return 0;
    }
    jpeg_stdio_src(decoder, file);
    jpeg_read_header(decoder, TRUE);
    decoder->out_color_space = JCS_RGB;
    jpeg_start_decompress(decoder);

    const size_t height = decoder->output_height;
    const size_t rowBytes = size_t(decoder->output_width) * decoder->output_components;
    pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    rows = static_cast<JSAMPROW*>(std::malloc(sizeof(JSAMPROW) * height));
    if (!pixels || !rows)
        ERREXIT1(decoder, JERR_OUT_OF_MEMORY, 0);
    for (size_t i = 0; i < height; ++i)
        rows[i] = pixels + (height - 1 - i) * rowBytes;
    while (decoder->output_scanline < decoder->output_height)
        jpeg_read_scanlines(decoder, rows + decoder->output_scanline,
                            decoder->output_height - decoder->output_scanline);
    jpeg_finish_decompress(decoder);
    std::free(rows);
    std::free(pixels);
    return rowBytes * height;
}

}  // namespace

bool writeJpegFile(const std::string& path, const Picture& picture, bool fullChroma,
                   std::string* error, const std::vector<std::string>& app1)
{
    if (picture.channels != 3) {
        *error = path + ": JPEG holds no alpha; the picture must be RGB";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": cannot open it for writing";
        return false;
    }
    jpeg_compress_struct encoder{};
    ErrorHandler errors{};
    encoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = stopCoding;
    jpeg_create_compress(&encoder);
    bool written = encode(&encoder, &errors, picture, fullChroma, app1, file);
    jpeg_destroy_compress(&encoder);
    written = std::ferror(file) == 0 && written;
    if (std::fclose(file) != 0 || !written) {
        *error = path + ": libjpeg could not write it";
        return false;
    }
    return true;
}

size_t decodeJpegBare(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    jpeg_decompress_struct decoder{};
    ErrorHandler errors{};
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = stopCoding;
    jpeg_create_decompress(&decoder);
    const size_t bytes = decode(&decoder, &errors, file);
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return bytes;
}

}  // namespace celorama_bench
