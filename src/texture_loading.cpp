#define GL_GLEXT_PROTOTYPES 1

#include "texture_loading.h"

#include "gl_errors.h"
#include "picture_stream.h"

#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// How long one call uploads strips when the caller does not wait: a decoder far ahead of the
// uploads must not keep the drawing thread from input and progress frames.
constexpr auto uploadSlice = std::chrono::milliseconds(10);

bool hasOpenGLVersion(int wantedMajor, int wantedMinor)
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
}

// A side beyond the graphics limit is refused by OpenGL itself, with no pixels, so that it is
// reported exactly as a failed upload would be, without decoding gigabytes first. Sides are
// given no further beyond the limit than needed: Mesa's software renderer overflows its stack
// on sides of 2^25 and more, which Radiance headers can claim.
void reportTooLarge(int width, int height, int maxSide)
{
    const int largest = maxSide + 1;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, std::min(width, largest), std::min(height, largest), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    printOpenGLError("Error loading texture");
}

// The texture's internal format and the strips' type: half floats stay half floats, so that
// exposure can be chosen as the picture is drawn; 8-bit pictures keep their component count.
GLint internalFormatOf(const TexData& texture)
{
    return isHighDynamicRange(texture) ? GL_RGBA16F : texture.components;
}

GLenum pixelTypeOf(const TexData& texture)
{
    return isHighDynamicRange(texture) ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
}

// The sized format that a texture made with all its levels at once needs for the unsized one.
GLenum sizedFormatOf(const TexData& texture)
{
    switch (texture.components) {
    case 1:
        return GL_LUMINANCE8;
    case 2:
        return GL_LUMINANCE8_ALPHA8;
    case 3:
        return GL_RGB8;
    case 4:
        return GL_RGBA8;
    default:
        return GL_RGBA16F;
    }
}

bool hasExtension(const char* name)
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const size_t length = std::strlen(name);
    for (const char* at = extensions; at && (at = std::strstr(at, name)); at += length) {
        const bool starts = at == extensions || at[-1] == ' ';
        if (starts && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

// Levels are made all at once, so that the driver never reallocates a texture, level 0
// included, as each smaller level arrives: Mesa's software renderer spends a fifth of a second
// on that at 8K.
bool hasTextureStorage()
{
    return hasOpenGLVersion(4, 2) || hasExtension("GL_ARB_texture_storage");
}

// Anisotropic filtering keeps a picture sharp along the direction it is squeezed in, near the
// poles of the sphere and towards the cube's edges. Graphics hardware filters 8 samples at
// next to no cost.
GLfloat anisotropyOf()
{
    if (!hasExtension("GL_EXT_texture_filter_anisotropic") &&
        !hasExtension("GL_ARB_texture_filter_anisotropic"))
        return 0.0f;
    GLfloat most = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    return std::min(most, 8.0f);
}

// The picture's tiles: itself, or the cube's faces in the order drawEnvCube takes them.
std::vector<TileTexture> tilesOf(const StreamLayout& layout)
{
    const TexData& texture = layout.texture;
    std::vector<TileTexture> tiles;
    if (!isCubicLayout(layout.stored.width, layout.stored.height)) {
        tiles.push_back({0, 0, 0, texture.width, texture.height, {}, false});
        return tiles;
    }
    const int side = texture.width / cubeColumns;
    for (int row = 0; row < cubeRows; ++row)
        for (int column = 0; column < cubeColumns; ++column)
            tiles.push_back({0, column * side, row * side, side, side, {}, false});
    return tiles;
}

// Makes the textures with no pixels yet, each filtered from its own level until its smaller
// levels are up.
bool createTextures(TextureLoad* load, const StreamLayout& layout, GLenum format)
{
    const TexData& texture = layout.texture;
    load->tiles = tilesOf(layout);
    // Plain GL_CLAMP would blend the black border colour into the picture's edge texels, which
    // shows as a dark seam on the sphere and dark face edges on the cube.
    const GLint wrap = load->openGL12 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    for (TileTexture& tile : load->tiles) {
        glGenTextures(1, &tile.name);
        glBindTexture(GL_TEXTURE_2D, tile.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        if (!load->textureStorage) {
            glTexImage2D(GL_TEXTURE_2D, 0, internalFormatOf(texture), tile.width, tile.height, 0,
                         format, pixelTypeOf(texture), nullptr);
        } else {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexStorage2D(GL_TEXTURE_2D, mipLevelCount(tile.width, tile.height),
                           sizedFormatOf(texture), tile.width, tile.height);
            startMipChain(&tile.mips, tile.width, tile.height, layout.stripComponents);
        }
        if (printOpenGLError("Error loading texture"))
            return false;
    }
    return true;
}

// How a row of a smaller level goes up: to the bound texture, in the strips' own pixels.
struct LevelUpload {
    GLenum format;
    GLenum type;
};

void uploadLevelRow(void* context, int level, int row, int width, const unsigned char* pixels)
{
    const auto* upload = static_cast<const LevelUpload*>(context);
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, row, width, 1, upload->format, upload->type, pixels);
}

// The strip's rows that fall within the tile go up to it, with the rows of its smaller levels
// that they complete.
void uploadTileRows(TileTexture* tile, const StreamLayout& layout, GLenum format,
                    const Strip& strip)
{
    const int first = std::max(strip.bottom, tile->y);
    const int end = std::min(strip.bottom + strip.rows, tile->y + tile->height);
    if (first >= end)
        return;
    const size_t rowBytes = static_cast<size_t>(layout.texture.width) * layout.stripComponents;
    const unsigned char* rows = strip.pixels + (first - strip.bottom) * rowBytes +
                                static_cast<size_t>(tile->x) * layout.stripComponents;
    LevelUpload levels{format, pixelTypeOf(layout.texture)};
    glBindTexture(GL_TEXTURE_2D, tile->name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first - tile->y, tile->width, end - first, format,
                    levels.type, rows);
    addBaseRows(&tile->mips, first - tile->y, end - first, rows, rowBytes, uploadLevelRow, &levels);
}

// Colour strips go up as four bytes a pixel: Mesa copies those into a texture of either
// internal format at memory speed, but converts three-byte strips through a slow path. The
// texture keeps its internal format (the picture's component count), so it holds exactly what
// a whole upload would have given it. The textures are made at the first strip, so that a file
// cut short or damaged at its start is reported as such, with no texture taken for it.
bool uploadStrip(TextureLoad* load, const StreamLayout& layout, const Strip& strip)
{
    const TexData& texture = layout.texture;
    GLenum format = layout.stripFormat;
    if (!load->openGL12 && (format == GL_BGR || format == GL_BGRA)) {
        TexData pixels{texture.width, strip.rows, format, layout.stripComponents, strip.pixels};
        swapRedAndBlue(&pixels);
        format = pixels.format;
    }
    if (load->tiles.empty() && !createTextures(load, layout, format))
        return false;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, texture.width);
    for (TileTexture& tile : load->tiles)
        uploadTileRows(&tile, layout, format, strip);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return !printOpenGLError("Error loading texture");
}

LoadProgress fail(TextureLoad* load)
{
    stopPictureStream(load->stream);
    deleteTextures(load);
    return LoadProgress::failed;
}

// Every tile whose smaller levels are all up is filtered through them from now on.
void finishLevels(TextureLoad* load)
{
    for (TileTexture& tile : load->tiles) {
        if (!isMipChainComplete(tile.mips))
            continue;
        glBindTexture(GL_TEXTURE_2D, tile.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                        static_cast<GLint>(tile.mips.levels.size() - 1));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        tile.mipmapped = true;
        tile.mips = MipChain{};
    }
}

}  // namespace

TextureLoad beginTextureLoad(const char* path, PictureStream* stream)
{
    TextureLoad load{};
    load.path = path;
    load.stream = stream;
    // Every GL since 1.2 has edge clamping and BGR pixel order; only a 1.1 implementation
    // lacks them.
    load.openGL12 = hasOpenGLVersion(1, 2);
    load.textureStorage = hasTextureStorage();
    load.anisotropy = anisotropyOf();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &load.maxSide);
    setTextureLimit(stream, load.maxSide);
    return load;
}

LoadProgress continueTextureLoad(TextureLoad* load, bool wait)
{
    const auto start = std::chrono::steady_clock::now();
    StreamLayout layout{};
    for (;;) {
        const StreamState state = streamState(load->stream, &layout);
        if (state == StreamState::failed) {
            reportFailure(streamFailure(load->stream));
            return fail(load);
        }
        // The stream decodes sides that every OpenGL takes before it knows this one's limit.
        if (state == StreamState::tooLarge ||
            (state != StreamState::opening &&
             std::max(layout.texture.width, layout.texture.height) > load->maxSide)) {
            reportTooLarge(layout.texture.width, layout.texture.height, load->maxSide);
            return fail(load);
        }
        if (state == StreamState::opening) {
            if (!wait)
                return LoadProgress::loading;
            waitForLayout(load->stream);
            continue;
        }
        load->stored = layout.stored;
        load->highDynamicRange = isHighDynamicRange(layout.texture);
        if (load->holdTexture && load->tiles.empty() && state != StreamState::done)
            return LoadProgress::loading;
        // Strips are taken only with the layout they were decoded for at hand.
        Strip strip{};
        if (takeStrip(load->stream, &strip, wait)) {
            const bool uploaded = uploadStrip(load, layout, strip);
            giveBackStrip(load->stream, strip);
            if (!uploaded)
                return fail(load);
            if (!wait && std::chrono::steady_clock::now() - start >= uploadSlice)
                return LoadProgress::busy;
            continue;
        }
        if (state == StreamState::done) {
            finishLevels(load);
            return LoadProgress::loaded;
        }
        if (!wait)
            return LoadProgress::loading;
    }
}

PictureTextures pictureTextures(const TextureLoad& load)
{
    PictureTextures textures{};
    for (const TileTexture& tile : load.tiles)
        textures.names[textures.count++] = tile.name;
    return textures;
}

void setMinification(const TextureLoad& load, Minification minification)
{
    for (const TileTexture& tile : load.tiles) {
        if (!tile.mipmapped)
            continue;
        glBindTexture(GL_TEXTURE_2D, tile.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        minification == Minification::ownLevel ? GL_LINEAR
                                                               : GL_LINEAR_MIPMAP_LINEAR);
        if (load.anisotropy > 0.0f)
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            minification == Minification::anisotropic ? load.anisotropy : 1.0f);
    }
}

void deleteTextures(TextureLoad* load)
{
    for (const TileTexture& tile : load->tiles)
        glDeleteTextures(1, &tile.name);
    load->tiles.clear();
}

PictureTextures loadTextureFile(const char* path, ImageSize* pictureSize)
{
    const std::shared_ptr<PictureStream> stream = startPictureStream(path);
    TextureLoad load = beginTextureLoad(path, stream.get());
    const LoadProgress progress = continueTextureLoad(&load, true);
    stopPictureStream(stream.get());
    if (progress != LoadProgress::loaded)
        return {};
    *pictureSize = load.stored;
    return pictureTextures(load);
}
