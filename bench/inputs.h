#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace celorama_bench {

// JPEG files hold RGB with chroma halved both ways (4:2:0) or at full resolution (4:4:4);
// OpenEXR files half RGB, ZIP or PIZ compressed; Radiance files run-length encoded RGBE.
enum class FileKind { png, tgaRaw, tgaRunLength, jpeg420, jpeg444, exrZip, exrPiz, radiance };

// One benchmark input file; every kind of one size and channel count holds the same picture.
struct Input {
    int width;
    int height;
    int channels;
    FileKind kind;
    std::string path;
    int colourAhead[3];  // what the screen's centre shows once the picture is drawn

    std::string label() const;
    // The decoded picture's bytes; for high dynamic range files, the viewer's half float RGBA.
    size_t pictureBytes() const
    {
        return size_t(width) * height * (isHighDynamicRange() ? 8 : channels);
    }
    bool huge() const
    {
        return width > 8192;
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
    std::string only;      // keeps the inputs whose label holds this, in any letter case
};

// The benchmark's inputs, generated into the directory where missing so that reruns start at
// once; those that `only` leaves out are neither made nor returned. Empty, with `error` set,
// when they cannot be written or none is left.
std::vector<Input> prepareInputs(const InputOptions& options, std::string* error);

// The input of the given picture and kind, or null.
const Input* findInput(const std::vector<Input>& inputs, int width, int channels, FileKind kind);

}  // namespace celorama_bench
