#include "inputs.h"

#include "bare_exr.h"
#include "bare_jpeg.h"
#include "bare_radiance.h"
#include "picture.h"
#include "tiles.h"

#include "child_process.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
    // In linear light, as OpenEXR and Radiance files instead of PNG and TGA.
    bool highDynamicRange = false;
    // A 3:2 cube, as PNG alone: it is there for the redraw cost of six face textures.
    bool cube = false;
    // Also as WebP, HEIC and AVIF, which their own encoders write.
    bool withEncoders = false;
};

// 2:1 panoramas at each power-of-two size the readers meet, one that must be enlarged, one of
// high dynamic range, and a cube whose 2048-texel faces meet the screen as densely as the
// 8192-wide panorama does (90 degrees a face, 360 around it).
constexpr PictureSize pictureSizes[] = {
    {4096, 2048, 3, true, true},
    {4096, 2048, 4, true, false},
    {8192, 4096, 3, true, true, false, false, true},
    {8192, 4096, 4, true, false},
    {16384, 8192, 3, true, true},
    {16384, 8192, 4, true, false},
    {6000, 3000, 3, false, false},
    {8192, 4096, 3, false, false, true},
    {6144, 4096, 3, false, false, false, true},
};

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string stem(const std::string& directory, const PictureSize& size)
{
    return directory + (size.cube ? "/cube_" : "/pano_") + std::to_string(size.width) + "x" +
           std::to_string(size.height) +
           (size.highDynamicRange ? "_linear"
            : size.channels == 4  ? "_rgba"
                                  : "_rgb");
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

// The encoders' speed settings are their fast ones: at their defaults an 8192 x 4096 HEIC or AVIF
// takes minutes to write, and the decoding they are here for hardly depends on them. AVIF is
// written with chroma halved both ways, as heif-enc and cwebp write theirs and cameras store
// photographs.
struct Encoder {
    FileKind kind;
    const char* program;
    std::vector<std::string> before;  // the arguments before the input PNG
    std::vector<std::string> after;   // and between it and the output file
};

const Encoder encoders[] = {
    {FileKind::webp, CELORAMA_BENCH_CWEBP, {"-quiet", "-q", "90"}, {"-o"}},
    {FileKind::heic, CELORAMA_BENCH_HEIF_ENC, {"-q", "75", "-p", "preset=ultrafast"}, {"-o"}},
    {FileKind::avif,
     CELORAMA_BENCH_AVIFENC,
     {"-s", "8", "-j", "all", "-y", "420", "--min", "0", "--max", "12"},
     {}},
};

// Writes the picture as a PNG beside `path` and has the kind's own encoder make the file from
// it, as a user's files are made.
bool writeEncodedFile(const Input& input, const Picture& picture, const std::string& path,
                      std::string* error)
{
    const Encoder* encoder = nullptr;
    for (const Encoder& candidate : encoders) {
        if (candidate.kind == input.kind)
            encoder = &candidate;
    }
    const std::string png = path + ".png";
    if (!encoder || !writePngFile(png, picture, error))
        return false;
    celorama_test::ChildOptions options;
    options.args = encoder->before;
    options.args.push_back(png);
    options.args.insert(options.args.end(), encoder->after.begin(), encoder->after.end());
    options.args.push_back(path);
    const celorama_test::ChildResult result =
        celorama_test::runChild(encoder->program, options, std::chrono::minutes(10));
    std::remove(png.c_str());
    if (!result.exitedWith(0)) {
        *error =
            std::string(encoder->program) + " did not write " + path + ": " + result.describe();
        return false;
    }
    return true;
}

bool writeByteFile(const Input& input, const Picture& picture, const std::string& path,
                   std::string* error)
{
    if (input.isWebP() || input.isHeif())
        return writeEncodedFile(input, picture, path, error);
    if (input.isPng())
        return writePngFile(path, picture, error);
    if (input.isJpeg())
        return writeJpegFile(path, picture, input.kind == FileKind::jpeg444, error);
    return writeTgaFile(path, picture, input.kind == FileKind::tgaRunLength, error);
}

bool writeLinearFile(const Input& input, const HdrPicture& picture, const std::string& path,
                     std::string* error)
{
    if (input.isRadiance())
        return writeRadianceFile(path, picture, error);
    return writeExrFile(path, picture, input.kind == FileKind::exrPiz, error);
}

// Writes the group's files that are missing, all from `picture` with `write`, and the colour
// the screen's centre shows once it is drawn.
template <typename Scene, typename Write>
bool writeGroup(const std::vector<Input>& group, const Scene& picture, const std::string& aheadPath,
                Write write, std::string* error)
{
    for (const Input& input : group) {
        const bool written = writeOnce(
            input.path,
            [&](const std::string& path, std::string* why) {
                return write(input, picture, path, why);
            },
            error);
        if (!written)
            return false;
    }
    int ahead[3];
    colourAhead(picture, ahead);
    std::ofstream(aheadPath) << ahead[0] << ' ' << ahead[1] << ' ' << ahead[2] << '\n';
    return true;
}

// The viewer enlarges a TGA's sides to powers of two; the other readers' pictures keep theirs.
int textureSide(int side, bool enlarged)
{
    int power = 1;
    while (enlarged && power < side)
        power *= 2;
    return enlarged ? power : side;
}

// The photo-inputs tool's PNG as RGB, its alpha (opaque) dropped.
bool readPhoto(const std::string& path, Picture* photo, std::string* error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    photo->width = static_cast<int>(image.width);
    photo->height = static_cast<int>(image.height);
    photo->channels = 3;
    photo->pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, photo->pixels.data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The photograph's lower half, the ground (its sky is transparent, black and grain once read as
// RGB), twice across and four times down, every other band upside down so that the picture runs
// on across each band's edge, the middle one included, where the viewer faces at rest. Every
// pixel is one of the photograph's, grain and all, so the JPEG decodes as a camera's would: an
// enlargement would smooth the grain away and decode faster than any photograph.
Picture doubledPhoto(const Picture& photo)
{
    Picture doubled;
    doubled.width = 2 * photo.width;
    doubled.height = 2 * photo.height;
    doubled.channels = 3;
    doubled.pixels.resize(static_cast<size_t>(doubled.width) * doubled.height * 3);
    const int ground = photo.height / 2;
    const int groundRows = photo.height - ground;
    const size_t rowBytes = static_cast<size_t>(photo.width) * 3;
    for (int y = 0; y < doubled.height; ++y) {
        const int band = y / groundRows;
        const int within = y % groundRows;
        const int from = ground + (band % 2 ? groundRows - 1 - within : within);
        const uint8_t* source = &photo.pixels[static_cast<size_t>(from) * rowBytes];
        uint8_t* row = &doubled.pixels[static_cast<size_t>(y) * 2 * rowBytes];
        std::copy(source, source + rowBytes, row);
        std::copy(source, source + rowBytes, row + rowBytes);
    }
    return doubled;
}

bool writePhotoJpeg(const std::string& photoPath, const std::string& path,
                    const std::string& aheadPath, std::string* error)
{
    std::cerr << "generating " << path << " from " << photoPath << "\n";
    Picture doubled;
    {
        Picture photo;
        if (!readPhoto(photoPath, &photo, error))
            return false;
        doubled = doubledPhoto(photo);
    }
    const bool written = writeOnce(
        path,
        [&](const std::string& partial, std::string* why) {
            return writeJpegFile(partial, doubled, false, why);
        },
        error);
    if (!written)
        return false;
    int ahead[3];
    colourAhead(doubled, ahead);
    std::ofstream(aheadPath) << ahead[0] << ' ' << ahead[1] << ' ' << ahead[2] << '\n';
    return true;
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
                           : kind == FileKind::jpeg444      ? "JPEG 4:4:4"
                           : kind == FileKind::exrZip       ? "OpenEXR half ZIP"
                           : kind == FileKind::exrPiz       ? "OpenEXR half PIZ"
                           : kind == FileKind::radiance     ? "Radiance HDR"
                           : kind == FileKind::webp         ? "WebP"
                           : kind == FileKind::heic         ? "HEIC"
                                                            : "AVIF";
    return std::to_string(width) + "x" + std::to_string(height) +
           (channels == 4 ? " RGBA " : " RGB ") + kindName + (cube() ? " cube" : "");
}

size_t Input::textureBytes() const
{
    const int tiles = cube() ? 6 : 1;
    int levelWidth = textureSide(cube() ? width / 3 : width, isTga());
    int levelHeight = textureSide(cube() ? height / 2 : height, isTga());
    size_t texels = 0;
    for (;;) {
        texels += size_t(levelWidth) * levelHeight;
        if (levelWidth == 1 && levelHeight == 1)
            break;
        levelWidth = std::max(1, levelWidth / 2);
        levelHeight = std::max(1, levelHeight / 2);
    }
    return texels * tiles * texelBytes();
}

size_t Input::tiledTextureBytes(int maxSide) const
{
    const ImageSize size{textureSide(width, isTga()), textureSide(height, isTga())};
    const int bytes = isHighDynamicRange() ? 8 : 4;
    size_t texels = 0;
    for (const TextureTile& tile : textureTiles(size, {width, height}, {}, maxSide)) {
        int levelWidth = tile.texels.width;
        int levelHeight = tile.texels.height;
        for (;;) {
            texels += size_t(levelWidth) * levelHeight;
            if (levelWidth == 1 && levelHeight == 1)
                break;
            levelWidth = std::max(1, levelWidth / 2);
            levelHeight = std::max(1, levelHeight / 2);
        }
    }
    return texels * bytes;
}

int Input::textureCount(int maxSide) const
{
    const ImageSize size{textureSide(width, isTga()), textureSide(height, isTga())};
    return static_cast<int>(textureTiles(size, {width, height}, {}, maxSide).size());
}

std::vector<Input> prepareInputs(const InputOptions& options, std::string* error)
{
    auto kept = [&](const Input& input) {
        const std::string label = lowerCase(input.label());
        return options.only.empty() ||
               std::any_of(options.only.begin(), options.only.end(), [&](const std::string& text) {
                   return label.find(lowerCase(text)) != std::string::npos;
               });
    };
    std::vector<Input> inputs;
    for (const PictureSize& size : pictureSizes) {
        if (size.width > 8192 && !options.withHuge)
            continue;
        const std::string base = stem(options.directory, size);
        std::vector<Input> group;
        if (size.highDynamicRange) {
            group = {{size.width, size.height, 3, FileKind::exrZip, base + "_zip.exr", {}},
                     {size.width, size.height, 3, FileKind::exrPiz, base + "_piz.exr", {}},
                     {size.width, size.height, 3, FileKind::radiance, base + ".hdr", {}}};
        } else if (size.cube) {
            group = {{size.width, size.height, size.channels, FileKind::png, base + ".png", {}}};
        } else {
            group = {{size.width, size.height, size.channels, FileKind::png, base + ".png", {}},
                     {size.width, size.height, size.channels, FileKind::tgaRaw, base + ".tga", {}}};
        }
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
        if (size.withEncoders) {
            group.push_back({size.width, size.height, 3, FileKind::webp, base + ".webp", {}});
            group.push_back({size.width, size.height, 3, FileKind::heic, base + ".heic", {}});
            group.push_back({size.width, size.height, 3, FileKind::avif, base + ".avif", {}});
        }
        group.erase(std::remove_if(group.begin(), group.end(),
                                   [&](const Input& input) { return !kept(input); }),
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
            const bool written =
                size.highDynamicRange
                    ? writeGroup(group, makeHdrPanorama(size.width, size.height), aheadPath,
                                 writeLinearFile, error)
                    : writeGroup(group, makePanorama(size.width, size.height, size.channels),
                                 aheadPath, writeByteFile, error);
            if (!written)
                return {};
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
    // Twice the largest texture side across: the viewer splits it over several.
    const std::string photo = options.photos + "/mars-16384.png";
    Input giant{
        32768, 16384, 3, FileKind::jpeg420, options.directory + "/photo_32768x16384_rgb_420.jpg",
        {}};
    const std::string giantAhead = options.directory + "/photo_32768x16384_rgb.ahead";
    if (options.withHuge && !options.photos.empty() && exists(photo) && kept(giant)) {
        if (!(exists(giant.path) && exists(giantAhead)) &&
            !writePhotoJpeg(photo, giant.path, giantAhead, error))
            return {};
        if (!readAhead(giantAhead, giant.colourAhead)) {
            *error = "cannot read " + giantAhead;
            return {};
        }
        inputs.push_back(giant);
    }
    if (inputs.empty())
        *error = "no input's label holds the --only text";
    return inputs;
}

std::vector<Input> prepareSteppingFolder(const Input& input, std::string* error)
{
    const std::string base = input.path.substr(0, input.path.rfind('/')) + "/stepping";
    if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make " + base;
        return {};
    }
    constexpr int pictures = 3;
    std::vector<Input> folder;
    Picture scene;
    for (int turn = 0; turn < pictures; ++turn) {
        Input picture = input;
        picture.path = base + "/" + std::to_string(turn + 1) + ".jpg";
        const std::string aheadPath = base + "-" + std::to_string(turn + 1) + ".ahead";
        if (!(exists(picture.path) && exists(aheadPath))) {
            if (scene.pixels.empty())
                scene = makePanorama(input.width, input.height, 3);
            Picture turned = scene;
            for (size_t i = 0; i < turned.pixels.size(); i += 3)
                std::rotate(turned.pixels.begin() + static_cast<ptrdiff_t>(i),
                            turned.pixels.begin() + static_cast<ptrdiff_t>(i) + turn,
                            turned.pixels.begin() + static_cast<ptrdiff_t>(i) + 3);
            const bool written = writeOnce(
                picture.path,
                [&](const std::string& partial, std::string* why) {
                    return writeJpegFile(partial, turned, false, why);
                },
                error);
            if (!written)
                return {};
            int ahead[3];
            colourAhead(turned, ahead);
            std::ofstream(aheadPath) << ahead[0] << ' ' << ahead[1] << ' ' << ahead[2] << '\n';
        }
        if (!readAhead(aheadPath, picture.colourAhead)) {
            *error = "cannot read " + aheadPath;
            return {};
        }
        folder.push_back(picture);
    }
    return folder;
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
