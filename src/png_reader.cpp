#include "png_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

bool getPNGtextureInfo(int colorType, TexData* out, Failure* failure)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        out->format = GL_LUMINANCE;
        out->components = 1;
        return true;
    case PNG_COLOR_TYPE_RGB:
        out->format = GL_RGB;
        out->components = 3;
        return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        out->format = GL_LUMINANCE_ALPHA;
        out->components = 2;
        return true;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        out->format = GL_RGBA;
        out->components = 4;
        return true;
    default:
        out->format = 0;
        out->components = 0;
        recordFailure(failure, FailureKind::damaged,
                      "celorama: getPNGtextureInfo: Unsupported color type %d", colorType);
        return false;
    }
}

namespace {

// The bytes read ahead of libpng (signature and IHDR), then the rest of the file.
struct PNGInput {
    FILE* file;
    const png_byte* pending;
    size_t pendingBytes;
    std::atomic<long> consumed;  // of the file, the bytes read ahead included
    bool rowsStand;  // whether the rows decoded so far are whole, so that a cut costs only the rest
    bool cut;        // whether the file ended where those rows stand
};

// libpng's own reader, but counting. A file cut short where the rows decoded so far are whole
// (a download that stopped) ends the rows there, with no failure, so that what arrived still
// shows, as a cut JPEG does; before them, or amid an interlaced picture's passes, it fails as
// libpng's own reader does, in its words. libpng asks for its compressed data in blocks of up
// to 8 KiB and takes a block whole or not at all, so the rows of a block cut in part are lost.
void readPNGData(png_structp png, png_bytep data, size_t length)
{
    auto* input = static_cast<PNGInput*>(png_get_io_ptr(png));
    const size_t ahead = std::min(length, input->pendingBytes);
    std::memcpy(data, input->pending, ahead);
    input->pending += ahead;
    input->pendingBytes -= ahead;
    if (readCounted(input->file, data + ahead, length - ahead, &input->consumed) == length - ahead)
        return;
    if (!input->rowsStand)
        png_error(png, "Read Error");
    input->cut = true;
    png_longjmp(png, 1);
}

// In place of libpng's own handler, which prints: the failure keeps the line libpng would have
// printed, and decoding jumps back, as libpng's handler would, to the function that set the
// jump buffer.
[[noreturn]] void recordPNGError(png_structp png, png_const_charp message)
{
    recordFailure(static_cast<Failure*>(png_get_error_ptr(png)), FailureKind::damaged,
                  "libpng error: %s", message ? message : "undefined");
    png_longjmp(png, 1);
}

}  // namespace

struct PNGReader {
    FILE* file;
    const char* path;  // not owned
    Failure* failure;  // not owned
    png_structp png;
    png_infop info;
    png_byte head[33];  // signature and IHDR, read ahead of libpng
    PNGInput input;
    png_uint_32 height;
    png_uint_32 rowsRead;
    int passes;
    int components;  // of the rows it gives
    bool rowsStarted;
    std::string xmp;  // the XMP packet, empty without one
};

namespace {

// XMP comes before the pixels, uncompressed, in an iTXt chunk of its own keyword: the keyword,
// a NUL, the compression flag and method, a language tag and a translated keyword each ended by
// a NUL, then the text. Every chunk libpng does not handle itself comes here, to be skipped.
int takeXMP(png_structp png, png_unknown_chunkp chunk)
{
    static constexpr char keyword[] = "XML:com.adobe.xmp";  // with its NUL
    auto* reader = static_cast<PNGReader*>(png_get_user_chunk_ptr(png));
    const std::string_view data(reinterpret_cast<const char*>(chunk->data), chunk->size);
    if (std::memcmp(chunk->name, "iTXt", 4) != 0 || !reader->xmp.empty() ||
        data.substr(0, sizeof keyword) != std::string_view(keyword, sizeof keyword))
        return 1;
    std::string_view rest = data.substr(sizeof keyword);
    if (rest.size() < 2 || rest[0] != 0)
        return 1;
    rest.remove_prefix(2);
    for (int field = 0; field < 2; ++field) {
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos)
            return 1;
        rest.remove_prefix(end + 1);
    }
    reader->xmp.assign(rest);
    return 1;
}

// libpng reports fatal errors by a long jump back into the function that set the jump buffer,
// skipping C++ destructors: those functions hold only plain values, and none of their locals
// that change after setjmp is used after the jump.
ReadResult readHeader(PNGReader* reader, TexData* out)
{
    png_structp png = reader->png;
    png_infop info = reader->info;
    if (setjmp(png_jmpbuf(png)))
        return ReadResult::failed;

    png_set_read_fn(png, &reader->input, readPNGData);
    png_set_sig_bytes(png, 8);
    // Sides up to PNG's own limit: memory, not libpng's default of a million, decides.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Ancillary chunks other than tRNS change nothing the viewer shows but for the XMP in an
    // iTXt chunk. Handled as chunks libpng does not know, they are read whole only up to its
    // limit on those (8 MB in Debian's build), and read through in small pieces beyond it (CRC
    // still checked); libpng's own text handlers would allocate as large a buffer as a chunk's
    // length claims: 2 GiB for a file of a few dozen bytes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_user_chunk_fn(png, reader, takeXMP);
    png_read_info(png, info);

    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    else if (bitDepth < 8)
        png_set_packing(png);
    reader->passes = png_set_interlace_handling(png);

    // The type the transformations above make of it, as png_read_update_info would report it:
    // that call sets up libpng's row buffers, a row of the picture's width and more, which
    // waits for the first row, so that a picture too large for memory is refused before it.
    int type = colorType == PNG_COLOR_TYPE_PALETTE ? PNG_COLOR_TYPE_RGB : colorType;
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        type |= PNG_COLOR_MASK_ALPHA;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    reader->height = height;
    return getPNGtextureInfo(type, out, reader->failure) ? ReadResult::ok : ReadResult::failed;
}

// Sets up libpng's rows, once; false (recorded) when the rows it would give are not those the
// layout promised, width * components bytes. Called where libpng's jump buffer is set.
bool startRows(PNGReader* reader)
{
    if (reader->rowsStarted)
        return true;
    reader->rowsStarted = true;
    png_read_update_info(reader->png, reader->info);
    const size_t width = png_get_image_width(reader->png, reader->info);
    // Rows in passes are whole only once the last pass is through.
    reader->input.rowsStand = reader->passes == 1;
    if (png_get_rowbytes(reader->png, reader->info) == width * size_t(reader->components))
        return true;
    recordFailure(reader->failure, FailureKind::damaged,
                  "celorama: Unsupported PNG layout (%d-bit samples)",
                  png_get_bit_depth(reader->png, reader->info));
    return false;
}

png_uint_32 bigEndian32(const png_byte* p)
{
    return png_uint_32{p[0]} << 24 | png_uint_32{p[1]} << 16 | png_uint_32{p[2]} << 8 | p[3];
}

// The size a PNG's header claims, read before libpng, so that where memory runs out for
// libpng's own state the message names the picture's size. False when the header does not
// hold a valid size, or its CRC shows it damaged, which libpng then reports.
bool claimedSize(const png_byte* head, size_t length, ImageSize* size)
{
    if (length < 33 || bigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        crc32(0, head + 12, 17) != bigEndian32(head + 29))
        return false;
    const png_uint_32 width = bigEndian32(head + 16);
    const png_uint_32 height = bigEndian32(head + 20);
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
        return false;
    *size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

}  // namespace

ReadResult openPNG(const char* path, TexData* layout, Failure* failure, PNGReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        recordFileError(failure, path, errno);
        return ReadResult::failed;
    }
    // libpng asks for a chunk at a time, 8 KiB in most files: read ahead in large blocks rather
    // than in a system call or more for each.
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    png_byte head[sizeof PNGReader::head];
    const size_t headBytes = std::fread(head, 1, sizeof head, file);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (std::ferror(file)) {
        recordFileError(failure, path, errno);
        std::fclose(file);
        return ReadResult::failed;
    }
    if (headBytes < 8 || png_sig_cmp(head, 0, 8) != 0) {
        recordNotThisFormat(failure, path, "PNG");
        std::fclose(file);
        return ReadResult::failed;
    }
    ImageSize size{};
    const bool sized = claimedSize(head, headBytes, &size);

    auto* opened = new (std::nothrow) PNGReader{};
    if (opened) {
        opened->file = file;
        opened->path = path;
        opened->failure = failure;
        std::memcpy(opened->head, head, headBytes);
        opened->input.file = file;
        opened->input.pending = opened->head + 8;
        opened->input.pendingBytes = headBytes - 8;
        opened->input.consumed.store(static_cast<long>(headBytes), std::memory_order_relaxed);
        opened->png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, recordPNGError, nullptr);
        opened->info = opened->png ? png_create_info_struct(opened->png) : nullptr;
    }
    // libpng says nothing when it cannot allocate its own state.
    if (!opened || !opened->info) {
        if (sized)
            recordOutOfMemory(failure, size.width, size.height);
        else
            recordOutOfMemoryForHeader(failure, path);
        if (opened)
            closePNG(opened);
        else
            std::fclose(file);
        return ReadResult::failed;
    }
    const ReadResult result = readHeader(opened, layout);
    if (result != ReadResult::ok) {
        closePNG(opened);
        return result;
    }
    opened->components = layout->components;
    *reader = opened;
    return ReadResult::ok;
}

bool isPNGInterlaced(const PNGReader* reader)
{
    return reader->passes > 1;
}

namespace {

// Rows past the end of a cut file are black; the warning comes once the last of them is given,
// as a cut JPEG's does.
void blackenRows(PNGReader* reader, unsigned char** rows, int count)
{
    const size_t rowBytes = size_t{png_get_image_width(reader->png, reader->info)} *
                            static_cast<size_t>(reader->components);
    for (int i = 0; i < count; ++i)
        std::memset(rows[i], 0, rowBytes);
    reader->rowsRead += static_cast<png_uint_32>(count);
    if (reader->rowsRead == reader->height)
        std::fprintf(stderr, "celorama: \"%s\": Premature end of PNG file\n", reader->path);
}

}  // namespace

bool readPNGRows(PNGReader* reader, unsigned char** rows, int count)
{
    png_structp png = reader->png;
    const png_uint_32 first = reader->rowsRead;
    if (setjmp(png_jmpbuf(png))) {
        if (!reader->input.cut)
            return false;
        // Cut amid the rows: libpng counts a row once it is in `rows`, and reads on past the
        // last row before counting that one, so its count says where the missing rows start.
        if (reader->rowsRead < reader->height)
            reader->rowsRead = png_get_current_row_number(png);
        const auto given = static_cast<int>(reader->rowsRead - first);
        blackenRows(reader, rows + given, count - given);
        return true;
    }
    if (reader->input.cut) {
        blackenRows(reader, rows, count);
        return true;
    }
    if (!startRows(reader))
        return false;
    if (reader->passes > 1) {
        png_read_image(png, rows);
        reader->rowsRead = reader->height;
        reader->input.rowsStand = true;
    } else {
        for (int i = 0; i < count; ++i)
            png_read_row(png, rows[i], nullptr);
        reader->rowsRead += static_cast<png_uint_32>(count);
    }
    if (reader->rowsRead == reader->height)
        png_read_end(png, nullptr);
    return true;
}

namespace {

bool readRowsOf(void* reader, unsigned char** rows, int count)
{
    return readPNGRows(static_cast<PNGReader*>(reader), rows, count);
}

}  // namespace

bool readPNGPicture(PNGReader* reader, TexData* layout)
{
    return readWholePicture(readRowsOf, reader, true, layout, reader->failure);
}

long bytesReadPNG(const PNGReader* reader)
{
    return reader->input.consumed.load(std::memory_order_relaxed);
}

std::string_view pngXMP(const PNGReader* reader)
{
    return reader->xmp;
}

void closePNG(PNGReader* reader)
{
    png_destroy_read_struct(reader->png ? &reader->png : nullptr,
                            reader->info ? &reader->info : nullptr, nullptr);
    std::fclose(reader->file);
    delete reader;
}

ReadResult readPNGFromFile(const char* path, TexData* out, Failure* failure)
{
    return readWholeFile(openPNG, readPNGPicture, closePNG, path, out, failure);
}
