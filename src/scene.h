#pragma once

#include "texture_loading.h"
#include "window.h"

#include <GL/gl.h>

// Sets what every frame draws with: a black background, no depth test, lighting or blending.
void setFixedState();

// How the texture's values become the screen's: as they are, or for linear pictures through
// the exposure program.
struct Shading {
    GLuint exposureProgram;  // 0 for 8-bit pictures
    int exposure;            // in half stops
};

// Draws the picture on a sphere, or on the cube when `textures` holds its faces, as the view's
// camera sees it over the whole framebuffer.
void drawPicture(const View& view, const PictureTextures& textures, const Shading& shading);

// Draws a thin bar along the bottom of a framebuffer of `width` by `height`, filled from the
// left for the part `done` (0 to 1) of the picture that is decoded.
void drawProgressBar(int width, int height, double done);
