#pragma once

#include <GL/gl.h>

#include <cstdint>

// A decoded picture, 8 bits per channel, bottom row first, rows packed with no padding.
struct TexData {
    int32_t width;
    int32_t height;
    GLenum format;          // GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA, GL_BGR or GL_BGRA
    int32_t components;     // bytes per pixel, 1 to 4; also the texture's internal format
    unsigned char* pixels;  // malloc'd, width * height * components bytes; owned by the caller
};

// Outcome of decoding a picture file. `failed` has already been reported where it was found,
// where the reader reports at all; `tooLarge` has not (the caller knows the graphics limit and
// how to report it).
enum class ReadResult { ok, failed, tooLarge };

struct ImageSize {
    int width;
    int height;
};

// Decodes the next `count` rows of an open picture, in the file's order, into `rows` (width *
// components bytes each); every reader has one, behind its own handle `reader`.
using RowReader = bool (*)(void* reader, unsigned char** rows, int count);

// Gives `layout` a new pixel buffer, bottom row first, and returns a table of its rows in the
// order a reader delivers them (top row first or bottom row first), for the caller to free.
// Null, with no buffer taken, when memory runs out.
unsigned char** allocatePicture(TexData* layout, bool topFirst);

// Decodes all rows of an open picture through `readRows` into the buffer `rows` was made for
// by allocatePicture, and frees `rows`. False when a row cannot be read: the buffer is freed
// too then, and `layout->pixels` is null.
bool fillPicture(RowReader readRows, void* reader, unsigned char** rows, TexData* layout);

// Reorders BGR(A) pixels to RGB(A) in place, for OpenGL implementations older than 1.2; other
// layouts are left as they are.
void swapRedAndBlue(TexData* image);
