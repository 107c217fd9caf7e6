// Writes the bundled sample panorama: a labelled equirectangular test pattern that makes the
// viewing direction, up and down, and any mirroring obvious at a glance.

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int imageWidth = 2048;
const int imageHeight = 1024;
const double pi = 3.14159265358979323846;

struct Color {
    double r, g, b;
};

struct Image {
    int width;
    int height;
    std::vector<unsigned char> rgb;
};

struct Glyph {
    char c;
    unsigned char rows[7];  // bit 4 is the leftmost column
};

const Glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

const int glyphColumns = 5;
const int glyphRows = 7;
const int glyphAdvance = 6;

// Unknown characters, the space among them, come out blank rather than aborting the picture.
const unsigned char* glyphRowsFor(char c)
{
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (const Glyph& glyph : font)
        if (glyph.c == upper)
            return glyph.rows;
    return nullptr;
}

Color mix(Color a, Color b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Color hueColor(double hue, double saturation, double value)
{
    const double h = hue * 6.0;
    const double f = h - std::floor(h);
    const double p = value * (1.0 - saturation);
    const double q = value * (1.0 - saturation * f);
    const double t = value * (1.0 - saturation * (1.0 - f));
    switch (static_cast<int>(std::floor(h)) % 6) {
    case 0:
        return {value, t, p};
    case 1:
        return {q, value, p};
    case 2:
        return {p, value, t};
    case 3:
        return {p, q, value};
    case 4:
        return {t, p, value};
    default:
        return {value, p, q};
    }
}

// A muted hue wheel tells the directions apart; a pale sky above and dark ground below tell
// up from down even where no label is in view.
Color background(double longitude, double latitude)
{
    const Color horizon = hueColor(longitude / 360.0, 0.42, 0.82);
    if (latitude >= 0.0)
        return mix(horizon, {0.93, 0.95, 1.0}, 0.8 * latitude / 90.0);
    return mix(horizon, {0.08, 0.07, 0.10}, 0.8 * -latitude / 90.0);
}

// Anti-aliased coverage of a line at `distance` pixels from a pixel centre.
double lineCoverage(double distance, double halfWidth)
{
    return std::clamp(halfWidth + 0.5 - distance, 0.0, 1.0);
}

// The same for evenly spaced lines, one of them at zero.
double gridCoverage(double pos, double spacing, double halfWidth)
{
    const double d = std::fmod(pos, spacing);
    return lineCoverage(std::min(d, spacing - d), halfWidth);
}

void blendPixel(Image* image, int x, int y, Color c, double alpha)
{
    if (y < 0 || y >= image->height)
        return;
    // Labels on the seam continue on the far edge, as they do on the sphere.
    x = ((x % image->width) + image->width) % image->width;
    unsigned char* p = &image->rgb[(static_cast<size_t>(y) * image->width + x) * 3];
    const double channels[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        const double blended = p[i] + (channels[i] * 255.0 - p[i]) * alpha;
        p[i] = static_cast<unsigned char>(std::clamp(std::lround(blended), 0L, 255L));
    }
}

void paintBackground(Image* image)
{
    const double meridianStep = image->width / 24.0;
    const double parallelStep = image->height / 12.0;
    const Color lineColor = {0.05, 0.05, 0.08};
    const Color horizonColor = {1.0, 0.97, 0.85};
    for (int y = 0; y < image->height; ++y) {
        const double py = y + 0.5;
        const double latitude = 90.0 - py / image->height * 180.0;
        const double parallel = gridCoverage(py, parallelStep, 0.9);
        const double horizon = lineCoverage(std::fabs(py - image->height / 2.0), 2.5);
        for (int x = 0; x < image->width; ++x) {
            const double px = x + 0.5;
            const Color bg = background(px / image->width * 360.0, latitude);
            unsigned char* p = &image->rgb[(static_cast<size_t>(y) * image->width + x) * 3];
            p[0] = static_cast<unsigned char>(std::lround(bg.r * 255.0));
            p[1] = static_cast<unsigned char>(std::lround(bg.g * 255.0));
            p[2] = static_cast<unsigned char>(std::lround(bg.b * 255.0));
            const double minor = std::max(gridCoverage(px, meridianStep, 0.9), parallel);
            const double major = gridCoverage(px, image->width / 4.0, 2.5);
            blendPixel(image, x, y, lineColor, std::max(0.35 * minor, 0.7 * major));
            blendPixel(image, x, y, horizonColor, horizon);
        }
    }
}

// Fills or outlines (grow > 0) every lit cell of a line of text centred on a direction. Text
// is widened by 1 / cos(latitude) so that on the sphere it keeps its proportions.
void drawTextLayer(Image* image, const char* text, double longitude, double latitude, int scale,
                   int grow, Color color)
{
    const double sx = scale / std::cos(latitude * pi / 180.0);
    const int columns = static_cast<int>(std::strlen(text)) * glyphAdvance - 1;
    const double left = longitude / 360.0 * image->width - columns * sx / 2.0;
    const double top = (90.0 - latitude) / 180.0 * image->height - glyphRows * scale / 2.0;
    for (int i = 0; text[i] != '\0'; ++i) {
        const unsigned char* rows = glyphRowsFor(text[i]);
        if (!rows)
            continue;
        for (int row = 0; row < glyphRows; ++row) {
            for (int col = 0; col < glyphColumns; ++col) {
                if (!(rows[row] & (0x10 >> col)))
                    continue;
                const int cell = i * glyphAdvance + col;
                const int x0 = static_cast<int>(std::lround(left + cell * sx)) - grow;
                const int x1 = static_cast<int>(std::lround(left + (cell + 1) * sx)) + grow;
                const int y0 = static_cast<int>(std::lround(top)) + row * scale - grow;
                for (int y = y0; y < y0 + scale + 2 * grow; ++y)
                    for (int x = x0; x < x1; ++x)
                        blendPixel(image, x, y, color, 1.0);
            }
        }
    }
}

// A dark outline keeps the white letters readable over both the pale sky and the grid lines.
void drawLabel(Image* image, const char* text, double longitude, double latitude, int scale)
{
    const int grow = std::max(2, scale / 3);
    drawTextLayer(image, text, longitude, latitude, scale, grow, {0.10, 0.09, 0.14});
    drawTextLayer(image, text, longitude, latitude, scale, 0, {1.0, 1.0, 1.0});
}

// Where a compass bearing lies across the picture, in degrees from its left edge. Bearings are
// the viewer's headings: north (0) straight ahead at the start, a quarter of the picture's width
// from its left edge, and growing clockwise as the view turns right, rightwards across it.
double longitudeOfBearing(int bearing)
{
    return std::fmod(bearing + 90.0, 360.0);
}

void drawLabels(Image* image)
{
    char text[16];
    for (int bearing = 0; bearing < 360; bearing += 45) {
        std::snprintf(text, sizeof text, "%d", bearing);
        drawLabel(image, text, longitudeOfBearing(bearing), 3.2, 3);
    }
    // Latitudes sit beside the diagonal meridians, clear of the words at the quarter points.
    for (int bearing = 45; bearing < 360; bearing += 90) {
        for (int latitude = -60; latitude <= 60; latitude += 30) {
            if (latitude == 0)
                continue;
            std::snprintf(text, sizeof text, "%+d", latitude);
            drawLabel(image, text, longitudeOfBearing(bearing) + 5.0, latitude + 3.0, 3);
        }
    }
    const char* const directions[] = {"NORTH", "EAST", "SOUTH", "WEST"};
    for (int quarter = 0; quarter < 4; ++quarter) {
        const double longitude = longitudeOfBearing(quarter * 90);
        drawLabel(image, directions[quarter], longitude, 14.0, 9);
        drawLabel(image, "UP", longitude, 67.5, 6);
        drawLabel(image, "DOWN", longitude, -67.5, 6);
    }
    drawLabel(image, "celorama sample panorama", longitudeOfBearing(0), -6.5, 4);
}

struct PngFailure {
    char message[256];
};

void onPngError(png_structp png, png_const_charp message)
{
    PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Only trivially destructible locals live here, since libpng leaves through longjmp.
bool writePng(const char* path, const Image& image, PngFailure* failure)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::snprintf(failure->message, sizeof failure->message, "%s", std::strerror(errno));
        return false;
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        std::snprintf(failure->message, sizeof failure->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, &image.rgb[static_cast<size_t>(y) * image.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file) != 0 || std::ferror(file)) {
        std::snprintf(failure->message, sizeof failure->message, "%s", std::strerror(errno));
        std::fclose(file);
        return false;
    }
    if (std::fclose(file) != 0) {
        std::snprintf(failure->message, sizeof failure->message, "%s", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_sample OUTPUT.png\n");
        return 2;
    }
    Image image{imageWidth, imageHeight,
                std::vector<unsigned char>(static_cast<size_t>(imageWidth) * imageHeight * 3)};
    paintBackground(&image);
    drawLabels(&image);
    PngFailure failure{};
    if (!writePng(argv[1], image, &failure)) {
        std::fprintf(stderr, "make_sample: cannot write %s: %s\n", argv[1], failure.message);
        return 1;
    }
    return 0;
}
