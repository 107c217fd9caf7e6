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

// Outcome of decoding a picture file. `failed` has already been reported where it was found;
// `tooLarge` has not (the caller knows the graphics limit and how to report it).
enum class ReadResult { ok, failed, tooLarge };

struct ImageSize {
    int width;
    int height;
};

// Creates the run's texture from the file at `path`, leaves it bound to GL_TEXTURE_2D and
// returns its name; `pictureSize` receives the picture's own size as stored in the file, which
// the texture exceeds where the picture was enlarged. Returns 0 (no texture left behind) after
// printing why the picture could not be loaded.
GLuint loadTextureFile(const char* path, ImageSize* pictureSize);

// Decodes a PNG file into `out` (zeroed first). Pictures with a side above `maxSide` are
// refused before any pixel memory is taken: `tooLarge`, with `width` and `height` set.
// On any result but `ok` no pixel buffer is left to free.
ReadResult readPNGFromFile(const char* path, TexData* out, int maxSide);

// A PNG file open for decoding, for callers that take its rows as they are decoded.
struct PNGReader;

// Opens the PNG at `path` and reads it up to its pixels: `layout` receives the picture's size
// and layout as readPNGFromFile gives them, without pixels. Results and diagnostics are
// readPNGFromFile's; on `ok` the reader is the caller's, to be given to closePNG.
ReadResult openPNG(const char* path, int maxSide, TexData* layout, PNGReader** reader);

// Whether the rows come in interlaced passes, so that only readPNGRows over all rows at once
// can take them.
bool isPNGInterlaced(const PNGReader* reader);

// Decodes the next `count` rows, top row first, into `rows` (width * components bytes each);
// after the last row it reads and checks the rest of the file. False after libpng has printed
// its error.
bool readPNGRows(PNGReader* reader, unsigned char** rows, int count);

// Decodes all rows into a new pixel buffer of `layout`, bottom row first. False (after
// printing) when memory or the file fails; no buffer is left then.
bool readPNGPicture(PNGReader* reader, TexData* layout);

// Releases the reader and closes its file.
void closePNG(PNGReader* reader);

// Gives `layout` a new pixel buffer, bottom row first, and returns a table of its rows in the
// order a reader delivers them (top row first or bottom row first), for the caller to free.
// Null, with no buffer taken, when memory runs out.
unsigned char** allocatePicture(TexData* layout, bool topFirst);

// Sets `format` and `components` for a PNG colour type as libpng reports it after expansion.
// Returns false (after printing) for colour types the viewer cannot show.
bool getPNGtextureInfo(int colorType, TexData* out);

// Whether `str` ends with `suffix`, ignoring letter case; true for an empty suffix.
bool strEndsWithCI(const char* str, const char* suffix);
