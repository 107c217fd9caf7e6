/*
 * Computes a synthetic landscape from noise and writes pictures out as PNG or TGA. One painter
 * walks the pixels row by row, blends sky, cloud and ground, and hands each colour as unrounded
 * floats to a callback; the 8-bit maker rounds it to bytes, while the high-range maker turns it
 * into linear light and scales it. The colour readers average a small window of a finished
 * picture. The writers share the open and close steps, return false with `*error` set on failure,
 * and leave `*error` alone on success. Nothing random or remembered between calls enters the
 * pixels, so equal arguments repeat them.
 */
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace celorama_bench {
namespace {

// Gives 0 up to edge0 and 1 from edge1 on, with zero slope at both ends so that blends show no
// crease. The edges must differ, since their distance is the divisor. With edges 0.55 and 0.8, x =
// 0.675 gives t = 0.5 and the result 0.5.
float smoothstep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Depends on nothing but its arguments, so a lattice can be rebuilt identically. The arithmetic
// wraps modulo 2^32, and the shifts fold high bits down into the low ones, which matters because
// the lattice keeps only the low 16.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Value noise in [0, 1] with a lattice `cell` pixels apart, wrapping across the picture's width
// so that the panorama has no seam where its edges meet.
class ValueNoise {
public:
    // Columns round up to cover the width. Rows get two extra so that the row below the last pixel
    // exists: height 720 with cell 60 gives 14 rows, and y = 719 lies between rows 11 and 12.
    ValueNoise(int width, int height, int cell, uint32_t seed)
        : cell_(cell), columns_((width + cell - 1) / cell), rows_(height / cell + 2),
          lattice_(static_cast<size_t>(columns_) * rows_)
    {
        for (int y = 0; y < rows_; ++y) {
            for (int x = 0; x < columns_; ++x)
                lattice_[static_cast<size_t>(y) * columns_ + x] =
                    static_cast<float>(hash(x, y, seed) & 0xffff) / 65535.0f;
        }
    }

    // Where column `x` falls between lattice columns; kept per column, used for every row.
    struct Span {
        // Lattice indices on either side of the position, and the eased share of `second`: 0
        // exactly on `first`, nearing 1 just before `second`.
        int first;
        int second;
        float weight;
    };

    Span across(int x) const
    {
        return span(x, columns_, true);
    }
    Span down(int y) const
    {
        return span(y, rows_, false);
    }

    // Blends along the upper and lower lattice rows, then between the two results. Both spans must
    // come from this same noise, `column` from across() and `row` from down(), because the indices
    // are not checked against the lattice.
    float at(const Span& column, const Span& row) const
    {
        const float* upper = &lattice_[static_cast<size_t>(row.first) * columns_];
        const float* lower = &lattice_[static_cast<size_t>(row.second) * columns_];
        const float top = lerp(upper[column.first], upper[column.second], column.weight);
        const float bottom = lerp(lower[column.first], lower[column.second], column.weight);
        return lerp(top, bottom, row.weight);
    }

private:
    // Takes a position of 0 or more. With 24 wrapped columns, the neighbour of column 23 is column
    // 0; without wrapping, the last index is its own neighbour. The weight is eased so that the
    // slope does not jump at lattice lines.
    Span span(int position, int count, bool wrap) const
    {
        const int first = position / cell_;
        const float t = static_cast<float>(position % cell_) / static_cast<float>(cell_);
        const int second = wrap ? (first + 1) % count : std::min(first + 1, count - 1);
        return {first, second, t * t * (3.0f - 2.0f * t)};
    }

    // The constructor sizes `lattice_` from `columns_` and `rows_`, and members are initialised in
    // declaration order, so `lattice_` has to stay last.
    int cell_;
    int columns_;
    int rows_;
    std::vector<float> lattice_;
};

// Clamping comes first, so the largest sum is 255.5, which truncates to 255 and does not overflow
// the byte.
uint8_t toByte(float v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

// Closes the file on early returns, where the result of closing no longer matters; a finished file
// goes through closeWritten instead.
struct FileCloser {
    void operator()(FILE* file) const
    {
        std::fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openForWriting(const std::string& path, std::string* error)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        *error = path + ": " + std::strerror(errno);
    return file;
}

// Buffered bytes may reach the disk only in fclose, so success is known only after it. The error
// flag is read beforehand because the stream is gone afterwards, and it stays set after an earlier
// failed write, which lets callers skip checking each one. release() keeps the deleter from
// closing the file a second time.
bool closeWritten(File file, const std::string& path, std::string* error)
{
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

// Low byte first, for values from 0 to 65535: 1440 is stored as 0xa0, 0x05.
void putLe16(uint8_t* at, int value)
{
    at[0] = static_cast<uint8_t>(value & 0xff);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// One row of BGR(A) pixels as run-length packets; runs start at two equal pixels.
void appendRunLengthRow(const uint8_t* row, int width, int n, std::vector<uint8_t>* out)
{
    // Compares whole pixels, alpha included when n is 4. A row of pixels A A A B C becomes 0x82 A,
    // a run of three, then 0x01 B C, two literals.
    auto same = [&](int a, int b) { return std::memcmp(row + a * n, row + b * n, n) == 0; };
    int x = 0;
    while (x < width) {
        int end = x + 1;
        if (end < width && same(x, end)) {
            // The header's low seven bits hold the length less one, so a packet covers at most 128
            // pixels; a run of 300 is split into 128, 128 and 44.
            while (end < width && end - x < 128 && same(x, end))
                ++end;
            out->push_back(static_cast<uint8_t>(0x80 | (end - x - 1)));
            out->insert(out->end(), row + x * n, row + (x + 1) * n);
        } else {
            // A literal packet stops just before two equal pixels, leaving them to start a run on
            // the next pass. `end` begins at x + 1, so each pass consumes at least one pixel.
            while (end < width && end - x < 128 && !(end + 1 < width && same(end, end + 1)))
                ++end;
            out->push_back(static_cast<uint8_t>(end - x - 1));
            out->insert(out->end(), row + x * n, row + end * n);
        }
        x = end;
    }
}

// Sky, horizon and ground in smooth gradients, on a 0 to 255 scale before rounding, each pixel
// handed to `paint(x, y, rgb, cloud, detail, land)` with the noise it was made of (cloud and
// detail) and how much of it is land (0 to 1), top row first.
template <typename Paint> void paintScene(int width, int height, Paint paint)
{
    // Lattices scale with the picture, so every size shows the same scene.
    const ValueNoise hills(width, height, std::max(8, width / 24), 1);
    const ValueNoise clouds(width, height, std::max(8, width / 40), 2);
    const ValueNoise texture(width, height, std::max(4, width / 256), 3);
    std::vector<ValueNoise::Span> hillColumns(width), cloudColumns(width), textureColumns(width);
    std::vector<float> skyline(width);
    // The hills are sampled along this single noise row, which makes a one-dimensional outline:
    // skyline heights run from 0.43 to 0.5 of the picture.
    const ValueNoise::Span hillRow = hills.down(height / 3);
    for (int x = 0; x < width; ++x) {
        hillColumns[x] = hills.across(x);
        cloudColumns[x] = clouds.across(x);
        textureColumns[x] = texture.across(x);
        skyline[x] = 0.5f - 0.07f * hills.at(hillColumns[x], hillRow);
    }

    // A linear congruential sequence from a fixed seed, advanced three times per pixel. The grain
    // therefore depends on the order of the loops: reordering or splitting them changes the
    // picture.
    uint32_t grain = 0x9e3779b9u;
    for (int y = 0; y < height; ++y) {
        // 0 at the top row and 1 at the bottom one, so the height must be at least 2.
        const float v = static_cast<float>(y) / static_cast<float>(height - 1);
        const ValueNoise::Span cloudRow = clouds.down(y);
        const ValueNoise::Span textureRow = texture.down(y);
        // Deep blue overhead to a warm haze at the horizon; warm earth fading to dark green.
        const float skyT = smoothstep(0.0f, 0.5f, v);
        const float sky[3] = {lerp(40, 235, skyT), lerp(90, 170, skyT), lerp(180, 110, skyT)};
        const float groundT = smoothstep(0.45f, 1.0f, v);
        const float ground[3] = {lerp(205, 60, groundT), lerp(135, 75, groundT),
                                 lerp(75, 40, groundT)};
        for (int x = 0; x < width; ++x) {
            const float cloud = clouds.at(cloudColumns[x], cloudRow);
            const float detail = texture.at(textureColumns[x], textureRow) - 0.5f;
            const float land = smoothstep(skyline[x] - 0.01f, skyline[x] + 0.01f, v);
            // Land hides clouds, and they thin towards the horizon: full strength at the top, at
            // most 0.4 where skyT reaches 1.
            const float cover =
                (1.0f - land) * smoothstep(0.55f, 0.8f, cloud) * (1.0f - skyT * 0.6f);
            float rgb[3];
            for (int c = 0; c < 3; ++c) {
                grain = grain * 1664525u + 1013904223u;
                // The top three bits are used because the low bits of such a sequence repeat
                // quickly. They give 0 to 7, centred to -3.5 to 3.5, separately for each channel.
                const float noise = static_cast<float>(grain >> 29) - 3.5f;
                const float base = lerp(sky[c], ground[c], land);
                // This can pass 255: full cloud gives 245 + 10 + 3.5 = 258.5, so the callbacks
                // clamp it.
                rgb[c] = lerp(base, 245.0f, cover) + detail * (20.0f + 40.0f * land) + noise;
            }
            paint(x, y, rgb, cloud, detail, land);
        }
    }
}

float linearFromSrgb(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

float srgbFromLinear(float linear)
{
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// The mean of `channel(pixel, c)` for each colour channel around the point the viewer faces at
// rest, widely enough that the grain does not matter; `pixel` counts from the top left. On a
// panorama that is a quarter of the width from the left edge at mid height; on a 3:2 cube, the
// centre of the bottom right face.
template <typename Channel> void meanAhead(int width, int height, int rgb[3], Channel channel)
{
    // Tested exactly in integers. A 4320 by 2880 cube has faces of 1440, and the centre of its
    // bottom right one is (3600, 2160).
    const bool cube = width * 2 == height * 3;
    const int cx = cube ? width * 5 / 6 : width / 4;
    const int cy = cube ? height * 3 / 4 : height / 2;
    // The window is 2 * reach + 1 pixels a side: 5 by 5 at least, 7 by 7 at width 4320. It is not
    // clipped, so the picture must be large enough to contain it.
    const int reach = std::max(2, width / 1440);
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = cy - reach; y <= cy + reach; ++y) {
        for (int x = cx - reach; x <= cx + reach; ++x, ++count) {
            for (int c = 0; c < 3; ++c)
                sum[c] += channel(static_cast<size_t>(y) * width + x, c);
        }
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<int>(sum[c] / count);
}

}  // namespace

Picture makePanorama(int width, int height, int channels)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.pixels.resize(static_cast<size_t>(width) * height * channels);
    paintScene(width, height,
               [&](int x, int y, const float rgb[3], float cloud, float detail, float) {
                   // Widened to size_t before multiplying, so that large pictures do not overflow
                   // int. `channels` is expected to be 3 or 4.
                   uint8_t* out = &picture.pixels[(static_cast<size_t>(y) * width + x) * channels];
                   for (int c = 0; c < 3; ++c)
                       out[c] = toByte(rgb[c]);
                   if (channels == 4)
                       out[3] = toByte(200.0f + 55.0f * cloud + detail * 10.0f);
               });
    return picture;
}

HdrPicture makeHdrPanorama(int width, int height)
{
    HdrPicture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    paintScene(width, height,
               [&](int x, int y, const float rgb[3], float cloud, float, float land) {
                   // Lit as a bright day: the sky one stop above 1 and its clouds up to three, the
                   // land a stop below and its foreground down to three.
                   const float v = static_cast<float>(y) / static_cast<float>(height - 1);
                   // Blending in stops makes the brightness change by ratio across the skyline:
                   // halfway between clear sky at 1 and land at -1 is 0 stops, a factor of 1. Full
                   // cloud at 3 stops multiplies by 8.
                   const float stops = lerp(1.0f + 2.0f * smoothstep(0.55f, 0.8f, cloud),
                                            -1.0f - 2.0f * smoothstep(0.5f, 1.0f, v), land);
                   const float light = std::exp2(stops);
                   float* out = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
                   for (int c = 0; c < 3; ++c)
                       out[c] = linearFromSrgb(std::clamp(rgb[c], 0.0f, 255.0f) / 255.0f) * light;
               });
    return picture;
}

void colourAhead(const Picture& picture, int rgb[3])
{
    meanAhead(picture.width, picture.height, rgb, [&](size_t pixel, int c) {
        return static_cast<float>(picture.pixels[pixel * picture.channels + c]);
    });
}

void colourAhead(const HdrPicture& picture, int rgb[3])
{
    meanAhead(picture.width, picture.height, rgb, [&](size_t pixel, int c) {
        // Each value is clamped before averaging, so a highlight of 3.0 counts as 255 and cannot
        // outweigh its darker neighbours.
        return 255.0f * srgbFromLinear(std::clamp(picture.rgb[pixel * 3 + c], 0.0f, 1.0f));
    });
}

bool writePngFile(const std::string& path, const Picture& picture, std::string* error)
{
    File file = openForWriting(path, error);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handlers given, libpng reports a failure in the calls below by jumping back
    // here, where setjmp then returns nonzero. `info` is tested first so that setjmp never sees a
    // null `png`. Such a jump runs no destructors, so objects that need one should not be created
    // between here and the last libpng call; `file` predates it and is closed by the return.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
        *error = path + ": libpng could not write it";
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8,
                 picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, &picture.pixels[static_cast<size_t>(y) * rowBytes]);
    png_write_end(png, nullptr);
    // libpng still holds the FILE pointer, so its structures go before the file is closed.
    png_destroy_write_struct(&png, &info);
    return closeWritten(std::move(file), path, error);
}

bool writeTgaFile(const std::string& path, const Picture& picture, bool runLength,
                  std::string* error)
{
    File file = openForWriting(path, error);
    if (!file)
        return false;
    const int n = picture.channels;
    uint8_t header[18] = {};
    // Type 10 is run-length encoded true colour and 2 the uncompressed kind. Fields left at zero
    // mean no identifier, no colour map and an origin of 0, 0.
    header[2] = runLength ? 10 : 2;
    putLe16(header + 12, picture.width);
    putLe16(header + 14, picture.height);
    header[16] = static_cast<uint8_t>(8 * n);
    header[17] = n == 4 ? 8 : 0;  // alpha bits; origin at the bottom left
    std::fwrite(header, 1, sizeof header, file.get());

    const size_t rowBytes = static_cast<size_t>(picture.width) * n;
    // Both buffers are reused for every row. The channel swap happens in this copy, so the picture
    // itself stays RGB.
    std::vector<uint8_t> bgr(rowBytes);
    std::vector<uint8_t> packets;
    for (int y = picture.height - 1; y >= 0; --y) {
        const uint8_t* row = &picture.pixels[static_cast<size_t>(y) * rowBytes];
        for (size_t i = 0; i < rowBytes; i += n) {
            bgr[i] = row[i + 2];
            bgr[i + 1] = row[i + 1];
            bgr[i + 2] = row[i];
            if (n == 4)
                bgr[i + 3] = row[i + 3];
        }
        if (runLength) {
            packets.clear();
            // Encoding one row at a time is what keeps a packet from crossing a row end.
            appendRunLengthRow(bgr.data(), picture.width, n, &packets);
            std::fwrite(packets.data(), 1, packets.size(), file.get());
        } else {
            std::fwrite(bgr.data(), 1, rowBytes, file.get());
        }
    }
    return closeWritten(std::move(file), path, error);
}

}  // namespace celorama_bench
