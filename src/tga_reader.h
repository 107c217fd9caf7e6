#pragma once

#include "texture_loading.h"

// Decodes a TGA file (colour-mapped, true-colour or grey, raw or run-length) into `out`
// (zeroed first), bottom row first, channels in the file's order: GL_BGR or GL_BGRA for colour,
// GL_LUMINANCE for grey. Prints nothing. Pictures with a side above `maxSide` are refused
// before any pixel memory is taken: `tooLarge`, with `width` and `height` set.
// On any result but `ok` no pixel buffer is left to free.
ReadResult readTGAFromFile(const char* path, TexData* out, int maxSide);

// The smallest power of two not below `n` (n >= 1).
int nextPowerOfTwo(int n);

// Enlarges each side of `image` that is not a power of two to the next power of two, by
// linear interpolation, replacing its pixel buffer. Returns false, leaving `image` unchanged,
// when memory runs out.
bool enlargeToPowerOfTwo(TexData* image);

// Reorders BGR(A) pixels to RGB(A) in place, for OpenGL implementations older than 1.2.
void swapRedAndBlue(TexData* image);
