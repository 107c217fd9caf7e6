#pragma once

#include "photo_sphere.h"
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

// Draws the picture as the view's camera sees it over the whole framebuffer: where `sphere` is
// present, the part of the sphere its metadata says it covers (sphere_placement.h), the rest
// black; otherwise on a sphere all round, or on the cube when `textures` holds its faces.
void drawPicture(const View& view, const PictureTextures& textures, const PhotoSphere& sphere,
                 const Shading& shading);

// Draws a thin bar along the bottom of a framebuffer of `width` by `height`, filled from the
// left for the part `done` (0 to 1) of the picture that is decoded.
void drawProgressBar(int width, int height, double done);
