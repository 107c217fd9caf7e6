#pragma once

#include "env_cube.h"
#include "mipmaps.h"
#include "picture_stream.h"

#include <GL/gl.h>

#include <vector>

// The textures a picture is drawn from: the whole picture, or a cube's six faces, in the order
// of their tiles (see drawEnvCube).
struct PictureTextures {
    int count;  // 0 (none), 1, or cubeFaces
    GLuint names[cubeFaces];
};

// One of the picture's textures as it is filled: the texels of its tile of the picture, and the
// smaller levels built from them.
struct TileTexture {
    GLuint name;
    int x;  // the tile's lowest, leftmost texel within the picture as the stream delivers it
    int y;
    int width;
    int height;
    MipChain mips;   // empty where OpenGL cannot make the smaller levels at once
    bool mipmapped;  // whether its smaller levels are all up
};

// What the OpenGL at hand offers the textures.
struct TextureSupport {
    GLint maxSide;        // the largest texture side
    bool openGL12;        // whether OpenGL has BGR pixels and edge clamping (1.2 and later)
    bool textureStorage;  // whether OpenGL makes a texture's levels at once (4.2 and later)
    GLfloat anisotropy;   // the degree of anisotropic filtering to use, 0 without it
};

// Reads what the current context offers.
TextureSupport readTextureSupport();

// The picture's textures, filled strip by strip from a stream's strips on the context that made
// them, their smaller levels row by row with them.
struct TextureLoad {
    TextureSupport support;
    StreamLayout layout;             // the strips' layout
    std::vector<TileTexture> tiles;  // none until createTextures
};

// Has OpenGL refuse a picture with a side beyond `maxSide` as it refuses any texture too large,
// without pixels, and records its error in `failure`.
void refuseTooLarge(const StreamLayout& layout, GLint maxSide, Failure* failure);

// Makes the textures for strips of `layout`, with no pixels yet, each filtered from its own
// level until its smaller levels are up. False after recording OpenGL's error in `failure`; the
// textures made are the load's, to delete, either way.
bool createTextures(TextureLoad* load, const StreamLayout& layout, Failure* failure);

// Makes a texture of one level for each of the preview's tiles, for strips of `layout`, with no
// pixels yet. False after recording OpenGL's error in `failure`; the textures made are the
// load's, to delete, either way.
bool createPreviewTextures(TextureLoad* load, const StreamLayout& layout, const Preview& preview,
                           Failure* failure);

// Uploads the preview's `rows` to the textures createPreviewTextures made for it. The strips'
// pixels must need no reordering, as on every OpenGL since 1.2.
void uploadPreviewRows(const TextureLoad& load, const Preview& preview,
                       const std::vector<PreviewRow>& rows);

// Uploads the strip's rows to the textures they fall within, and the rows of the smaller levels
// they complete. False after recording OpenGL's error in `failure`.
bool uploadStrip(TextureLoad* load, const Strip& strip, Failure* failure);

// Every texture whose smaller levels are all up is filtered through them from now on, and lets go
// of the rows it kept to make them. Once the last strip is up, on the context that draws.
void finishLevels(TextureLoad* load);

// The load's textures, to draw from: none until they are made.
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
