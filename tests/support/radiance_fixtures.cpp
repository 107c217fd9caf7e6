#include "radiance_fixtures.h"

#include "png_fixtures.h"

#include <algorithm>
#include <cmath>

namespace celorama_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Pixel = std::array<uint8_t, 4>;

// Where the writer finds each scanline's pixels in the upright picture.
struct Layout {
    bool columns;         // scanlines run down (or up) the columns
    bool slowDecreasing;  // scanlines step towards the left or the bottom
    bool fastDecreasing;  // each scanline runs towards the left or the bottom
    int scanlines;
    int length;
};

bool parseLayout(const RadianceSpec& spec, Layout* layout, std::string* line)
{
    const std::string axes = spec.resolution.empty() ? "-Y +X" : spec.resolution;
    if (axes.size() != 5 || axes[2] != ' ' || (axes[1] != 'X' && axes[1] != 'Y') ||
        (axes[4] != 'X' && axes[4] != 'Y') || axes[1] == axes[4])
        return false;
    for (size_t sign : {size_t{0}, size_t{3}}) {
        if (axes[sign] != '-' && axes[sign] != '+')
            return false;
    }
    layout->columns = axes[1] == 'X';
    layout->slowDecreasing = axes[0] == '-';
    layout->fastDecreasing = axes[3] == '-';
    layout->scanlines = layout->columns ? spec.width : spec.height;
    layout->length = layout->columns ? spec.height : spec.width;
    *line = axes.substr(0, 2) + " " + std::to_string(layout->scanlines) + " " + axes.substr(3) +
            " " + std::to_string(layout->length) + "\n";
    return true;
}

// The upright picture's index (top row first) of the pixel at `along` in scanline `scanline`.
size_t pictureIndex(const Layout& layout, int width, int height, int scanline, int along)
{
    int x = 0;
    int yFromTop = 0;
    if (layout.columns) {
        x = layout.slowDecreasing ? width - 1 - scanline : scanline;
        yFromTop = layout.fastDecreasing ? along : height - 1 - along;
    } else {
        yFromTop = layout.slowDecreasing ? scanline : height - 1 - scanline;
        x = layout.fastDecreasing ? width - 1 - along : along;
    }
    return static_cast<size_t>(yFromTop) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

void appendFlat(const std::vector<Pixel>& pixels, Bytes* out)
{
    for (const Pixel& pixel : pixels)
        out->insert(out->end(), pixel.begin(), pixel.end());
}

// Repeats of the pixel before as run pixels 1,1,1,n, their counts in base 256, lowest digit
// first, as consecutive run pixels add up.
void appendOldRle(const std::vector<Pixel>& pixels, Bytes* out)
{
    for (size_t x = 0; x < pixels.size();) {
        out->insert(out->end(), pixels[x].begin(), pixels[x].end());
        size_t repeats = 0;
        while (x + 1 + repeats < pixels.size() && pixels[x + 1 + repeats] == pixels[x])
            ++repeats;
        x += 1;
        if (repeats < 2)
            continue;
        x += repeats;
        for (size_t count = repeats; count > 0; count >>= 8)
            out->insert(out->end(), {1, 1, 1, static_cast<uint8_t>(count & 0xff)});
    }
}

// Each channel in turn: runs of three or more equal bytes (up to 127) as 128 + count and the
// byte, everything between them as up to 128 bytes after their count.
void appendChannelRuns(const std::vector<Pixel>& pixels, Bytes* out)
{
    const size_t length = pixels.size();
    out->insert(out->end(),
                {2, 2, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xff)});
    for (size_t c = 0; c < 4; ++c) {
        const auto runAt = [&](size_t x) {
            size_t run = 1;
            while (x + run < length && run < 127 && pixels[x + run][c] == pixels[x][c])
                ++run;
            return run;
        };
        for (size_t x = 0; x < length;) {
            const size_t run = runAt(x);
            if (run >= 3) {
                out->insert(out->end(), {static_cast<uint8_t>(128 + run), pixels[x][c]});
                x += run;
                continue;
            }
            size_t literal = 0;
            while (x + literal < length && literal < 128 && runAt(x + literal) < 3)
                ++literal;
            out->push_back(static_cast<uint8_t>(literal));
            for (size_t i = 0; i < literal; ++i)
                out->push_back(pixels[x + i][c]);
            x += literal;
        }
    }
}

// A picture of `width` x `height` with a marker in its top left corner, runs along the
// middle row and a gradient elsewhere, so that every orientation and encoding shows.
std::vector<float> seedPicture(int width, int height)
{
    std::vector<float> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x == 0 && y == 0)
                rgb.insert(rgb.end(), {40.0f, 0.0f, 0.0f});
            else if (y == height / 2)
                rgb.insert(rgb.end(), {0.25f, 0.5f, 1.0f});
            else
                rgb.insert(rgb.end(), {0.01f * float(x + 1), 0.003f * float(y + 1), 0.5f});
        }
    }
    return rgb;
}

}  // namespace

std::array<uint8_t, 4> radianceBytes(float red, float green, float blue)
{
    const double largest = std::max({double(red), double(green), double(blue)});
    if (!(largest > 1e-32))
        return {0, 0, 0, 0};
    int exponent = 0;
    const double scale = std::frexp(largest, &exponent) * 256.0 / largest;
    if (exponent + 128 > 255)
        return {255, 255, 255, 255};
    const auto mantissa = [&](float value) {
        return value > 0.0f ? static_cast<uint8_t>(value * scale) : uint8_t{0};
    };
    return {mantissa(red), mantissa(green), mantissa(blue), static_cast<uint8_t>(exponent + 128)};
}

std::array<float, 3> radianceColour(const std::array<uint8_t, 4>& stored)
{
    if (stored[3] == 0)
        return {0.0f, 0.0f, 0.0f};
    const double scale = std::ldexp(1.0, stored[3] - 136);
    return {static_cast<float>((stored[0] + 0.5) * scale),
            static_cast<float>((stored[1] + 0.5) * scale),
            static_cast<float>((stored[2] + 0.5) * scale)};
}

std::array<float, 3> radianceStoredColour(float red, float green, float blue)
{
    return radianceColour(radianceBytes(red, green, blue));
}

std::vector<uint8_t> encodeRadiance(const RadianceSpec& spec, const std::vector<float>& rgb)
{
    Layout layout{};
    std::string resolution;
    if (spec.width < 1 || spec.height < 1 || !parseLayout(spec, &layout, &resolution) ||
        rgb.size() != size_t(spec.width) * size_t(spec.height) * 3)
        return {};
    std::string header = spec.magic + "\n";
    header += spec.xyze ? "FORMAT=32-bit_rle_xyze\n" : "FORMAT=32-bit_rle_rgbe\n";
    for (const std::string& line : spec.headerLines)
        header += line + "\n";
    header += "\n" + resolution;
    Bytes file(header.begin(), header.end());

    const bool channelRuns =
        spec.scanlines == RadianceScanlines::rle && layout.length >= 8 && layout.length <= 0x7fff;
    std::vector<Pixel> scanline(static_cast<size_t>(layout.length));
    for (int s = 0; s < layout.scanlines; ++s) {
        for (int along = 0; along < layout.length; ++along) {
            const float* p = &rgb[3 * pictureIndex(layout, spec.width, spec.height, s, along)];
            scanline[static_cast<size_t>(along)] = radianceBytes(p[0], p[1], p[2]);
        }
        if (channelRuns)
            appendChannelRuns(scanline, &file);
        else if (spec.scanlines == RadianceScanlines::oldRle)
            appendOldRle(scanline, &file);
        else
            appendFlat(scanline, &file);
    }
    return file;
}

bool writeRadiance(const std::string& path, const RadianceSpec& spec, const std::vector<float>& rgb)
{
    const Bytes file = encodeRadiance(spec, rgb);
    return !file.empty() && writeFile(path, file);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> radianceSeedFiles()
{
    // 11 x 9: both sides long enough for runs of channels, whichever way the scanlines run.
    const auto seed = [](RadianceScanlines scanlines, const std::string& resolution, int width = 11,
                         int height = 9) {
        RadianceSpec spec;
        spec.width = width;
        spec.height = height;
        spec.scanlines = scanlines;
        spec.resolution = resolution;
        return spec;
    };
    struct Seed {
        std::string name;
        RadianceSpec spec;
    };
    std::vector<Seed> seeds = {
        {"flat.hdr", seed(RadianceScanlines::flat, "")},
        {"rle.hdr", seed(RadianceScanlines::rle, "")},
        {"old_rle.hdr", seed(RadianceScanlines::oldRle, "")},
        {"old_rle_long_runs.hdr", seed(RadianceScanlines::oldRle, "", 300, 3)},
        {"rle_narrow_so_flat.hdr", seed(RadianceScanlines::rle, "", 5, 9)},
        {"rle_long_literals.hdr", seed(RadianceScanlines::rle, "", 300, 2)},
    };
    for (const char* axes : {"+Y +X", "-Y -X", "+Y -X", "+X -Y", "+X +Y", "-X -Y", "-X +Y"}) {
        std::string name = std::string("rle_") + axes + ".hdr";
        std::replace(name.begin(), name.end(), ' ', '_');
        seeds.push_back({name, seed(RadianceScanlines::rle, axes)});
    }
    seeds.push_back({"old_rle_+X_+Y.hdr", seed(RadianceScanlines::oldRle, "+X +Y")});
    Seed xyze{"xyze.hdr", seed(RadianceScanlines::rle, "")};
    xyze.spec.xyze = true;
    seeds.push_back(xyze);
    Seed rgbe{"rgbe_magic_and_header_lines.hdr", seed(RadianceScanlines::rle, "")};
    rgbe.spec.magic = "#?RGBE";
    rgbe.spec.headerLines = {"# made by celorama's tests", "EXPOSURE=2.5", "GAMMA=2.2",
                             "PRIMARIES=0.640 0.330 0.300 0.600 0.150 0.060 0.3127 0.3290"};
    seeds.push_back(rgbe);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const Seed& s : seeds)
        files.emplace_back(s.name,
                           encodeRadiance(s.spec, seedPicture(s.spec.width, s.spec.height)));
    return files;
}

}  // namespace celorama_test
