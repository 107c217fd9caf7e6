#include "heif_reader.h"

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Sides up to the largest AV1 codes and beyond what a grid's 16-bit sides reach: memory, which
// the viewer checks from the header before a pixel is decoded, decides below that. Above it a
// header is absurd, and libheif refuses it as it reads the boxes.
constexpr int largestSide = 65536;

// The largest coding block of HEVC and AV1, by which a coded picture may exceed the one shown.
constexpr int codingBlockSide = 128;

// The file as libheif reads it, through our own calls: positions are kept here, as ftell would
// wait for the file's lock while another thread reads.
struct HEIFInput {
    FILE* file;
    int64_t position;
    int64_t size;
    std::atomic<long> consumed;
};

int64_t inputPosition(void* userdata)
{
    return static_cast<HEIFInput*>(userdata)->position;
}

int readInput(void* data, size_t size, void* userdata)
{
    auto* input = static_cast<HEIFInput*>(userdata);
    const size_t got = readCounted(input->file, data, size, &input->consumed);
    input->position += static_cast<int64_t>(got);
    return got == size ? 0 : -1;
}

int seekInput(int64_t position, void* userdata)
{
    auto* input = static_cast<HEIFInput*>(userdata);
    if (position < 0 || position > input->size ||
        std::fseek(input->file, static_cast<long>(position), SEEK_SET) != 0)
        return -1;
    input->position = position;
    return 0;
}

// The file does not grow while it is read: what lies beyond its size never comes.
heif_reader_grow_status waitForInputSize(int64_t target, void* userdata)
{
    return target <= static_cast<HEIFInput*>(userdata)->size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader inputReader{1, inputPosition, readInput, seekInput, waitForInputSize};

}  // namespace

struct HEIFReader {
    const char* path;  // not owned
    Failure* failure;  // not owned
    HEIFInput input;
    heif_context* context;
    heif_image_handle* handle;
    heif_image* image;  // the decoded picture, from the first row read until the last is read,
                        // or, lent, until the reader closes
    int width;
    int height;
    int components;
    int rowsRead;
    bool widened;
};

namespace {

// libheif ends some of its reasons with a newline: the line is printed without it.
void recordHEIFError(HEIFReader* reader, const heif_error& error)
{
    const int length = static_cast<int>(std::strcspn(error.message, "\n"));
    recordFailure(reader->failure, FailureKind::damaged, "celorama: \"%s\": %.*s", reader->path,
                  length, error.message);
}

// Reads the boxes and the primary image's header; false once libheif's reason is recorded.
bool readHeader(HEIFReader* reader, TexData* layout)
{
    reader->context = heif_context_alloc();
    if (!reader->context) {
        recordOutOfMemoryForHeader(reader->failure, reader->path);
        return false;
    }
    heif_context_set_maximum_image_size_limit(reader->context, largestSide);
    heif_error error =
        heif_context_read_from_reader(reader->context, &inputReader, &reader->input, nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(reader->context, &reader->handle);
    if (error.code != heif_error_Ok) {
        recordHEIFError(reader, error);
        return false;
    }
    // libheif gives the size the picture has once it is turned as the file says.
    reader->width = heif_image_handle_get_width(reader->handle);
    reader->height = heif_image_handle_get_height(reader->handle);
    if (reader->width < 1 || reader->height < 1) {
        recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                        "the primary image has no size");
        return false;
    }
    // The decoder sizes its pictures by the coded stream, not by the header the viewer's memory
    // check trusts: a 16 x 16 header over a stream coded 4095 x 64784 took gigabytes. Coded
    // sides beyond the header's, but for a coding block's padding, are refused.
    heif_context_set_maximum_image_size_limit(
        reader->context, std::max(reader->width, reader->height) + codingBlockSide);
    const bool alpha = heif_image_handle_has_alpha_channel(reader->handle);
    reader->components = alpha ? 4 : 3;
    *layout = {reader->width, reader->height, GLenum(alpha ? GL_RGBA : GL_RGB), reader->components,
               nullptr};
    return true;
}

ReadResult openAs(const char* path, const char* formatName, TexData* layout, Failure* failure,
                  HEIFReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    // libheif reads a box at a time, most of them a few bytes: read ahead in large blocks.
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    uint8_t head[12];
    const size_t headBytes = std::fread(head, 1, sizeof head, file);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    struct stat status {};
    if (std::ferror(file) || ::fstat(fileno(file), &status) != 0) {
        recordFileError(failure, path, errno);
        std::fclose(file);
        return ReadResult::failed;
    }
    if (headBytes < sizeof head || heif_check_filetype(head, sizeof head) == heif_filetype_no) {
        recordNotThisFormat(failure, path, formatName);
        std::fclose(file);
        return ReadResult::failed;
    }
    // libheif reads from the start; the bytes looked at here are counted as it reads them.
    std::rewind(file);
    auto* opened = new (std::nothrow) HEIFReader{};
    if (!opened) {
        recordOutOfMemoryForHeader(failure, path);
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->path = path;
    opened->failure = failure;
    opened->input.file = file;
    opened->input.size = static_cast<int64_t>(status.st_size);
    if (!readHeader(opened, layout)) {
        closeHEIF(opened);
        *layout = TexData{};
        return ReadResult::failed;
    }
    *reader = opened;
    return ReadResult::ok;
}

// The bytes a pixel of the decoded picture: widened, libheif gives colour with an opaque alpha
// itself.
int pixelBytesOf(const HEIFReader* reader)
{
    return reader->widened ? 4 : reader->components;
}

// Decodes the whole picture, turned as the file says, 8 bits a channel: libheif drops the lower
// bits of deeper files itself. False once libheif's reason is recorded.
bool decodePicture(HEIFReader* reader)
{
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (!options) {
        recordOutOfMemory(reader->failure, reader->width, reader->height);
        return false;
    }
    options->convert_hdr_to_8bit = 1;
    const heif_chroma chroma =
        pixelBytesOf(reader) == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    const heif_error error =
        heif_decode_image(reader->handle, &reader->image, heif_colorspace_RGB, chroma, options);
    heif_decoding_options_free(options);
    if (error.code != heif_error_Ok) {
        recordHEIFError(reader, error);
        return false;
    }
    // The rows are copied by the size the header promised.
    if (heif_image_get_primary_width(reader->image) != reader->width ||
        heif_image_get_primary_height(reader->image) != reader->height ||
        heif_image_get_bits_per_pixel_range(reader->image, heif_channel_interleaved) != 8) {
        recordFileFault(reader->failure, FailureKind::damaged, reader->path,
                        "the decoded picture is not the one its header describes");
        return false;
    }
    return true;
}

}  // namespace

ReadResult openHEIF(const char* path, TexData* layout, Failure* failure, HEIFReader** reader)
{
    return openAs(path, "HEIF", layout, failure, reader);
}

ReadResult openAVIF(const char* path, TexData* layout, Failure* failure, HEIFReader** reader)
{
    return openAs(path, "AVIF", layout, failure, reader);
}

void widenHEIFRows(HEIFReader* reader)
{
    reader->widened = true;
}

bool readHEIFRows(HEIFReader* reader, unsigned char** rows, int count)
{
    if (!reader->image && !decodePicture(reader))
        return false;
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(reader->image, heif_channel_interleaved, &stride);
    const size_t rowBytes = size_t(reader->width) * size_t(pixelBytesOf(reader));
    for (int i = 0; i < count; ++i)
        std::memcpy(rows[i], plane + size_t(stride) * size_t(reader->rowsRead + i), rowBytes);
    reader->rowsRead += count;
    // The picture is shown far longer than it loads: its decoded copy goes as soon as it is
    // handed on.
    if (reader->rowsRead == reader->height) {
        heif_image_release(reader->image);
        reader->image = nullptr;
    }
    return true;
}

bool lendHEIFRows(HEIFReader* reader, int count, unsigned char** lowest, ptrdiff_t* stride)
{
    if (!reader->image && !decodePicture(reader))
        return false;
    int planeStride = 0;
    uint8_t* plane = heif_image_get_plane(reader->image, heif_channel_interleaved, &planeStride);
    reader->rowsRead += count;
    *lowest = plane + ptrdiff_t(planeStride) * (reader->rowsRead - 1);
    *stride = -ptrdiff_t(planeStride);
    return true;
}

namespace {

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readHEIFRows(static_cast<HEIFReader*>(reader), rows, count);
}

}  // namespace

bool readHEIFPicture(HEIFReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, true, layout, reader->failure);
}

double decodingBytesHEIF(const HEIFReader* reader)
{
    const double pixels = double(reader->width) * double(reader->height);
    const int sampleBytes = heif_image_handle_get_luma_bits_per_pixel(reader->handle) > 8 ? 2 : 1;
    // The viewer has colour widened to four bytes a pixel.
    return pixels * (sampleBytes * reader->components + 4);
}

long bytesReadHEIF(const HEIFReader* reader)
{
    return reader->input.consumed.load(std::memory_order_relaxed);
}

void closeHEIF(HEIFReader* reader)
{
    heif_image_release(reader->image);
    heif_image_handle_release(reader->handle);
    heif_context_free(reader->context);
    std::fclose(reader->input.file);
    delete reader;
}

ReadResult readHEIFFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openHEIF, readHEIFPicture, closeHEIF, path, out, failure);
}
