#pragma once

#include <GL/gl.h>

// A program that draws the bound texture's linear values as the screen's sRGB bytes,
// round(255 * srgb(clamp(v * scale, 0, 1))), with the fixed-function vertex stage. Returns 0
// after printing why OpenGL cannot build it.
GLuint makeExposureProgram();

// Draws with `program` from here on, its values multiplied by `scale`; program 0 goes back to
// the fixed-function pipeline.
void useExposureProgram(GLuint program, float scale);

void deleteExposureProgram(GLuint program);
