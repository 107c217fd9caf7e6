#include "texture_loading.h"

#include "gl_errors.h"
#include "tga_reader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every GL since 1.2 has edge clamping and BGR pixel order; only a 1.1 implementation lacks them.
bool hasOpenGL12()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 1 || (major == 1 && minor >= 2);
}

// The largest power of two not above n, so that an enlarged side still fits a limit of n.
int powerOfTwoFloor(int n)
{
    int p = 1;
    while (p <= n / 2)
        p *= 2;
    return p;
}

bool uploadFailed(const TexData& image)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, image.components, image.width, image.height, 0, image.format,
                 GL_UNSIGNED_BYTE, image.pixels);
    return printOpenGLError("Error loading texture");
}

// A side beyond the graphics limit is refused by OpenGL itself, with no pixels, so that it is
// reported exactly as a failed upload would be, without decoding gigabytes first.
void reportTooLarge(int width, int height)
{
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    printOpenGLError("Error loading texture");
}

// About what the processor's cache holds, so that strips go up from the cache.
constexpr size_t stripBytes = size_t{512} << 10;

void widenToFourBytes(const unsigned char* three, unsigned char* four, int width)
{
    for (int x = 0; x < width; ++x, three += 3, four += 4) {
        four[0] = three[0];
        four[1] = three[1];
        four[2] = three[2];
        four[3] = 255;
    }
}

// Where a strip upload takes a picture's rows from: `read` decodes the next rows of `reader`
// in the file's order, which starts at the top row or at the bottom one.
struct RowSource {
    bool (*read)(void* reader, unsigned char** rows, int count);
    void* reader;
    bool topFirst;
};

bool readPNGRowsOf(void* reader, unsigned char** rows, int count)
{
    return readPNGRows(static_cast<PNGReader*>(reader), rows, count);
}

bool readTGARowsOf(void* reader, unsigned char** rows, int count)
{
    return readTGARows(static_cast<TGAReader*>(reader), rows, count);
}

// Decodes the next `count` rows into `strip` as four bytes a pixel, bottom row first, since
// texture rows run bottom up; `row` is room for one row of three-byte pixels.
bool decodeStrip(const RowSource& source, const TexData& layout, int count, unsigned char* strip,
                 unsigned char* row)
{
    const size_t stripRowBytes = size_t(layout.width) * 4;
    for (int i = 0; i < count; ++i) {
        unsigned char* four =
            strip + stripRowBytes * static_cast<size_t>(source.topFirst ? count - 1 - i : i);
        unsigned char* decoded = layout.components == 4 ? four : row;
        if (!source.read(source.reader, &decoded, 1))
            return false;
        if (layout.components == 3)
            widenToFourBytes(row, four, layout.width);
    }
    return true;
}

// How a strip upload ended. A picture that could not be decoded has not been reported: only
// the caller knows whether its reader said why.
enum class StripResult { uploaded, undecodable, failed };

// Uploads a colour picture strip by strip as its rows are decoded, so that memory holds the
// texture and a strip rather than the texture and the whole decoded picture. Strips go up as
// four bytes a pixel (`stripFormat`, GL_RGBA or GL_BGRA) whatever the picture's own layout:
// Mesa copies those into a texture of either internal format at memory speed, but converts
// three-byte strips through a slow path. The texture keeps its internal format (the picture's
// component count), so it holds exactly what a whole upload would have given it.
StripResult uploadInStrips(const RowSource& source, const TexData& layout, GLenum stripFormat)
{
    const size_t stripRowBytes = size_t(layout.width) * 4;
    const int rowsPerStrip = static_cast<int>(
        std::clamp(stripBytes / stripRowBytes, size_t{1}, static_cast<size_t>(layout.height)));
    unsigned char* strip =
        static_cast<unsigned char*>(std::malloc(stripRowBytes * (rowsPerStrip + 1)));
    if (!strip) {
        std::fprintf(stderr, "celorama: Not enough memory for a %dx%d picture\n", layout.width,
                     layout.height);
        return StripResult::failed;
    }
    unsigned char* row = strip + stripRowBytes * rowsPerStrip;
    const bool pictureBGR = layout.format == GL_BGR || layout.format == GL_BGRA;
    const bool swap = pictureBGR != (stripFormat == GL_BGRA);

    StripResult result = StripResult::uploaded;
    for (int first = 0; result == StripResult::uploaded && first < layout.height;
         first += rowsPerStrip) {
        const int count = std::min(rowsPerStrip, layout.height - first);
        if (!decodeStrip(source, layout, count, strip, row)) {
            result = StripResult::undecodable;
            break;
        }
        if (swap) {
            TexData stripPicture{layout.width, count, GL_BGRA, 4, strip};
            swapRedAndBlue(&stripPicture);
        }
        // The texture is made once a strip has been decoded, so that a file that is cut short
        // or damaged at its start is reported as such, with no texture taken for it.
        if (first == 0) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, layout.components, layout.width, layout.height, 0,
                         stripFormat, GL_UNSIGNED_BYTE, nullptr);
            if (printOpenGLError("Error loading texture"))
                result = StripResult::failed;
        }
        const int bottom = source.topFirst ? layout.height - first - count : first;
        if (result == StripResult::uploaded)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, bottom, layout.width, count, stripFormat,
                            GL_UNSIGNED_BYTE, strip);
    }
    std::free(strip);
    if (result == StripResult::uploaded && printOpenGLError("Error loading texture"))
        return StripResult::failed;
    return result;
}

bool uploadWhole(PNGReader* reader, TexData* layout)
{
    if (!readPNGPicture(reader, layout))
        return false;
    const bool failed = uploadFailed(*layout);
    std::free(layout->pixels);
    return !failed;
}

bool loadPNG(const char* path, GLint maxSize, ImageSize* pictureSize)
{
    TexData layout;
    PNGReader* reader = nullptr;
    const ReadResult result = openPNG(path, maxSize, &layout, &reader);
    if (result == ReadResult::tooLarge)
        reportTooLarge(layout.width, layout.height);
    if (result != ReadResult::ok)
        return false;
    *pictureSize = {layout.width, layout.height};
    // Grey pictures are rare and small; interlaced ones can only be decoded whole.
    const bool inStrips =
        (layout.format == GL_RGB || layout.format == GL_RGBA) && !isPNGInterlaced(reader);
    const bool loaded = inStrips ? uploadInStrips({readPNGRowsOf, reader, true}, layout, GL_RGBA) ==
                                       StripResult::uploaded
                                 : uploadWhole(reader, &layout);
    closePNG(reader);
    return loaded;
}

void reportUnableToLoad(const char* path)
{
    printOpenGLError("Error loading texture");
    std::fprintf(stderr, "celorama: Unable to load \"%s\" (try PNG or TGA format?)\n", path);
}

bool uploadWholeTGA(const char* path, TGAReader* reader, TexData* layout, bool takesBGR)
{
    if (!readTGAPicture(reader, layout)) {
        reportUnableToLoad(path);
        return false;
    }
    if (!enlargeToPowerOfTwo(layout)) {
        std::free(layout->pixels);
        reportUnableToLoad(path);
        return false;
    }
    if (!takesBGR)
        swapRedAndBlue(layout);
    const bool failed = uploadFailed(*layout);
    std::free(layout->pixels);
    return !failed;
}

bool loadTGA(const char* path, GLint maxSize, bool takesBGR, ImageSize* pictureSize)
{
    TexData layout;
    TGAReader* reader = nullptr;
    const ReadResult result = openTGA(path, powerOfTwoFloor(maxSize), &layout, &reader);
    if (result == ReadResult::tooLarge) {
        reportTooLarge(nextPowerOfTwo(layout.width), nextPowerOfTwo(layout.height));
        return false;
    }
    if (result == ReadResult::failed) {
        reportUnableToLoad(path);
        return false;
    }
    *pictureSize = {layout.width, layout.height};
    // Enlarging needs the whole picture; grey pictures are rare and small.
    const bool inStrips = (layout.format == GL_BGR || layout.format == GL_BGRA) &&
                          nextPowerOfTwo(layout.width) == layout.width &&
                          nextPowerOfTwo(layout.height) == layout.height;
    bool loaded = false;
    if (inStrips) {
        const StripResult uploaded = uploadInStrips({readTGARowsOf, reader, isTGATopFirst(reader)},
                                                    layout, takesBGR ? GL_BGRA : GL_RGBA);
        if (uploaded == StripResult::undecodable)
            reportUnableToLoad(path);
        loaded = uploaded == StripResult::uploaded;
    } else {
        loaded = uploadWholeTGA(path, reader, &layout, takesBGR);
    }
    closeTGA(reader);
    return loaded;
}

}  // namespace

GLuint loadTextureFile(const char* path, ImageSize* pictureSize)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);

    // Plain GL_CLAMP would blend the black border colour into the picture's edge texels, which
    // shows as a dark seam on the sphere and dark tile edges on the cube.
    const bool openGL12 = hasOpenGL12();
    const GLint wrap = openGL12 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);

    const bool loaded = strEndsWithCI(path, ".png") ? loadPNG(path, maxSize, pictureSize)
                                                    : loadTGA(path, maxSize, openGL12, pictureSize);
    if (loaded)
        return name;
    glDeleteTextures(1, &name);
    return 0;
}

bool getPNGtextureInfo(int colorType, TexData* out)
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
        std::fprintf(stderr, "celorama: getPNGtextureInfo: Unsupported color type %d\n", colorType);
        return false;
    }
}

bool strEndsWithCI(const char* str, const char* suffix)
{
    const size_t strLength = std::strlen(str);
    const size_t suffixLength = std::strlen(suffix);
    if (strLength < suffixLength)
        return false;
    const char* tail = str + strLength - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    }
    return true;
}

namespace {

// The bytes read ahead of libpng (signature and IHDR), then the rest of the file.
struct PNGInput {
    FILE* file;
    const png_byte* pending;
    size_t pendingBytes;
};

void readPNGData(png_structp png, png_bytep data, size_t length)
{
    auto* input = static_cast<PNGInput*>(png_get_io_ptr(png));
    const size_t ahead = std::min(length, input->pendingBytes);
    std::memcpy(data, input->pending, ahead);
    input->pending += ahead;
    input->pendingBytes -= ahead;
    if (std::fread(data + ahead, 1, length - ahead, input->file) != length - ahead)
        png_error(png, "Read Error");
}

}  // namespace

struct PNGReader {
    FILE* file;
    png_structp png;
    png_infop info;
    png_byte head[33];  // signature and IHDR, read ahead of libpng
    PNGInput input;
    png_uint_32 height;
    png_uint_32 rowsRead;
    int passes;
};

namespace {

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
    // Ancillary chunks other than tRNS change nothing the viewer shows. Skipped, they are read
    // through in small pieces (CRC still checked); otherwise libpng allocates and clears a
    // buffer as large as a text chunk's length claims: 2 GiB for a file of a few dozen bytes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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
    png_read_update_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    reader->height = height;
    if (!getPNGtextureInfo(type, out))
        return ReadResult::failed;
    if (png_get_rowbytes(png, info) != size_t{width} * static_cast<size_t>(out->components)) {
        std::fprintf(stderr, "celorama: Unsupported PNG layout (%d-bit samples)\n", depth);
        return ReadResult::failed;
    }
    return ReadResult::ok;
}

png_uint_32 bigEndian32(const png_byte* p)
{
    return png_uint_32{p[0]} << 24 | png_uint_32{p[1]} << 16 | png_uint_32{p[2]} << 8 | p[3];
}

// The size a PNG's header claims, read before libpng so that a small file claiming a huge
// picture is refused before anything is decoded or allocated. False when the header does not
// hold a valid size, or its CRC shows it damaged (a flipped bit must not pass for a huge
// picture), which libpng then reports.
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

ReadResult openPNG(const char* path, int maxSide, TexData* layout, PNGReader** reader)
{
    *layout = TexData{};
    *reader = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return ReadResult::failed;
    }
    // libpng asks for a chunk at a time, 8 KiB in most files: read ahead in large blocks rather
    // than in a system call or more for each.
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    png_byte head[sizeof PNGReader::head];
    const size_t headBytes = std::fread(head, 1, sizeof head, file);
    // A directory opens fine on Linux; only reading it tells why it is no picture.
    if (std::ferror(file)) {
        std::perror(path);
        std::fclose(file);
        return ReadResult::failed;
    }
    if (headBytes < 8 || png_sig_cmp(head, 0, 8) != 0) {
        std::fprintf(stderr, "celorama: \"%s\" is not a valid PNG image!\n", path);
        std::fclose(file);
        return ReadResult::failed;
    }
    ImageSize size{};
    if (claimedSize(head, headBytes, &size) && (size.width > maxSide || size.height > maxSide)) {
        layout->width = size.width;
        layout->height = size.height;
        std::fclose(file);
        return ReadResult::tooLarge;
    }

    auto* opened = static_cast<PNGReader*>(std::calloc(1, sizeof(PNGReader)));
    if (!opened) {
        std::fclose(file);
        return ReadResult::failed;
    }
    opened->file = file;
    std::memcpy(opened->head, head, headBytes);
    opened->input = {file, opened->head + 8, headBytes - 8};
    opened->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    opened->info = opened->png ? png_create_info_struct(opened->png) : nullptr;
    const ReadResult result = opened->info ? readHeader(opened, layout) : ReadResult::failed;
    if (result != ReadResult::ok) {
        closePNG(opened);
        return result;
    }
    *reader = opened;
    return ReadResult::ok;
}

bool isPNGInterlaced(const PNGReader* reader)
{
    return reader->passes > 1;
}

bool readPNGRows(PNGReader* reader, unsigned char** rows, int count)
{
    png_structp png = reader->png;
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (reader->passes > 1) {
        png_read_image(png, rows);
    } else {
        for (int i = 0; i < count; ++i)
            png_read_row(png, rows[i], nullptr);
    }
    reader->rowsRead += static_cast<png_uint_32>(count);
    if (reader->rowsRead == reader->height)
        png_read_end(png, nullptr);
    return true;
}

unsigned char** allocatePicture(TexData* layout, bool topFirst)
{
    const size_t height = static_cast<size_t>(layout->height);
    const size_t rowBytes = static_cast<size_t>(layout->width) * layout->components;
    auto* pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    auto** rows = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * height));
    if (!pixels || !rows) {
        std::free(rows);
        std::free(pixels);
        return nullptr;
    }
    // Bottom row first, as OpenGL expects t = 0 at the bottom of the picture.
    for (size_t i = 0; i < height; ++i)
        rows[i] = pixels + (topFirst ? height - 1 - i : i) * rowBytes;
    layout->pixels = pixels;
    return rows;
}

bool readPNGPicture(PNGReader* reader, TexData* layout)
{
    unsigned char** rows = allocatePicture(layout, true);
    if (!rows) {
        std::fprintf(stderr, "celorama: Not enough memory for a %dx%d picture\n", layout->width,
                     layout->height);
        return false;
    }
    const bool read = readPNGRows(reader, rows, layout->height);
    std::free(rows);
    if (!read) {
        std::free(layout->pixels);
        layout->pixels = nullptr;
    }
    return read;
}

void closePNG(PNGReader* reader)
{
    png_destroy_read_struct(reader->png ? &reader->png : nullptr,
                            reader->info ? &reader->info : nullptr, nullptr);
    std::fclose(reader->file);
    std::free(reader);
}

ReadResult readPNGFromFile(const char* path, TexData* out, int maxSide)
{
    PNGReader* reader = nullptr;
    const ReadResult result = openPNG(path, maxSide, out, &reader);
    if (result != ReadResult::ok)
        return result;
    const bool read = readPNGPicture(reader, out);
    closePNG(reader);
    return read ? ReadResult::ok : ReadResult::failed;
}
