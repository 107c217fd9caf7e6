#define GL_GLEXT_PROTOTYPES 1

#include "texture_loading.h"

#include "gl_errors.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool hasOpenGLVersion(int wantedMajor, int wantedMinor)
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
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

// The sized format of a texture made with all its levels at once. Colour strips come four bytes
// a pixel, and so do the textures they go into: Mesa's software renderer copies those at memory
// speed, where a three-byte texture (which it stores four bytes a texel anyway) takes a loop a
// byte at a time that more than doubled the uploads' time. The alpha is opaque and never drawn.
GLenum sizedFormatOf(const StreamLayout& layout)
{
    switch (layout.stripComponents) {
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

// The strips' pixel order as they go up: BGR(A) where OpenGL has it, which a 1.1 implementation
// lacks, so there the strips are reordered first.
GLenum uploadFormatOf(const TextureLoad& load)
{
    const GLenum format = load.layout.stripFormat;
    if (load.support.openGL12 || (format != GL_BGR && format != GL_BGRA))
        return format;
    return format == GL_BGR ? GL_RGB : GL_RGBA;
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

// The strip's rows that fall within the tile, as a range of its rows; empty where none do.
struct TileRows {
    int first;
    int end;
};

TileRows rowsWithin(const TileTexture& tile, const Strip& strip)
{
    return {std::max(strip.bottom, tile.texels.y),
            std::min(strip.bottom + strip.rows, tile.texels.y + tile.texels.height)};
}

// The strip's rows that fall within the tile go up to it, with the rows of its smaller levels
// that they complete.
void uploadTileRows(TileTexture* tile, const StreamLayout& layout, GLenum format,
                    const Strip& strip)
{
    const TileRows within = rowsWithin(*tile, strip);
    if (within.first >= within.end)
        return;
    const TileRect& texels = tile->texels;
    const auto rowBytes = static_cast<ptrdiff_t>(layout.texture.width) * layout.stripComponents;
    const unsigned char* rows = strip.pixels + (within.first - strip.bottom) * strip.stride +
                                static_cast<ptrdiff_t>(texels.x) * layout.stripComponents;
    LevelUpload levels{format, pixelTypeOf(layout.texture)};
    glBindTexture(GL_TEXTURE_2D, tile->name);
    if (strip.stride == rowBytes) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, within.first - texels.y, texels.width,
                        within.end - within.first, format, levels.type, rows);
    } else {
        // OpenGL takes rows bottom up and packed to the unpack row length: those of other
        // strides go up one by one, which costs Mesa no more than a strip at once.
        for (int y = within.first; y < within.end; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y - texels.y, texels.width, 1, format, levels.type,
                            rows + (y - within.first) * strip.stride);
    }
    addBaseRows(&tile->mips, within.first - texels.y, within.end - within.first, rows, strip.stride,
                uploadLevelRow, &levels);
}

// Makes the tile's texture with no pixels yet, bound: with all its levels where OpenGL makes them
// at once and `levels` asks for them, otherwise its own level alone, filtered linearly.
void makeTileTexture(TileTexture* tile, const TextureLoad& load, bool levels)
{
    const StreamLayout& layout = load.layout;
    // Plain GL_CLAMP would blend the black border colour into the picture's edge texels, which
    // shows as a dark seam on the sphere and dark face edges on the cube.
    const GLint wrap = load.support.openGL12 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    glGenTextures(1, &tile->name);
    glBindTexture(GL_TEXTURE_2D, tile->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (!load.support.textureStorage) {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormatOf(layout.texture), tile->texels.width,
                     tile->texels.height, 0, uploadFormatOf(load), pixelTypeOf(layout.texture),
                     nullptr);
        return;
    }
    const int width = tile->texels.width;
    const int height = tile->texels.height;
    const int count = levels ? mipLevelCount(width, height) : 1;
    if (levels) {
        // The first smaller level fills in row by row with the picture, so while it loads it is
        // drawn through that level: the way it is drawn once loaded, with the same program of
        // Mesa's, which is made (in tens of milliseconds) before it is needed.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        startMipChain(&tile->mips, width, height, layout.stripComponents);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glTexStorage2D(GL_TEXTURE_2D, count, sizedFormatOf(layout), width, height);
}

// Makes the texture of each of the load's tiles not made yet that `wanted` picks; false after
// recording OpenGL's error.
template <typename Wanted>
bool makeTileTextures(TextureLoad* load, bool levels, Wanted wanted, Failure* failure)
{
    for (TileTexture& tile : load->tiles) {
        if (tile.name != 0 || !wanted(tile))
            continue;
        makeTileTexture(&tile, *load, levels);
        if (takeOpenGLError("Error loading texture", failure))
            return false;
    }
    return true;
}

bool reaches(const Strip& strip, const TileTexture& tile)
{
    const TileRows within = rowsWithin(tile, strip);
    return within.first < within.end;
}

}  // namespace

TextureSupport readTextureSupport()
{
    TextureSupport support{};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &support.maxSide);
    // Every GL since 1.2 has edge clamping and BGR pixel order; only a 1.1 implementation
    // lacks them.
    support.openGL12 = hasOpenGLVersion(1, 2);
    support.textureStorage = hasTextureStorage();
    support.anisotropy = anisotropyOf();
    return support;
}

void layOutTextures(TextureLoad* load, const StreamLayout& layout)
{
    const TexData& texture = layout.texture;
    const ImageSize size{texture.width, texture.height};
    const std::vector<TileRect> faces = pictureFaces(size, layout.stored, layout.sphere);
    load->layout = layout;
    load->faces = static_cast<int>(faces.size());
    load->tiles.clear();
    for (const TextureTile& tile :
         textureTiles(size, layout.stored, layout.sphere, load->support.maxSide))
        load->tiles.push_back(
            {0,
             tile.texels,
             tile.face,
             placementOf(faces[tile.face], tile.texels, tile.drawn),
             tile.wholeFace ? mipLevelCount(tile.texels.width, tile.texels.height) : sharedLevels,
             {},
             false});
}

bool texturesWanted(const TextureLoad& load, const Strip& strip)
{
    return std::any_of(load.tiles.begin(), load.tiles.end(), [&](const TileTexture& tile) {
        return tile.name == 0 && reaches(strip, tile);
    });
}

bool createTexturesFor(TextureLoad* load, const Strip& strip, Failure* failure)
{
    return makeTileTextures(
        load, true, [&](const TileTexture& tile) { return reaches(strip, tile); }, failure);
}

bool createPreviewTextures(TextureLoad* load, const StreamLayout& layout, const Preview& preview,
                           Failure* failure)
{
    load->layout = layout;
    load->faces = static_cast<int>(preview.tiles.size());
    load->tiles.clear();
    for (size_t face = 0; face < preview.tiles.size(); ++face) {
        const TileRect whole{0, 0, preview.tiles[face].width, preview.tiles[face].height};
        load->tiles.push_back(
            {0, whole, static_cast<int>(face), placementOf(whole, whole, whole), 1, {}, false});
    }
    return makeTileTextures(
        load, false, [](const TileTexture&) { return true; }, failure);
}

void uploadPreviewRows(const TextureLoad& load, const Preview& preview,
                       const std::vector<PreviewRow>& rows)
{
    const GLenum format = uploadFormatOf(load);
    const GLenum type = pixelTypeOf(load.layout.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const PreviewRow& row : rows) {
        const PreviewTile& tile = preview.tiles[row.tile];
        glBindTexture(GL_TEXTURE_2D, load.tiles[row.tile].name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row.row, tile.width, 1, format, type,
                        tile.pixels.data() +
                            static_cast<size_t>(row.row) * tile.width * preview.pixelBytes);
    }
}

// Colour strips go up as four bytes a pixel: Mesa copies those into a texture of either
// internal format at memory speed, but converts three-byte strips through a slow path. The
// texture keeps its internal format (the picture's component count), so it holds exactly what
// a whole upload would have given it.
bool uploadStrip(TextureLoad* load, const Strip& strip, Failure* failure)
{
    const StreamLayout& layout = load->layout;
    const GLenum format = uploadFormatOf(*load);
    for (int i = 0; format != layout.stripFormat && i < strip.rows; ++i) {
        TexData row{layout.texture.width, 1, layout.stripFormat, layout.stripComponents,
                    strip.pixels + i * strip.stride};
        swapRedAndBlue(&row);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, layout.texture.width);
    for (TileTexture& tile : load->tiles)
        uploadTileRows(&tile, layout, format, strip);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return !takeOpenGLError("Error loading texture", failure);
}

void finishLevels(TextureLoad* load)
{
    for (TileTexture& tile : load->tiles) {
        if (!isMipChainComplete(tile.mips))
            continue;
        glBindTexture(GL_TEXTURE_2D, tile.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                        std::min(tile.levels, static_cast<int>(tile.mips.levels.size())) - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        tile.mipmapped = true;
        tile.mips = MipChain{};
    }
}

PictureTextures pictureTextures(const TextureLoad& load)
{
    PictureTextures textures{};
    for (const TileTexture& tile : load.tiles)
        if (tile.name != 0)
            textures.textures.push_back({tile.name, tile.face, tile.placement});
    if (!textures.textures.empty())
        textures.faces = load.faces;
    return textures;
}

void setMinification(const TextureLoad& load, Minification minification)
{
    const GLfloat anisotropy = load.support.anisotropy;
    for (const TileTexture& tile : load.tiles) {
        if (!tile.mipmapped)
            continue;
        glBindTexture(GL_TEXTURE_2D, tile.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        minification == Minification::ownLevel ? GL_LINEAR
                                                               : GL_LINEAR_MIPMAP_LINEAR);
        if (anisotropy > 0.0f)
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            minification == Minification::anisotropic ? anisotropy : 1.0f);
    }
}

void deleteTextures(TextureLoad* load)
{
    for (const TileTexture& tile : load->tiles)
        if (tile.name != 0)
            glDeleteTextures(1, &tile.name);
    load->tiles.clear();
}
