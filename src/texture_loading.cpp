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

// Uploads colour pictures strip by strip as their rows are decoded, so that memory holds the
// texture and a strip rather than the texture and the whole decoded picture. Strips go up as
// RGBA whatever the picture's own layout: Mesa copies RGBA into a texture of either internal
// format at memory speed, but converts RGB strips through a slow path. The texture keeps its
// internal format (the picture's component count), so it holds exactly what a whole upload
// would have given it.
class TextureStrips : public RowSink {
public:
    ~TextureStrips() override
    {
        std::free(strip_);
    }

    bool takes(const TexData& layout) override
    {
        return layout.format == GL_RGB || layout.format == GL_RGBA;
    }

    bool begin(const TexData& layout) override
    {
        width_ = layout.width;
        height_ = layout.height;
        components_ = layout.components;
        const size_t rgbaRow = size_t(width_) * 4;
        rowsPerStrip_ = static_cast<int>(
            std::clamp(stripBytes / rgbaRow, size_t{1}, static_cast<size_t>(height_)));
        // One more row for a row of RGB to be decoded into before it is widened.
        strip_ = static_cast<unsigned char*>(std::malloc(rgbaRow * (rowsPerStrip_ + 1)));
        if (!strip_) {
            std::fprintf(stderr, "celorama: Not enough memory for a %dx%d picture\n", width_,
                         height_);
            return false;
        }
        return true;
    }

    unsigned char* row(int y) override
    {
        return components_ == 4 ? slot(y) : strip_ + size_t(width_) * 4 * rowsPerStrip_;
    }

    void rowDone(int y) override
    {
        if (components_ == 3) {
            const unsigned char* rgb = row(y);
            unsigned char* rgba = slot(y);
            for (int x = 0; x < width_; ++x, rgb += 3, rgba += 4) {
                rgba[0] = rgb[0];
                rgba[1] = rgb[1];
                rgba[2] = rgb[2];
                rgba[3] = 255;
            }
        }
        const int first = y - y % rowsPerStrip_;
        if (y != stripLast(first))
            return;
        // The texture is made once a strip has been decoded, so that a file that is cut short
        // or damaged at its start is reported as before, with no texture taken for it.
        if (first == 0) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, components_, width_, height_, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
            failed_ = printOpenGLError("Error loading texture");
        }
        if (!failed_)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, height_ - 1 - y, width_, y - first + 1, GL_RGBA,
                            GL_UNSIGNED_BYTE, strip_);
    }

    // Whether every strip went up; the first OpenGL error is reported otherwise.
    bool uploaded() const
    {
        return !failed_ && !printOpenGLError("Error loading texture");
    }

private:
    // About what the processor's cache holds, so that strips go up from the cache.
    static constexpr size_t stripBytes = size_t{512} << 10;

    int stripLast(int first) const
    {
        return std::min(first + rowsPerStrip_, height_) - 1;
    }

    // Rows are stored top first, texture rows bottom first: a strip holds its rows reversed.
    unsigned char* slot(int y) const
    {
        const int first = y - y % rowsPerStrip_;
        return strip_ + size_t(width_) * 4 * static_cast<size_t>(stripLast(first) - y);
    }

    int width_ = 0;
    int height_ = 0;
    int components_ = 0;
    int rowsPerStrip_ = 1;
    unsigned char* strip_ = nullptr;
    bool failed_ = false;
};

bool loadPNG(const char* path, GLint maxSize, ImageSize* pictureSize)
{
    TexData image;
    TextureStrips strips;
    const ReadResult result = readPNGRows(path, &image, maxSize, &strips);
    if (result == ReadResult::tooLarge)
        reportTooLarge(image.width, image.height);
    if (result != ReadResult::ok)
        return false;
    *pictureSize = {image.width, image.height};
    if (!image.pixels)
        return strips.uploaded();
    const bool failed = uploadFailed(image);
    std::free(image.pixels);
    return !failed;
}

void reportUnableToLoad(const char* path)
{
    printOpenGLError("Error loading texture");
    std::fprintf(stderr, "celorama: Unable to load \"%s\" (try PNG or TGA format?)\n", path);
}

bool loadTGA(const char* path, GLint maxSize, bool takesBGR, ImageSize* pictureSize)
{
    TexData image;
    const ReadResult result = readTGAFromFile(path, &image, powerOfTwoFloor(maxSize));
    if (result == ReadResult::tooLarge) {
        reportTooLarge(nextPowerOfTwo(image.width), nextPowerOfTwo(image.height));
        return false;
    }
    if (result == ReadResult::failed) {
        reportUnableToLoad(path);
        return false;
    }
    *pictureSize = {image.width, image.height};
    if (!enlargeToPowerOfTwo(&image)) {
        std::free(image.pixels);
        reportUnableToLoad(path);
        return false;
    }
    if (!takesBGR)
        swapRedAndBlue(&image);
    const bool failed = uploadFailed(image);
    std::free(image.pixels);
    return !failed;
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

// libpng reports fatal errors by a long jump back into this function, which skips C++
// destructors: it holds only plain pointers, and those that change after setjmp are volatile.
ReadResult decodePNG(png_structp png, png_infop info, PNGInput* input, TexData* out, RowSink* sink)
{
    unsigned char* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;

    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(pixels);
        return ReadResult::failed;
    }

    png_set_read_fn(png, input, readPNGData);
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
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    if (!getPNGtextureInfo(type, out))
        return ReadResult::failed;

    const size_t rowBytes = size_t{width} * static_cast<size_t>(out->components);
    if (png_get_rowbytes(png, info) != rowBytes) {
        std::fprintf(stderr, "celorama: Unsupported PNG layout (%d-bit samples)\n", depth);
        return ReadResult::failed;
    }
    // Interlaced pictures come in passes over every row, so only whole ones can be decoded.
    if (sink && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE && sink->takes(*out)) {
        if (!sink->begin(*out))
            return ReadResult::failed;
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, sink->row(static_cast<int>(y)), nullptr);
            sink->rowDone(static_cast<int>(y));
        }
        png_read_end(png, nullptr);
        return ReadResult::ok;
    }
    pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!pixels || !rows) {
        std::free(rows);
        std::free(pixels);
        std::fprintf(stderr, "celorama: Not enough memory for a %ux%u picture\n", width, height);
        return ReadResult::failed;
    }
    // Bottom row first, as OpenGL expects t = 0 at the bottom of the picture.
    for (png_uint_32 i = 0; i < height; ++i)
        rows[i] = pixels + (height - 1 - i) * rowBytes;

    png_read_image(png, rows);
    png_read_end(png, nullptr);
    std::free(rows);
    out->pixels = pixels;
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

ReadResult readPNGFromFile(const char* path, TexData* out, int maxSide)
{
    return readPNGRows(path, out, maxSide, nullptr);
}

ReadResult readPNGRows(const char* path, TexData* out, int maxSide, RowSink* sink)
{
    *out = TexData{};
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return ReadResult::failed;
    }
    // libpng asks for a chunk at a time, 8 KiB in most files: read ahead in large blocks rather
    // than in a system call or more for each.
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    png_byte head[33];  // signature and IHDR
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
        out->width = size.width;
        out->height = size.height;
        std::fclose(file);
        return ReadResult::tooLarge;
    }

    ReadResult result = ReadResult::failed;
    PNGInput input{file, head + 8, headBytes - 8};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info)
        result = decodePNG(png, info, &input, out, sink);
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return result;
}
