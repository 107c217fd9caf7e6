#pragma once

#include "picture.h"

#include <GL/gl.h>

struct PictureStream;

// A texture being filled, strip by strip on the thread that draws, from a picture that a
// stream decodes. The texture stays bound to GL_TEXTURE_2D.
struct TextureLoad {
    const char* path;
    PictureStream* stream;  // not owned
    GLint maxSide;
    bool openGL12;          // whether OpenGL has BGR pixels and edge clamping (1.2 and later)
    GLuint texture;         // bound from the start; it holds pixels once `created`
    bool created;           // whether the texture's storage has been made
    ImageSize stored;       // the picture's own size, as its file stores it, once known
    bool highDynamicRange;  // whether the texture holds linear half floats, once known
    // While set, the texture is made only once the whole picture is decoded: making it holds up
    // the drawing thread while OpenGL clears it, which the caller may first want to show a
    // frame before.
    bool holdTexture;
};

// `busy`: decoded strips are still waiting to go up, so the caller should come back at once.
enum class LoadProgress { loading, busy, loaded, failed };

// Makes the texture, bound, with no pixels yet, and tells the stream OpenGL's texture limit.
TextureLoad beginTextureLoad(const char* path, PictureStream* stream);

// Uploads the strips decoded so far, for a few milliseconds at most so that the caller keeps
// answering input (with `wait`, every strip to the end, waiting for each), and tells how far
// the picture is. `failed` after printing why the picture cannot be shown,
// exactly once; the texture is then deleted.
LoadProgress continueTextureLoad(TextureLoad* load, bool wait);

// Creates the run's texture from the file at `path`, leaves it bound to GL_TEXTURE_2D and
// returns its name; `pictureSize` receives the picture's own size as stored in the file, which
// the texture exceeds where the picture was enlarged. The file's name picks its reader (see
// formatForName). Returns 0 (no texture left behind) after printing why the picture could not
// be loaded.
GLuint loadTextureFile(const char* path, ImageSize* pictureSize);
