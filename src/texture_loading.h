#pragma once

#include "mipmaps.h"
#include "picture_stream.h"
#include "tiles.h"

#include <GL/gl.h>

#include <vector>

// A texture to draw, and where.
struct PlacedTexture {
    GLuint name;
    int face;  // of pictureFaces
    TilePlacement placement;
};

// The textures a picture is drawn from, each over its part of a face.
struct PictureTextures {
    int faces;  // 0 (nothing to draw yet), 1 for a sphere, or cubeFaces
    std::vector<PlacedTexture> textures;
};

// One of the picture's textures as it is filled: the texels of its tile of the picture, and the
// smaller levels built from them.
struct TileTexture {
    GLuint name;      // 0 until the first rows it holds arrive
    TileRect texels;  // within the picture as the stream delivers it
    int face;
    TilePlacement placement;
    int levels;      // the levels it is filtered from, its own included, once they are all up
    MipChain mips;   // empty for a texture of one level, and once its smaller levels are up
    bool mipmapped;  // whether its smaller levels are all up
};

// What the OpenGL at hand offers the textures.
struct TextureSupport {
    GLint maxSide;        // the largest texture side
    bool textureStorage;  // whether OpenGL makes a texture's levels at once (4.2 and later);
                          // otherwise they are made a level at a time
    GLfloat anisotropy;   // the degree of anisotropic filtering to use, 0 without it
};

// Reads what the current context offers.
TextureSupport readTextureSupport();

// The picture's textures, filled strip by strip from a stream's strips on the context that made
// them, their smaller levels row by row with them.
struct TextureLoad {
    TextureSupport support;
    StreamLayout layout;             // the strips' layout
    std::vector<TileTexture> tiles;  // none until layOutTextures
    int faces;
};

// Lays out the textures for strips of `layout`, none larger than the support's largest side,
// none made yet.
void layOutTextures(TextureLoad* load, const StreamLayout& layout);

// Whether the strip reaches textures not made yet.
bool texturesWanted(const TextureLoad& load, const Strip& strip);

// Makes the textures the strip reaches that are not made yet, with no pixels, each filtered from
// its own level until its smaller levels are up: a texture's storage is taken as the first of
// its rows arrives, so that a damaged file takes none for what its header claims, and so that
// making it, which Mesa's software renderer spends most of a second on for a 16K texture (it
// clears it), is spread over the decoding. False after recording OpenGL's error in `failure`;
// the textures made are the load's, to delete, either way.
bool createTexturesFor(TextureLoad* load, const Strip& strip, Failure* failure);

// Makes a texture of one level for each of the preview's tiles, for strips of `layout`, with no
// pixels yet. False after recording OpenGL's error in `failure`; the textures made are the
// load's, to delete, either way.
bool createPreviewTextures(TextureLoad* load, const StreamLayout& layout, const Preview& preview,
                           Failure* failure);

// Uploads the preview's `rows` to the textures createPreviewTextures made for it.
void uploadPreviewRows(const TextureLoad& load, const Preview& preview,
                       const std::vector<PreviewRow>& rows);

// Uploads the strip's rows to the textures they fall within, made by createTexturesFor, and the
// rows of the smaller levels they complete. False after recording OpenGL's error in `failure`.
bool uploadStrip(TextureLoad* load, const Strip& strip, Failure* failure);

// Every texture whose smaller levels are all up is filtered through them from now on, and lets go
// of the rows it kept to make them. Once the last strip is up, on the context that draws.
void finishLevels(TextureLoad* load);

// The load's textures made so far, to draw from.
PictureTextures pictureTextures(const TextureLoad& load);

// How the textures are filtered where they are drawn smaller than they are: from their own
// level alone, through their smaller levels, or anisotropically as well where OpenGL can (see
// `anisotropy`).
enum class Minification { ownLevel, trilinear, anisotropic };

// Sets the filtering of the textures whose smaller levels are all up, which is trilinear once
// finishLevels has run; the others are filtered from their own level alone.
void setMinification(const TextureLoad& load, Minification minification);

// Deletes the load's textures.
void deleteTextures(TextureLoad* load);
