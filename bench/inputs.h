#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace celorama_bench {

// JPEG files hold RGB with chroma halved both ways (4:2:0) or at full resolution (4:4:4);
// OpenEXR files half RGB, ZIP or PIZ compressed; Radiance files run-length encoded RGBE; WebP,
// HEIC and AVIF files lossy, as cwebp, heif-enc and avifenc write them.
enum class FileKind {
    png,
    tgaRaw,
    tgaRunLength,
    jpeg420,
    jpeg444,
    exrZip,
    exrPiz,
    radiance,
    webp,
    heic,
    avif
};

// One benchmark input file; every kind of one size and channel count holds the same picture.
// One of exactly 3:2 holds a cube's six faces, which the viewer makes a texture each.
struct Input {
    int width;
    int height;
    int channels;
    FileKind kind;
    std::string path;
    int colourAhead[3];  // what the screen's centre shows once the picture is drawn

    std::string label() const;
    // The bytes of a texel as the texture's internal format holds it: a byte a channel (RGB8,
    // RGBA8), or half float RGBA for high dynamic range files.
    int texelBytes() const
    {
        return isHighDynamicRange() ? 8 : channels;
    }
    // The bytes of the viewer's textures with all their levels: each level's sides half the
    // last's, rounded down and never below 1, down to a single texel; a cube's per face, a
    // TGA's enlarged to powers of two.
    size_t textureBytes() const;
    // The same for the textures the viewer splits the picture over where a side is beyond
    // `maxSide`, OpenGL's largest: each tile holds all of its own levels, four bytes a texel
    // for colour, as the viewer makes them.
    size_t tiledTextureBytes(int maxSide) const;
    // How many textures those are.
    int textureCount(int maxSide) const;
    bool cube() const
    {
        return width * 2 == height * 3;
    }
    bool huge() const
    {
        return width > 8192;
    }
    // Beyond the largest texture side of most graphics cards and of Mesa's software renderer.
    bool beyondOneTexture() const
    {
        return width > 16384;
    }
    bool isPng() const
    {
        return kind == FileKind::png;
    }
    bool isJpeg() const
    {
        return kind == FileKind::jpeg420 || kind == FileKind::jpeg444;
    }
    bool isTga() const
    {
        return kind == FileKind::tgaRaw || kind == FileKind::tgaRunLength;
    }
    bool isExr() const
    {
        return kind == FileKind::exrZip || kind == FileKind::exrPiz;
    }
    bool isRadiance() const
    {
        return kind == FileKind::radiance;
    }
    bool isWebP() const
    {
        return kind == FileKind::webp;
    }
    // HEIC or AVIF, both read by libheif.
    bool isHeif() const
    {
        return kind == FileKind::heic || kind == FileKind::avif;
    }
    bool isHighDynamicRange() const
    {
        return isExr() || isRadiance();
    }
    // Whether `other` is the same picture as this one.
    bool samePicture(const Input& other) const
    {
        return width == other.width && height == other.height && channels == other.channels;
    }
};

struct InputOptions {
    std::string directory;
    bool withHuge = true;  // the 16384 x 8192 pictures, which need 2.5 GB of disk
    // Keeps the inputs whose label holds any of these, in any letter case; empty keeps all.
    std::vector<std::string> only;
    // Where the photographs of the photo-inputs tool are: its 16384x8192 PNG, a camera's
    // panorama, makes the 32768x16384 JPEG. Empty, or without it, leaves that picture out.
    std::string photos;
};

// The benchmark's inputs, generated into the directory where missing so that reruns start at
// once; those that `only` leaves out are neither made nor returned. Empty, with `error` set,
// when they cannot be written or none is left.
std::vector<Input> prepareInputs(const InputOptions& options, std::string* error);

// Three pictures in a folder of their own beside `input`'s file, all of its size and kind: its
// scene with the channels turned round by none, one and two places, so that the screen tells
// them apart while each decodes as long as the others. Made where missing; empty, with `error`
// set, when they cannot be written.
std::vector<Input> prepareSteppingFolder(const Input& input, std::string* error);

// The input of the given picture and kind, or null.
const Input* findInput(const std::vector<Input>& inputs, int width, int channels, FileKind kind);

}  // namespace celorama_bench
