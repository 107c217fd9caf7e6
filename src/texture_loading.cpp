#include "texture_loading.h"

#include "gl_errors.h"
#include "picture_formats.h"
#include "picture_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// How long one call uploads strips when the caller does not wait: a decoder far ahead of the
// uploads must not keep the drawing thread from input and progress frames.
constexpr auto uploadSlice = std::chrono::milliseconds(10);

// Every GL since 1.2 has edge clamping and BGR pixel order; only a 1.1 implementation lacks them.
bool hasOpenGL12()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 1 || (major == 1 && minor >= 2);
}

// A side beyond the graphics limit is refused by OpenGL itself, with no pixels, so that it is
// reported exactly as a failed upload would be, without decoding gigabytes first. Sides are
// given no further beyond the limit than needed: Mesa's software renderer overflows its stack
// on sides of 2^25 and more, which Radiance headers can claim.
void reportTooLarge(int width, int height, int maxSide)
{
    const int largest = maxSide + 1;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, std::min(width, largest), std::min(height, largest), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    printOpenGLError("Error loading texture");
}

void reportUnableToLoad(const char* path)
{
    printOpenGLError("Error loading texture");
    std::fprintf(stderr, "celorama: Unable to load \"%s\" (try PNG or TGA format?)\n", path);
}

// The texture's internal format and the strips' type: half floats stay half floats, so that
// exposure can be chosen as the picture is drawn; 8-bit pictures keep their component count.
GLint internalFormatOf(const TexData& texture)
{
    return isHighDynamicRange(texture) ? GL_RGBA16F : texture.components;
}

GLenum pixelTypeOf(const TexData& texture)
{
    return isHighDynamicRange(texture) ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
}

// Colour strips go up as four bytes a pixel: Mesa copies those into a texture of either
// internal format at memory speed, but converts three-byte strips through a slow path. The
// texture keeps its internal format (the picture's component count), so it holds exactly what
// a whole upload would have given it. The texture is made at the first strip, so that a file
// cut short or damaged at its start is reported as such, with no texture taken for it.
bool uploadStrip(TextureLoad* load, const StreamLayout& layout, const Strip& strip)
{
    const TexData& texture = layout.texture;
    GLenum format = layout.stripFormat;
    if (!load->openGL12 && (format == GL_BGR || format == GL_BGRA)) {
        TexData pixels{texture.width, strip.rows, format, layout.stripComponents, strip.pixels};
        swapRedAndBlue(&pixels);
        format = pixels.format;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!layout.inStrips) {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormatOf(texture), texture.width, texture.height, 0,
                     format, pixelTypeOf(texture), strip.pixels);
        load->created = true;
        return !printOpenGLError("Error loading texture");
    }
    if (!load->created) {
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormatOf(texture), texture.width, texture.height, 0,
                     format, pixelTypeOf(texture), nullptr);
        if (printOpenGLError("Error loading texture"))
            return false;
        load->created = true;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, strip.bottom, texture.width, strip.rows, format,
                    pixelTypeOf(texture), strip.pixels);
    return !printOpenGLError("Error loading texture");
}

LoadProgress fail(TextureLoad* load)
{
    stopPictureStream(load->stream);
    glDeleteTextures(1, &load->texture);
    load->texture = 0;
    load->created = false;
    return LoadProgress::failed;
}

}  // namespace

TextureLoad beginTextureLoad(const char* path, PictureStream* stream)
{
    TextureLoad load{path, stream, 0, hasOpenGL12(), 0, false, {0, 0}, false, false};
    glGenTextures(1, &load.texture);
    glBindTexture(GL_TEXTURE_2D, load.texture);
    // Plain GL_CLAMP would blend the black border colour into the picture's edge texels, which
    // shows as a dark seam on the sphere and dark tile edges on the cube.
    const GLint wrap = load.openGL12 ? GL_CLAMP_TO_EDGE : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &load.maxSide);
    setTextureLimit(stream, load.maxSide);
    return load;
}

LoadProgress continueTextureLoad(TextureLoad* load, bool wait)
{
    const auto start = std::chrono::steady_clock::now();
    StreamLayout layout{};
    for (;;) {
        const StreamState state = streamState(load->stream, &layout);
        if (state == StreamState::failed) {
            if (!formatForName(load->path).reportsFailures)
                reportUnableToLoad(load->path);
            return fail(load);
        }
        // The stream decodes sides that every OpenGL takes before it knows this one's limit.
        if (state == StreamState::tooLarge ||
            (state != StreamState::opening &&
             std::max(layout.texture.width, layout.texture.height) > load->maxSide)) {
            reportTooLarge(layout.texture.width, layout.texture.height, load->maxSide);
            return fail(load);
        }
        if (state == StreamState::opening) {
            if (!wait)
                return LoadProgress::loading;
            waitForLayout(load->stream);
            continue;
        }
        load->stored = layout.stored;
        load->highDynamicRange = isHighDynamicRange(layout.texture);
        if (load->holdTexture && !load->created && state != StreamState::done)
            return LoadProgress::loading;
        // Strips are taken only with the layout they were decoded for at hand.
        Strip strip{};
        if (takeStrip(load->stream, &strip, wait)) {
            const bool uploaded = uploadStrip(load, layout, strip);
            giveBackStrip(load->stream, strip);
            if (!uploaded)
                return fail(load);
            if (!wait && std::chrono::steady_clock::now() - start >= uploadSlice)
                return LoadProgress::busy;
            continue;
        }
        if (state == StreamState::done)
            return LoadProgress::loaded;
        if (!wait)
            return LoadProgress::loading;
    }
}

GLuint loadTextureFile(const char* path, ImageSize* pictureSize)
{
    const std::shared_ptr<PictureStream> stream = startPictureStream(path);
    TextureLoad load = beginTextureLoad(path, stream.get());
    const LoadProgress progress = continueTextureLoad(&load, true);
    stopPictureStream(stream.get());
    if (progress != LoadProgress::loaded)
        return 0;
    *pictureSize = load.stored;
    return load.texture;
}
