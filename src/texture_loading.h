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

// Takes a picture's rows as they are decoded, so that a large picture need never be held whole
// beside its texture.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Whether the sink takes the rows of a picture of this layout (`pixels` unset); when it does
    // not, the picture is decoded whole into `pixels` as by readPNGFromFile.
    virtual bool takes(const TexData& layout) = 0;
    // Called once before the first row; false (after printing why) stops decoding.
    virtual bool begin(const TexData& layout) = 0;
    // Room for row `y` (0 at the top, as stored) to be decoded into, width * components bytes.
    virtual unsigned char* row(int y) = 0;
    // Row `y` has been decoded into row(y).
    virtual void rowDone(int y) = 0;
};

// As readPNGFromFile, but the rows of a non-interlaced picture the sink takes go to the sink,
// and `pixels` is left null.
ReadResult readPNGRows(const char* path, TexData* out, int maxSide, RowSink* sink);

// Sets `format` and `components` for a PNG colour type as libpng reports it after expansion.
// Returns false (after printing) for colour types the viewer cannot show.
bool getPNGtextureInfo(int colorType, TexData* out);

// Whether `str` ends with `suffix`, ignoring letter case; true for an empty suffix.
bool strEndsWithCI(const char* str, const char* suffix);
