#pragma once

#include "picture.h"

#include <GL/gl.h>

// Creates the run's texture from the file at `path`, leaves it bound to GL_TEXTURE_2D and
// returns its name; `pictureSize` receives the picture's own size as stored in the file, which
// the texture exceeds where the picture was enlarged. The file's name picks its reader: PNG for
// ".png", JPEG for ".jpg", ".jpeg" and ".jpe", TGA for every other name. Returns 0 (no texture
// left behind) after printing why the picture could not be loaded.
GLuint loadTextureFile(const char* path, ImageSize* pictureSize);

// Whether `str` ends with `suffix`, ignoring letter case; true for an empty suffix.
bool strEndsWithCI(const char* str, const char* suffix);
