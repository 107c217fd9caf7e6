#include "inputs.h"

#include "bare_jpeg.h"
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace celorama_bench {
namespace {

struct PictureSize {
    int width;
    int height;
    int channels;
    bool withRunLength;
    bool withJpeg;
};

// 2:1 panoramas at each power-of-two size the readers meet, and one that must be enlarged.
constexpr PictureSize pictureSizes[] = {
    {4096, 2048, 3, true, true},   {4096, 2048, 4, true, false}, {8192, 4096, 3, true, true},
    {8192, 4096, 4, true, false},  {16384, 8192, 3, true, true}, {16384, 8192, 4, true, false},
    {6000, 3000, 3, false, false},
};

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string stem(const std::string& directory, const PictureSize& size)
{
    return directory + "/pano_" + std::to_string(size.width) + "x" + std::to_string(size.height) +
           (size.channels == 4 ? "_rgba" : "_rgb");
}

// Written under a temporary name and renamed, so that an interrupted run leaves no torn file
// to be taken for a finished one.
template <typename Write> bool writeOnce(const std::string& path, Write write, std::string* error)
{
    if (exists(path))
        return true;
    const std::string partial = path + ".partial";
    if (!write(partial, error))
        return false;
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + partial;
        return false;
    }
    return true;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool readAhead(const std::string& path, int rgb[3])
{
    std::ifstream file(path);
    return static_cast<bool>(file >> rgb[0] >> rgb[1] >> rgb[2]);
}

}  // namespace

std::string Input::label() const
{
    const char* kindName = kind == FileKind::png            ? "PNG"
                           : kind == FileKind::tgaRaw       ? "TGA raw"
                           : kind == FileKind::tgaRunLength ? "TGA RLE"
                           : kind == FileKind::jpeg420      ? "JPEG 4:2:0"
                                                            : "JPEG 4:4:4";
    return std::to_string(width) + "x" + std::to_string(height) +
           (channels == 4 ? " RGBA " : " RGB ") + kindName;
}

std::vector<Input> prepareInputs(const InputOptions& options, std::string* error)
{
    const std::string only = lowerCase(options.only);
    std::vector<Input> inputs;
    for (const PictureSize& size : pictureSizes) {
        if (size.width > 8192 && !options.withHuge)
            continue;
        const std::string base = stem(options.directory, size);
        std::vector<Input> group = {
            {size.width, size.height, size.channels, FileKind::png, base + ".png", {}},
            {size.width, size.height, size.channels, FileKind::tgaRaw, base + ".tga", {}}};
        if (size.withRunLength)
            group.push_back({size.width,
                             size.height,
                             size.channels,
                             FileKind::tgaRunLength,
                             base + "_rle.tga",
                             {}});
        if (size.withJpeg) {
            group.push_back({size.width, size.height, 3, FileKind::jpeg420, base + "_420.jpg", {}});
            group.push_back({size.width, size.height, 3, FileKind::jpeg444, base + "_444.jpg", {}});
        }
        group.erase(std::remove_if(group.begin(), group.end(),
                                   [&](const Input& input) {
                                       return lowerCase(input.label()).find(only) ==
                                              std::string::npos;
                                   }),
                    group.end());
        if (group.empty())
            continue;
        const std::string aheadPath = base + ".ahead";
        bool complete = exists(aheadPath);
        for (const Input& input : group)
            complete = complete && exists(input.path);
        int ahead[3] = {0, 0, 0};
        if (!complete) {
            std::cerr << "generating " << base << "*\n";
            const Picture picture = makePanorama(size.width, size.height, size.channels);
            for (const Input& input : group) {
                const bool written = writeOnce(
                    input.path,
                    [&](const std::string& path, std::string* why) {
                        if (input.isPng())
                            return writePngFile(path, picture, why);
                        if (input.isJpeg())
                            return writeJpegFile(path, picture, input.kind == FileKind::jpeg444,
                                                 why);
                        return writeTgaFile(path, picture, input.kind == FileKind::tgaRunLength,
                                            why);
                    },
                    error);
                if (!written)
                    return {};
            }
            colourAhead(picture, ahead);
            std::ofstream(aheadPath) << ahead[0] << ' ' << ahead[1] << ' ' << ahead[2] << '\n';
        }
        if (!readAhead(aheadPath, ahead)) {
            *error = "cannot read " + aheadPath;
            return {};
        }
        for (Input& input : group) {
            std::copy(ahead, ahead + 3, input.colourAhead);
            inputs.push_back(input);
        }
    }
    if (inputs.empty())
        *error = "no input's label holds \"" + options.only + "\"";
    return inputs;
}

const Input* findInput(const std::vector<Input>& inputs, int width, int channels, FileKind kind)
{
    for (const Input& input : inputs) {
        if (input.width == width && input.channels == channels && input.kind == kind)
            return &input;
    }
    return nullptr;
}

}  // namespace celorama_bench
