#pragma once

#include "env_cube.h"
#include "mipmaps.h"
#include "picture.h"

#include <GL/gl.h>

#include <vector>

struct PictureStream;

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

// The picture's textures being filled, strip by strip on the thread that draws, from a picture
// that a stream decodes, their smaller levels row by row with them.
struct TextureLoad {
    const char* path;
    PictureStream* stream;  // not owned
    GLint maxSide;
    bool openGL12;        // whether OpenGL has BGR pixels and edge clamping (1.2 and later)
    bool textureStorage;  // whether OpenGL makes a texture's levels at once (4.2 and later)
    GLfloat anisotropy;   // the degree of anisotropic filtering to use, 0 without it
    std::vector<TileTexture> tiles;  // made at the first strip; the caller's once loaded
    ImageSize stored;                // the picture's own size, as its file stores it, once known
    bool highDynamicRange;           // whether the textures hold linear half floats, once known
    // While set, the textures are made only once the whole picture is decoded: making them
    // holds up the drawing thread while OpenGL clears them, which the caller may first want to
    // show a frame before.
    bool holdTexture;
};

// `busy`: decoded strips are still waiting to go up, so the caller should come back at once.
enum class LoadProgress { loading, busy, loaded, failed };

// Prepares a load from `stream` and tells the stream OpenGL's texture limit.
TextureLoad beginTextureLoad(const char* path, PictureStream* stream);

// Uploads the strips decoded so far, and the rows of the smaller levels they complete, for a
// few milliseconds at most so that the caller keeps answering input (with `wait`, every strip
// to the end, waiting for each), and tells how far the picture is; once it is all there, the
// textures are filtered through their smaller levels. `failed` after printing why the picture
// cannot be shown, exactly once; the textures are then deleted.
LoadProgress continueTextureLoad(TextureLoad* load, bool wait);

// The load's textures, to draw from: none until they are made.
PictureTextures pictureTextures(const TextureLoad& load);

// How the textures are filtered where they are drawn smaller than they are: from their own
// level alone, through their smaller levels, or anisotropically as well where OpenGL can (see
// `anisotropy`).
enum class Minification { ownLevel, trilinear, anisotropic };

// Sets the filtering of the textures whose smaller levels are all up, which is trilinear once
// the picture is loaded; the others are filtered from their own level alone.
void setMinification(const TextureLoad& load, Minification minification);

// Deletes the load's textures.
void deleteTextures(TextureLoad* load);

// Creates the picture's textures from the file at `path`, their smaller levels included, and
// returns them; `pictureSize` receives the picture's own size as stored in the file, which the
// textures exceed where the picture was enlarged. The file's name picks its reader (see
// formatForName). Returns no textures after printing why the picture could not be loaded.
PictureTextures loadTextureFile(const char* path, ImageSize* pictureSize);
