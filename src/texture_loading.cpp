#include "texture_loading.h"

#include "gl_errors.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "tga_reader.h"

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

// The order in which a file gives its rows; interlaced rows can only be taken all at once.
enum class RowOrder { topFirst, bottomFirst, whole };

// One picture format as the loader drives it, its reader's own handle passed as void*.
struct Route {
    ReadResult (*open)(const char* path, int maxSide, TexData* layout, void** reader);
    RowReader readRows;
    bool (*readPicture)(void* reader, TexData* layout);
    void (*close)(void* reader);
    RowOrder (*order)(const void* reader);
    bool powerOfTwo;       // whether sides are enlarged to powers of two
    bool reportsFailures;  // whether the reader says why a file fails; else the loader does
};

template <typename Reader, ReadResult (*open)(const char*, int, TexData*, Reader**),
          bool (*readRows)(Reader*, unsigned char**, int), bool (*readPicture)(Reader*, TexData*),
          void (*close)(Reader*)>
constexpr Route routeTo(RowOrder (*order)(const void*), bool powerOfTwo, bool reportsFailures)
{
    return {[](const char* path, int maxSide, TexData* layout, void** reader) {
                Reader* opened = nullptr;
                const ReadResult result = open(path, maxSide, layout, &opened);
                *reader = opened;
                return result;
            },
            [](void* reader, unsigned char** rows, int count) {
                return readRows(static_cast<Reader*>(reader), rows, count);
            },
            [](void* reader, TexData* layout) {
                return readPicture(static_cast<Reader*>(reader), layout);
            },
            [](void* reader) { close(static_cast<Reader*>(reader)); },
            order,
            powerOfTwo,
            reportsFailures};
}

RowOrder pngOrder(const void* reader)
{
    return isPNGInterlaced(static_cast<const PNGReader*>(reader)) ? RowOrder::whole
                                                                  : RowOrder::topFirst;
}

RowOrder tgaOrder(const void* reader)
{
    return isTGATopFirst(static_cast<const TGAReader*>(reader)) ? RowOrder::topFirst
                                                                : RowOrder::bottomFirst;
}

RowOrder jpegOrder(const void*)
{
    return RowOrder::topFirst;
}

constexpr Route pngRoute =
    routeTo<PNGReader, openPNG, readPNGRows, readPNGPicture, closePNG>(pngOrder, false, true);
constexpr Route jpegRoute =
    routeTo<JPEGReader, openJPEG, readJPEGRows, readJPEGPicture, closeJPEG>(jpegOrder, false, true);
// The TGA route keeps what it always did: power-of-two sides, and the loader's one line.
constexpr Route tgaRoute =
    routeTo<TGAReader, openTGA, readTGARows, readTGAPicture, closeTGA>(tgaOrder, true, false);

// Names ending in these, in any letter case, go to their format's reader; all others are TGA.
struct NameSuffix {
    const char* suffix;
    const Route* route;
};
constexpr NameSuffix routesByName[] = {
    {".png", &pngRoute}, {".jpg", &jpegRoute}, {".jpeg", &jpegRoute}, {".jpe", &jpegRoute}};

const Route& routeFor(const char* path)
{
    for (const NameSuffix& name : routesByName) {
        if (strEndsWithCI(path, name.suffix))
            return *name.route;
    }
    return tgaRoute;
}

// Colour strips go up as four bytes a pixel (see uploadInStrips), grey ones as they are.
GLenum stripFormatOf(const TexData& layout, bool takesBGR)
{
    switch (layout.format) {
    case GL_RGB:
    case GL_RGBA:
        return GL_RGBA;
    case GL_BGR:
    case GL_BGRA:
        return takesBGR ? GL_BGRA : GL_RGBA;
    default:
        return layout.format;
    }
}

int stripComponentsOf(const TexData& layout)
{
    return layout.components == 3 ? 4 : layout.components;
}

// Decodes the next `count` rows into `strip`, bottom row first, since texture rows run bottom
// up; `row` is room for one row of three-byte pixels, which go into the strip widened to four.
bool decodeStrip(const Route& route, void* reader, const TexData& layout, int count,
                 unsigned char* strip, unsigned char* row)
{
    const bool topFirst = route.order(reader) == RowOrder::topFirst;
    const size_t stripRowBytes = size_t(layout.width) * stripComponentsOf(layout);
    for (int i = 0; i < count; ++i) {
        unsigned char* target =
            strip + stripRowBytes * static_cast<size_t>(topFirst ? count - 1 - i : i);
        unsigned char* decoded = layout.components == 3 ? row : target;
        if (!route.readRows(reader, &decoded, 1))
            return false;
        if (layout.components == 3)
            widenToFourBytes(row, target, layout.width);
    }
    return true;
}

// How an upload ended. A picture that could not be decoded has not been reported by the
// loader: only the route knows whether its reader said why.
enum class Upload { done, undecodable, failed };

// Uploads a picture strip by strip as its rows are decoded, so that memory holds the texture
// and a strip rather than the texture and the whole decoded picture. Colour strips go up as
// four bytes a pixel (`stripFormat`, GL_RGBA or GL_BGRA) whatever the picture's own layout:
// Mesa copies those into a texture of either internal format at memory speed, but converts
// three-byte strips through a slow path. The texture keeps its internal format (the picture's
// component count), so it holds exactly what a whole upload would have given it.
Upload uploadInStrips(const Route& route, void* reader, const TexData& layout, bool takesBGR)
{
    const GLenum stripFormat = stripFormatOf(layout, takesBGR);
    const size_t stripRowBytes = size_t(layout.width) * stripComponentsOf(layout);
    const int rowsPerStrip = static_cast<int>(
        std::clamp(stripBytes / stripRowBytes, size_t{1}, static_cast<size_t>(layout.height)));
    const size_t rowBytes = size_t(layout.width) * layout.components;
    unsigned char* strip =
        static_cast<unsigned char*>(std::malloc(stripRowBytes * rowsPerStrip + rowBytes));
    if (!strip) {
        std::fprintf(stderr, "celorama: Not enough memory for a %dx%d picture\n", layout.width,
                     layout.height);
        return Upload::failed;
    }
    unsigned char* row = strip + stripRowBytes * rowsPerStrip;
    const bool swap =
        (layout.format == GL_BGR || layout.format == GL_BGRA) && stripFormat == GL_RGBA;
    const bool topFirst = route.order(reader) == RowOrder::topFirst;

    Upload result = Upload::done;
    for (int first = 0; result == Upload::done && first < layout.height; first += rowsPerStrip) {
        const int count = std::min(rowsPerStrip, layout.height - first);
        if (!decodeStrip(route, reader, layout, count, strip, row)) {
            result = Upload::undecodable;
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
                result = Upload::failed;
        }
        const int bottom = topFirst ? layout.height - first - count : first;
        if (result == Upload::done)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, bottom, layout.width, count, stripFormat,
                            GL_UNSIGNED_BYTE, strip);
    }
    std::free(strip);
    if (result == Upload::done && printOpenGLError("Error loading texture"))
        return Upload::failed;
    return result;
}

// For pictures whose rows cannot go up as they come: interlaced, or to be enlarged.
Upload uploadWhole(const Route& route, void* reader, TexData* layout, bool takesBGR)
{
    if (!route.readPicture(reader, layout))
        return Upload::undecodable;
    if (route.powerOfTwo && !enlargeToPowerOfTwo(layout)) {
        std::free(layout->pixels);
        return Upload::undecodable;
    }
    if (!takesBGR)
        swapRedAndBlue(layout);
    const bool failed = uploadFailed(*layout);
    std::free(layout->pixels);
    return failed ? Upload::failed : Upload::done;
}

void reportUnableToLoad(const char* path)
{
    printOpenGLError("Error loading texture");
    std::fprintf(stderr, "celorama: Unable to load \"%s\" (try PNG or TGA format?)\n", path);
}

bool isPowerOfTwo(int n)
{
    return nextPowerOfTwo(n) == n;
}

bool loadPicture(const Route& route, const char* path, GLint maxSize, bool takesBGR,
                 ImageSize* pictureSize)
{
    TexData layout;
    void* reader = nullptr;
    const int maxSide = route.powerOfTwo ? powerOfTwoFloor(maxSize) : maxSize;
    const ReadResult result = route.open(path, maxSide, &layout, &reader);
    if (result == ReadResult::tooLarge) {
        if (route.powerOfTwo)
            reportTooLarge(nextPowerOfTwo(layout.width), nextPowerOfTwo(layout.height));
        else
            reportTooLarge(layout.width, layout.height);
        return false;
    }
    if (result == ReadResult::failed) {
        if (!route.reportsFailures)
            reportUnableToLoad(path);
        return false;
    }
    *pictureSize = {layout.width, layout.height};
    const bool inStrips =
        route.order(reader) != RowOrder::whole &&
        (!route.powerOfTwo || (isPowerOfTwo(layout.width) && isPowerOfTwo(layout.height)));
    const Upload uploaded = inStrips ? uploadInStrips(route, reader, layout, takesBGR)
                                     : uploadWhole(route, reader, &layout, takesBGR);
    if (uploaded == Upload::undecodable && !route.reportsFailures)
        reportUnableToLoad(path);
    route.close(reader);
    return uploaded == Upload::done;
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

    const bool loaded = loadPicture(routeFor(path), path, maxSize, openGL12, pictureSize);
    if (loaded)
        return name;
    glDeleteTextures(1, &name);
    return 0;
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
