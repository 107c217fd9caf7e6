// Pictures larger than a texture may be, as the user sees them: split over several textures,
// they look as they would from one, with no line where one texture gives way to the next; and
// the largest pictures the viewer takes show at the renderer's own limit. The real binary on a
// private X server, turned and zoomed with real pointer and wheel events, judged by screenshots
// against a second run or against the picture's own formula.
#include "child_process.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "temp_dir.h"
#include "tiles.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string textureLimitShimPath = CELORAMA_TEXTURE_LIMIT_SHIM_PATH;
const std::string oldDriverShimPath = CELORAMA_OLD_DRIVER_SHIM_PATH;
const std::string windowTitle = "celorama 0.6";

constexpr ScreenSize screenSize{320, 240};
constexpr int centreX = screenSize.width / 2;
constexpr int centreY = screenSize.height / 2;
constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

// Generous: the sanitizers make a 16384 x 8192 load last many seconds, a 32768 x 16384 one
// well over a minute.
constexpr auto windowTimeout = 30s;
constexpr auto focusTimeout = 10s;
constexpr std::chrono::milliseconds loadTimeout = 300s;
constexpr auto quitTimeout = 20s;

// The limit the split pictures are drawn at: a graphics card's of some years ago.
constexpr int loweredLimit = 4096;

template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

std::string fixed(double value, int decimals = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// --- The pictures -----------------------------------------------------------------------------

// A colour of the picture, each channel from 0 to 255.
using Colour = std::array<double, 3>;

// The waves of the pictures below, split into what depends on the column alone and on the row
// alone (sin(x + y) = sin x cos y + cos x sin y), so that a row of 32768 pixels takes a few
// multiplications a pixel to write rather than a dozen sines.
struct ColumnTerms {
    double sin3, cos3, sin5, cos5, cos2, sin1, cos1, sin4, cos4, cos7;
    double hills;  // where the hills meet the sky, v from the top
    bool post;
    uint32_t grain;  // the column's share of the grain's hash
};

struct RowTerms {
    double v, sin4, cos4, sin1, cos1, sin6, cos6, sin3, cos3;
    uint32_t grain;
};

ColumnTerms columnTerms(double u, int x = 0)
{
    const double a = 2 * pi * u;
    return {std::sin(3 * a),
            std::cos(3 * a),
            std::sin(5 * a),
            std::cos(5 * a),
            std::cos(2 * a + 1),
            std::sin(a),
            std::cos(a),
            std::sin(4 * a + 2),
            std::cos(4 * a + 2),
            std::cos(7 * a),
            0.5 -
                0.05 * (std::sin(3 * a) + 0.5 * std::sin(7 * a + 1) + 0.25 * std::sin(17 * a + 2)),
            std::fmod(u * 90.0, 1.0) < 0.02,
            static_cast<uint32_t>(x) * 0x9e3779b1u};
}

RowTerms rowTerms(double v, int y = 0)
{
    const double b = pi * v;
    return {v,
            std::sin(4 * b),
            std::cos(4 * b),
            std::sin(b),
            std::cos(b),
            std::sin(6 * b),
            std::cos(6 * b),
            std::sin(3 * b),
            std::cos(3 * b),
            static_cast<uint32_t>(y) * 0x85ebca77u};
}

// Low frequencies alone, a few waves round and down in every channel, so that the screen's
// colours change by a level or so from one pixel to the next everywhere: a line where two
// textures meet stands out of it by its own steps. No channel stays still anywhere, nor goes
// near black (the background) or the progress bar's greys.
Colour smooth(const ColumnTerms& c, const RowTerms& r)
{
    return {128 + 60 * (c.sin3 * r.cos4 + c.cos3 * r.sin4) +
                30 * (c.cos5 * r.cos1 + c.sin5 * r.sin1),
            120 + 50 * c.cos2 + 40 * (r.sin6 * c.cos1 + r.cos6 * c.sin1),
            140 + 55 * (c.sin4 * r.cos3 - c.cos4 * r.sin3) + 25 * c.cos7};
}

// A landscape as a photograph shows one: the smooth colours for a sky, a line of hills against
// it, and a row of thin posts below, every 90th part of the way round: sharp edges across and
// along the tiles, which show any texel a tile draws out of its place.
Colour landscape(const ColumnTerms& c, const RowTerms& r)
{
    const Colour sky = smooth(c, r);
    if (r.v <= c.hills)
        return sky;
    if (c.post && r.v > 0.6 && r.v < 0.7)
        return {235, 230, 60};
    return {sky[0] * 0.5 + 60, sky[1] * 0.4 + 80, sky[2] * 0.3 + 30};
}

// The landscape with grain in every texel, as a photograph taken at a high sensitivity has: a
// tile filtered against the wrong texels at its edge, or drawn half a texel out of place, shows
// the grain there otherwise than one texture does, however smooth the rest.
Colour grainyLandscape(const ColumnTerms& c, const RowTerms& r)
{
    uint32_t hash = c.grain ^ r.grain;
    hash ^= hash >> 15;
    hash *= 0x2c1b3c6du;
    hash ^= hash >> 12;
    const double grain = static_cast<double>(hash >> 24) / 255.0 * 48.0 - 24.0;
    const Colour colour = landscape(c, r);
    return {colour[0] + grain, colour[1] + grain, colour[2] + grain};
}

// What a picture shows at a point of it: u from its left edge to its right, v from its top to
// its bottom, each from 0 to 1.
using PictureFn = Colour (*)(const ColumnTerms&, const RowTerms&);

Colour colourAt(PictureFn picture, double u, double v)
{
    return picture(columnTerms(u), rowTerms(v));
}

uint8_t sample(double value)
{
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

enum class FileKind { jpeg, png };

// The picture written row by row, so that none of hundreds of megabytes is held whole. The
// JPEG keeps its chroma whole (4:4:4) at a high quality, so that it stores the formula's
// colours to a level or two, edges and all.
bool writePicture(FileKind kind, PictureFn picture, int width, int height, const std::string& path,
                  std::string* error)
{
    std::vector<ColumnTerms> columns;
    for (int x = 0; x < width; ++x)
        columns.push_back(columnTerms((x + 0.5) / width, x));
    const auto row = [&](int y, uint8_t* rgb) {
        const RowTerms terms = rowTerms((y + 0.5) / height, y);
        for (int x = 0; x < width; ++x) {
            const Colour colour = picture(columns[static_cast<size_t>(x)], terms);
            for (int c = 0; c < 3; ++c)
                *rgb++ = sample(colour[static_cast<size_t>(c)]);
        }
    };
    if (kind == FileKind::jpeg) {
        JpegSpec spec;
        spec.width = width;
        spec.height = height;
        spec.quality = 95;
        spec.subsampled = false;
        return writeJpegRows(path, spec, row, error);
    }
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = pngRgb;
    spec.fastEncoding = true;
    return writePngRows(path, spec, row, error);
}

struct PictureFile {
    const char* fileName;
    FileKind kind;
    PictureFn picture;
    int width;
    int height;
};

// The pictures, each written at its first use into a directory of this program's and shared
// by its tests from then on: the largest take seconds to write.
class Pictures {
public:
    // The picture's path; empty, with `error` set, when it cannot be written.
    std::string path(const PictureFile& file, std::string* error)
    {
        const auto found = written_.find(file.fileName);
        if (found != written_.end())
            return found->second;
        if (dir_.path().empty()) {
            *error = "cannot make a temporary directory";
            return {};
        }
        const std::string path = dir_.file(file.fileName);
        if (!writePicture(file.kind, file.picture, file.width, file.height, path, error))
            return {};
        written_[file.fileName] = path;
        return path;
    }

private:
    TempDir dir_;
    std::map<std::string, std::string> written_;
};

Pictures& pictures()
{
    static Pictures shared;
    return shared;
}

bool isCubic(const PictureFile& file)
{
    return file.width * 2 == file.height * 3;
}

// --- Where the screen looks -------------------------------------------------------------------

// The view as the viewer keeps it, in degrees: yaw positive to the right, pitch positive down.
struct Camera {
    double yaw = 0;
    double pitch = 0;
    double fieldOfView = 65;
};

// The world's direction through the centre of a screen pixel: the viewer's projection
// undone, its turns last to first (the yaw about Z, then the pitch and the quarter turn that
// stands Z up on the screen, about X).
std::array<double, 3> directionOf(const Camera& camera, double px, double py)
{
    const double focal = screenSize.height / 2.0 / std::tan(camera.fieldOfView * degree / 2);
    const double ex = (px + 0.5 - screenSize.width / 2.0) / focal;
    const double ey = (screenSize.height / 2.0 - py - 0.5) / focal;
    const double ez = -1;
    const double tilt = (90 - camera.pitch) * degree;
    const double y = ey * std::cos(tilt) - ez * std::sin(tilt);
    const double z = ey * std::sin(tilt) + ez * std::cos(tilt);
    const double turn = -camera.yaw * degree;
    return {ex * std::cos(turn) - y * std::sin(turn), ex * std::sin(turn) + y * std::cos(turn), z};
}

// Where a screen pixel's centre lies in the picture, in texels from its left edge and from its
// bottom row, as textureTiles counts them. For a sphere, a quarter of the width is ahead at rest
// and the bottom row straight down. For a cube only the face ahead at rest, the bottom right of
// the picture, is worked out; elsewhere nothing.
std::optional<std::array<double, 2>> texelAt(const PictureFile& file, const Camera& camera,
                                             double px, double py)
{
    const auto [x, y, z] = directionOf(camera, px, py);
    if (!isCubic(file)) {
        const double length = std::sqrt(x * x + y * y + z * z);
        double s = std::atan2(y, -x) / (2 * pi);
        if (s < 0)
            s += 1;
        return std::array<double, 2>{s * file.width, std::acos(-z / length) / pi * file.height};
    }
    if (y <= std::abs(x) || y <= std::abs(z))
        return std::nullopt;
    const int side = file.height / 2;
    return std::array<double, 2>{2 * side + (x / y + 1) / 2 * side, (z / y + 1) / 2 * side};
}

// The cube's face a direction meets: its largest axis, and which way along it.
int cubeFaceOf(const std::array<double, 3>& d)
{
    size_t axis = 0;
    for (size_t i = 1; i < 3; ++i) {
        if (std::abs(d[i]) > std::abs(d[axis]))
            axis = i;
    }
    return static_cast<int>(2 * axis) + (d[axis] > 0 ? 1 : 0);
}

// The pixels of a cube's view that the edge between two faces crosses: a neighbour's centre
// lies on another face. The faces' sub-quads meet there at points worked out from other
// corners, and a pixel whose centre lies on the edge to within their rounding falls to
// either face; every other pixel is drawn from one face alone.
std::vector<bool> cubeEdgePixels(const Camera& camera)
{
    std::vector<bool> edge(static_cast<size_t>(screenSize.width * screenSize.height));
    for (int y = 0; y < screenSize.height; ++y) {
        for (int x = 0; x < screenSize.width; ++x) {
            const int face = cubeFaceOf(directionOf(camera, x, y));
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (cubeFaceOf(directionOf(camera, x + dx, y + dy)) != face)
                    edge[static_cast<size_t>(y * screenSize.width + x)] = true;
            }
        }
    }
    return edge;
}

// The colour the formula gives a screen pixel, for a sphere.
Colour expectedColour(const PictureFile& file, const Camera& camera, int px, int py)
{
    const auto at = texelAt(file, camera, px, py);
    return colourAt(file.picture, (*at)[0] / file.width, 1 - (*at)[1] / file.height);
}

// --- The screen -------------------------------------------------------------------------------

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

int channel(Rgb rgb, int c)
{
    return c == 0 ? rgb.red : c == 1 ? rgb.green : rgb.blue;
}

bool isBarGrey(Rgb rgb)
{
    for (const int shade : {64, 230}) {
        if (std::abs(rgb.red - shade) <= 3 && std::abs(rgb.green - shade) <= 3 &&
            std::abs(rgb.blue - shade) <= 3)
            return true;
    }
    return false;
}

// The whole picture is up once the progress bar has gone and the screen's centre shows it.
bool showsLoadedPicture(const Screenshot& shot)
{
    return !shot.empty() && !isBlack(shot.at(centreX, centreY)) &&
           !(isBarGrey(shot.at(1, shot.height - 1)) &&
             isBarGrey(shot.at(shot.width - 2, shot.height - 1)));
}

// The screen once it has stopped changing for `still`: every screenshot alike over that long,
// so that the smaller levels made after the load and the sharper frame drawn once the view is
// still are in it. Empty when it is still changing at the deadline.
Screenshot settledShot(XClient& x, std::chrono::milliseconds still, std::chrono::seconds deadline)
{
    constexpr auto apart = 250ms;
    const auto end = std::chrono::steady_clock::now() + deadline;
    Screenshot shot = x.screenshot();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(apart);
        Screenshot next = x.screenshot();
        if (next.empty() || next.rgb != shot.rgb) {
            shot = std::move(next);
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= still) {
            return shot;
        }
    }
    return {};
}

// How two screenshots differ: the largest difference of a channel, where, and how many
// pixels differ by more than `tolerance`.
struct Difference {
    int largest = 0;
    int x = 0;
    int y = 0;
    int beyond = 0;
};

// Pixels in `skipped` (width * height, top row first) are left out.
Difference differenceOf(const Screenshot& a, const Screenshot& b, int tolerance,
                        const std::vector<bool>& skipped = {})
{
    Difference d;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!skipped.empty() && skipped[static_cast<size_t>(y * a.width + x)])
                continue;
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest =
                    std::max(largest, std::abs(channel(a.at(x, y), c) - channel(b.at(x, y), c)));
            d.beyond += largest > tolerance ? 1 : 0;
            if (largest > d.largest)
                d = {largest, x, y, d.beyond};
        }
    }
    return d;
}

// --- Runs of the viewer -----------------------------------------------------------------------

// A view of the tables below, taken in turn: turned first, at the field of view the view before
// left, then zoomed with the wheel. Zooms go from the start's field to a limit, where the
// viewer holds the field of view however many notches go beyond it.
struct ViewStep {
    const char* name;
    double yaw;  // where to turn to, in degrees, to the nearest pixel of motion
    double pitch;
    int notches;  // of the wheel, after the turn: positive zooms in
    double fieldOfView;
};

using Variables = std::vector<std::pair<std::string, std::string>>;

class TilingViewerTest : public PrivateDisplayTest {
protected:
    TilingViewerTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    std::string picturePath(const PictureFile& file)
    {
        std::string error;
        const std::string path = pictures().path(file, &error);
        EXPECT_FALSE(path.empty()) << "cannot write " << file.fileName << ": " << error;
        return path;
    }

    // Starts the viewer on `picture` with `variables` in its environment, and returns once its
    // window has the keyboard and the whole picture shows.
    void startViewer(const std::string& picture, const Variables& variables)
    {
        // A fresh Xvfb's PointerRoot focus, or the focus a run before left, would make the
        // viewer's own focus change warp the pointer.
        x_->setFocusNone();
        ChildOptions options;
        options.args = {picture};
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        for (const auto& [name, value] : variables)
            options.env = withVariable(options.env, name, value);
        options.workingDir = fixtures_.path();
        viewer_ = std::make_unique<ChildProcess>();
        std::string error;
        ASSERT_TRUE(viewer_->start(viewerPath, options, &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window appeared; the viewer " << viewer_->describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "the window never got the keyboard; the viewer " << viewer_->describeEnd();
        ASSERT_TRUE(
            waitUntil([&] { return showsLoadedPicture(x_->screenshot()); }, loadTimeout, 50ms))
            << "the picture never showed whole; the viewer " << viewer_->describeEnd();
        camera_ = Camera{};
    }

    // Moves the captured pointer by (dx, dy) in steps that stay on the screen. After each the
    // viewer puts the pointer back at the centre, which shows it has taken the step in.
    bool moveCapturedPointer(int dx, int dy)
    {
        constexpr int longestStep = 60;
        const auto atCentre = [&] {
            const PointerPosition p = x_->pointerPosition();
            return p.x == centreX && p.y == centreY;
        };
        while (dx != 0 || dy != 0) {
            if (!waitUntil(atCentre, focusTimeout))
                return false;
            const int stepX = std::clamp(dx, -longestStep, longestStep);
            const int stepY = std::clamp(dy, -longestStep, longestStep);
            x_->movePointerBy(stepX, stepY);
            dx -= stepX;
            dy -= stepY;
        }
        return waitUntil(atCentre, focusTimeout);
    }

    // Takes the view to `step` and returns the screen once it is still; `camera_` is where the
    // view then looks.
    Screenshot takeView(const ViewStep& step)
    {
        // A screen height of motion turns half a turn at the start's field of view, and less
        // in proportion as the field narrows.
        const double perPixel = 180.0 / screenSize.height * camera_.fieldOfView / 65.0;
        const int dx = static_cast<int>(std::lround((step.yaw - camera_.yaw) / perPixel));
        const int dy = static_cast<int>(std::lround((step.pitch - camera_.pitch) / perPixel));
        EXPECT_TRUE(moveCapturedPointer(dx, dy))
            << "the viewer never took in the pointer's motion towards " << step.name;
        camera_.yaw += dx * perPixel;
        camera_.pitch += dy * perPixel;
        if (step.notches != 0) {
            // Still before the wheel, so that the zoom is not taken for part of the turn.
            settledShot(*x_, 250ms, 10s);
            x_->turnWheel(step.notches);
            camera_.fieldOfView = step.fieldOfView;
        }
        const Screenshot shot = settledShot(*x_, 1000ms, 60s);
        EXPECT_FALSE(shot.empty()) << "the screen never settled " << step.name;
        return shot;
    }

    void saveShot(const Screenshot& shot, const std::string& name)
    {
        std::string error;
        if (!shot.empty() && shot.savePng(name, &error))
            std::cout << "The screen is in " << name << "\n";
    }

    std::unique_ptr<ChildProcess> viewer_;
    XWindowId window_ = 0;
    Camera camera_;
};

// The viewer's environment with the texture limit lowered to `limit`, or left as the renderer
// has it for 0, with or without anisotropic filtering.
Variables limitVariables(int limit, bool anisotropic)
{
    Variables variables{{"LD_PRELOAD", textureLimitShimPath}};
    if (limit > 0)
        variables.emplace_back("CELORAMA_MAX_TEXTURE_SIZE", std::to_string(limit));
    if (!anisotropic)
        variables.emplace_back("CELORAMA_NO_ANISOTROPY", "1");
    return variables;
}

// --- Split pictures against one texture -------------------------------------------------------

// Where the lines between a picture's tiles lie: a column of texels (`vertical`) or a row, at
// `at` from the picture's left edge or bottom row, from `from` to `to` along it.
struct TileBorder {
    bool vertical;
    double at;
    double from;
    double to;
};

std::vector<TileBorder> tileBorders(const PictureFile& file, int limit)
{
    const ImageSize size{file.width, file.height};
    const std::vector<TileRect> faces = pictureFaces(size, size, {});
    std::vector<TileBorder> borders;
    for (const TextureTile& tile : textureTiles(size, size, {}, limit)) {
        const TileRect& face = faces[static_cast<size_t>(tile.face)];
        const TileRect& d = tile.drawn;
        // Each tile's left and bottom edges, where they are within its face: every line between
        // two tiles once.
        if (d.x > face.x)
            borders.push_back({true, static_cast<double>(d.x), static_cast<double>(d.y),
                               static_cast<double>(d.y + d.height)});
        if (d.y > face.y)
            borders.push_back({false, static_cast<double>(d.y), static_cast<double>(d.x),
                               static_cast<double>(d.x + d.width)});
    }
    return borders;
}

// A picture split over several textures at the lowered limit, and the views it is looked at in:
// at rest, turned so that the lines between tiles cross near the screen's centre, zoomed in on
// that point to the narrowest field and out to the widest.
struct SplitCase {
    const char* name;
    PictureFile smoothFile;  // for the seams
    PictureFile grainyFile;  // for the comparison with one texture
    int limit;
    double borderYaw;
    double borderPitch;
    int tilesExpected;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& test)
{
    return os << test.name;
}

std::vector<ViewStep> viewsOf(const SplitCase& test)
{
    return {{"at rest", 0, 0, 0, 65},
            {"turned onto a tile border", test.borderYaw, test.borderPitch, 0, 65},
            // 65 / 2^(13/6) is below the narrowest field, 15 degrees.
            {"zoomed in on the border", test.borderYaw, test.borderPitch, 13, 15},
            // 15 * 2^(17/6) is beyond the widest, 100 degrees.
            {"zoomed out", test.borderYaw, test.borderPitch, -17, 100}};
}

class SplitPictureTest : public TilingViewerTest, public ::testing::WithParamInterface<SplitCase> {
protected:
    // The screen at each of the case's views, in one run of the viewer, which then quits
    // with status 0; the cameras the views were seen from in `cameras`.
    std::vector<Screenshot> runViews(const PictureFile& file, const Variables& variables,
                                     std::vector<Camera>* cameras = nullptr)
    {
        std::vector<Screenshot> shots;
        const std::string path = picturePath(file);
        if (path.empty())
            return shots;
        startViewer(path, variables);
        if (HasFatalFailure())
            return shots;
        for (const ViewStep& step : viewsOf(GetParam())) {
            shots.push_back(takeView(step));
            if (cameras)
                cameras->push_back(camera_);
        }
        const ChildResult result = endWithEscape(viewer_.get(), window_, quitTimeout);
        EXPECT_TRUE(result.exitedWith(0) && result.err.empty())
            << "the viewer " << result.describe();
        return shots;
    }
};

// The layout the views were chosen for: a change to it moves the lines away from the views.
TEST_P(SplitPictureTest, LayoutIsTheOneTheViewsWereChosenFor)
{
    const SplitCase& test = GetParam();
    const ImageSize size{test.smoothFile.width, test.smoothFile.height};
    EXPECT_EQ(textureTiles(size, size, {}, test.limit).size(),
              static_cast<size_t>(test.tilesExpected));
}

// A level a channel: llvmpipe's rounding of the same filtering from textures of other sizes.
constexpr int sameTolerance = 2;

// Drawn from several textures, each view shows what one texture shows, to within a level or two
// a channel, both runs without anisotropic filtering (see tests/texture_limit_shim.cpp). Tiles
// that take their texels or their smaller levels from the wrong place, or draw their parts of
// the sphere or the cube out of place, show the landscape's edges moved and its colours off.
TEST_P(SplitPictureTest, LooksAsFromOneTexture)
{
    const SplitCase& test = GetParam();
    std::vector<Camera> cameras;
    const std::vector<Screenshot> split =
        runViews(test.grainyFile, limitVariables(test.limit, false), &cameras);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Screenshot> whole = runViews(test.grainyFile, limitVariables(0, false));
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<ViewStep> views = viewsOf(test);
    ASSERT_EQ(split.size(), views.size());
    ASSERT_EQ(whole.size(), views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        if (split[i].empty() || whole[i].empty())
            continue;
        const std::vector<bool> edges =
            isCubic(test.grainyFile) ? cubeEdgePixels(cameras[i]) : std::vector<bool>{};
        const Difference d = differenceOf(split[i], whole[i], sameTolerance, edges);
        EXPECT_LE(d.largest, sameTolerance)
            << views[i].name << ": " << d.beyond << " pixels differ by more than " << sameTolerance
            << " levels, the most " << d.largest << " at (" << d.x << ", " << d.y << ")";
        // Not even the cube's edges may show the black behind the picture: a crack between
        // sub-quads that meet where a face's do not.
        int black = 0;
        for (int y = 0; y < split[i].height; ++y) {
            for (int x = 0; x < split[i].width; ++x)
                black += isBlack(split[i].at(x, y)) && !isBlack(whole[i].at(x, y)) ? 1 : 0;
        }
        EXPECT_EQ(black, 0) << views[i].name << ": pixels show black through the split picture";
        if (d.largest > sameTolerance) {
            saveShot(split[i], std::string(test.name) + "-split-" + std::to_string(i) + ".png");
            saveShot(whole[i], std::string(test.name) + "-whole-" + std::to_string(i) + ".png");
        }
    }
}

// A screen pixel's colour summed over its channels.
int brightness(const Screenshot& shot, int x, int y)
{
    const Rgb rgb = shot.at(x, y);
    return rgb.red + rgb.green + rgb.blue;
}

// How sharply the screen bends at a pixel, across a line `horizontal`ly or down it: the
// second difference, a third of it summed over the channels.
double bend(const Screenshot& shot, int x, int y, bool horizontal)
{
    const int dx = horizontal ? 1 : 0;
    const int dy = horizontal ? 0 : 1;
    return std::abs(brightness(shot, x - dx, y - dy) - 2 * brightness(shot, x, y) +
                    brightness(shot, x + dx, y + dy)) /
           3.0;
}

// The median over the screen's columns (`horizontal`) or rows of each one's mean bend across it.
double medianBend(const Screenshot& shot, bool horizontal)
{
    std::vector<double> means;
    const int lines = horizontal ? shot.width : shot.height;
    const int along = horizontal ? shot.height : shot.width;
    for (int line = 1; line + 1 < lines; ++line) {
        double sum = 0;
        for (int i = 1; i + 1 < along; ++i)
            sum += horizontal ? bend(shot, line, i, true) : bend(shot, i, line, false);
        means.push_back(sum / (along - 2));
    }
    std::nth_element(means.begin(), means.begin() + static_cast<ptrdiff_t>(means.size() / 2),
                     means.end());
    return means[means.size() / 2];
}

// A tile border as the screen shows it: its mean bend across itself, on whichever side of it
// bends more, and at how many pixels it crosses the screen.
struct SeenBorder {
    double bend = 0;
    int crossings = 0;
};

// Follows `border` over the screen: between every two neighbouring pixels, across it, that lie
// on either side of it.
SeenBorder seenBorder(const Screenshot& shot, const PictureFile& file, const Camera& camera,
                      const TileBorder& border)
{
    const int dx = border.vertical ? 1 : 0;
    const int dy = border.vertical ? 0 : 1;
    double before = 0;
    double after = 0;
    SeenBorder seen;
    for (int y = 1; y + 1 + dy < shot.height; ++y) {
        for (int x = 1; x + 1 + dx < shot.width; ++x) {
            const auto a = texelAt(file, camera, x, y);
            const auto b = texelAt(file, camera, x + dx, y + dy);
            if (!a || !b)
                continue;
            const size_t across = border.vertical ? 0 : 1;
            const double along = (*a)[1 - across];
            // Far apart: the sphere's seam, where s goes round from 1 to 0.
            if ((((*a)[across] - border.at) * ((*b)[across] - border.at) > 0) ||
                std::abs((*a)[across] - (*b)[across]) > file.width / 4.0 || along < border.from ||
                along > border.to)
                continue;
            before += bend(shot, x, y, border.vertical);
            after += bend(shot, x + dx, y + dy, border.vertical);
            ++seen.crossings;
        }
    }
    if (seen.crossings > 0)
        seen.bend = std::max(before, after) / seen.crossings;
    return seen;
}

// A border is judged where it crosses the screen for at least this many pixels.
constexpr int fewestCrossings = 30;
// How far a border may bend more than the screen's median line. Healthy borders measure about
// as much as the median; a seam of one texture's edge filtered against the wrong texels, as at
// the cube's edges once, measured 15 to 55 times it.
constexpr double seamFactor = 4.0;

// On a smooth picture, the lines where one texture gives way to the next cannot be told from
// the screen's other lines: wherever one crosses the view, the screen bends across it no more
// than across its median column or row. Still frames, with anisotropic filtering as the user
// sees them.
TEST_P(SplitPictureTest, NoSeamAlongTileBorders)
{
    const SplitCase& test = GetParam();
    std::vector<Camera> cameras;
    const std::vector<Screenshot> shots =
        runViews(test.smoothFile, limitVariables(test.limit, true), &cameras);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<ViewStep> views = viewsOf(test);
    ASSERT_EQ(shots.size(), views.size());
    const std::vector<TileBorder> borders = tileBorders(test.smoothFile, test.limit);
    int judged = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        if (shots[i].empty())
            continue;
        const double median[2] = {medianBend(shots[i], false), medianBend(shots[i], true)};
        for (const TileBorder& border : borders) {
            const SeenBorder seen = seenBorder(shots[i], test.smoothFile, cameras[i], border);
            if (seen.crossings < fewestCrossings)
                continue;
            ++judged;
            const double base = median[border.vertical ? 1 : 0];
            std::cout << test.name << " " << views[i].name << ": border "
                      << (border.vertical ? "column " : "row ") << border.at << " crosses "
                      << seen.crossings << " pixels, bends " << fixed(seen.bend, 2)
                      << ", the median " << fixed(base, 2) << "\n";
            EXPECT_LE(seen.bend, seamFactor * base)
                << views[i].name << ": the tile border at "
                << (border.vertical ? "column " : "row ") << border.at << " of the picture bends "
                << fixed(seen.bend, 2) << " levels across it over " << seen.crossings
                << " pixels, the screen's median " << (border.vertical ? "column " : "row ")
                << fixed(base, 2);
        }
    }
    EXPECT_GT(judged, 0) << "no tile border crossed any view";
}

// The sphere's s = 0.25 is ahead at rest and turning right moves along s: a border at s is
// (s - 0.25) * 360 degrees to the right. Latitude is 180 * t - 90, t up from the bottom row.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SplitPictureTest,
    ::testing::Values(
        // Three columns of 2816, 2816 and 2560 drawn texels: borders at s = 0.34375 and 0.6875.
        SplitCase{"Sphere8192Png",
                  {"smooth-8192.png", FileKind::png, smooth, 8192, 4096},
                  {"grainy-8192.png", FileKind::png, grainyLandscape, 8192, 4096},
                  loweredLimit,
                  33.75,
                  0,
                  3},
        // Five columns of 3328 and three rows of 2816: borders at s = 0.40625 (56.25 degrees
        // right) and t = 0.6875 (33.75 degrees up), among others.
        SplitCase{"Sphere16384Jpeg",
                  {"smooth-16384.jpg", FileKind::jpeg, smooth, 16384, 8192},
                  {"grainy-16384.jpg", FileKind::jpeg, grainyLandscape, 16384, 8192},
                  loweredLimit,
                  56.25,
                  -33.75,
                  15},
        // Faces of 2048 are split only at a limit below it: at 1024, three by three tiles of
        // 768, 768 and 512 drawn texels, the face ahead's first borders atan(0.25) left of and
        // below its centre.
        SplitCase{"Cube6144PngSplitAt1024",
                  {"smooth-cube-6144.png", FileKind::png, smooth, 6144, 4096},
                  {"grainy-cube-6144.png", FileKind::png, grainyLandscape, 6144, 4096},
                  1024,
                  -14.04,
                  14.04,
                  54}),
    caseName<SplitCase>);

// --- Cube faces held to the limit each --------------------------------------------------------

// A cube's 3 x 2 picture wider than the limit, its faces of 2048 within it: six textures, one
// a face, none split, and the screen as from the renderer's own limit, to a level.
TEST_F(TilingViewerTest, CubeWiderThanTheLimitLoadsAsSixWholeFaces)
{
    const PictureFile file{"grainy-cube-6144.png", FileKind::png, grainyLandscape, 6144, 4096};
    const ImageSize size{file.width, file.height};
    const std::vector<TextureTile> tiles = textureTiles(size, size, {}, loweredLimit);
    ASSERT_EQ(tiles.size(), 6u);
    for (const TextureTile& tile : tiles)
        EXPECT_TRUE(tile.wholeFace) << "face " << tile.face << " is split";

    const std::string path = picturePath(file);
    ASSERT_FALSE(path.empty());
    const ViewStep view{"turned towards a corner", -45, 30, 0, 65};
    std::vector<Screenshot> shots;
    for (const int limit : {loweredLimit, 0}) {
        ASSERT_NO_FATAL_FAILURE(startViewer(path, limitVariables(limit, false)));
        shots.push_back(takeView(view));
        const ChildResult result = endWithEscape(viewer_.get(), window_, quitTimeout);
        EXPECT_TRUE(result.exitedWith(0) && result.err.empty())
            << "at limit " << limit << " the viewer " << result.describe();
    }
    const Difference d = differenceOf(shots[0], shots[1], 1);
    EXPECT_LE(d.largest, 1) << d.beyond << " pixels differ by more than a level, the most "
                            << d.largest << " at (" << d.x << ", " << d.y << ")";
}

// --- A driver without texture storage ---------------------------------------------------------

// On a driver without texture storage (OpenGL 4.1 without GL_ARB_texture_storage, as
// tests/old_driver_shim.cpp makes it), the smaller levels are made a level at a time: zoomed
// out, where they are what is drawn, the grain averages to what the storage path shows, to a
// level or two, where a picture drawn from its own level alone shimmers with it.
TEST_F(TilingViewerTest, WithoutTextureStorageLooksAsWithItZoomedOut)
{
    const PictureFile file{"grainy-4096.png", FileKind::png, grainyLandscape, 4096, 2048};
    const std::string path = picturePath(file);
    ASSERT_FALSE(path.empty());
    const ViewStep view{"zoomed out", 0, 0, -17, 100};
    const Variables storage{{"LD_PRELOAD", oldDriverShimPath}};
    Variables noStorage = storage;
    noStorage.emplace_back("CELORAMA_GL_VERSION", "4.1 Mesa 20.0");
    noStorage.emplace_back("CELORAMA_NO_TEXTURE_STORAGE", "1");
    std::vector<Screenshot> shots;
    for (const Variables& variables : {noStorage, storage}) {
        ASSERT_NO_FATAL_FAILURE(startViewer(path, variables));
        shots.push_back(takeView(view));
        const ChildResult result = endWithEscape(viewer_.get(), window_, quitTimeout);
        EXPECT_TRUE(result.exitedWith(0) && result.err.empty())
            << "the viewer " << result.describe();
    }
    const Difference d = differenceOf(shots[0], shots[1], sameTolerance);
    EXPECT_LE(d.largest, sameTolerance)
        << d.beyond << " pixels differ by more than " << sameTolerance << " levels, the most "
        << d.largest << " at (" << d.x << ", " << d.y << ")";
    if (d.largest > sameTolerance) {
        saveShot(shots[0], "without-texture-storage.png");
        saveShot(shots[1], "with-texture-storage.png");
    }
}

// --- The largest pictures at the renderer's own limit -----------------------------------------

// The memory the system could give, in KiB; -1 when /proc does not say.
long availableMemoryKiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    long kib = 0;
    std::string unit;
    while (meminfo >> name >> kib >> unit) {
        if (name == "MemAvailable:")
            return kib;
    }
    return -1;
}

struct LargeCase {
    const char* name;
    PictureFile file;
    // What a run takes: the textures with their smaller levels, the decoder's rows, and the
    // fixture's own rows as it is written.
    long neededMiB;
};

std::ostream& operator<<(std::ostream& os, const LargeCase& test)
{
    return os << test.name;
}

using LargePictureTest = ::testing::WithParamInterface<LargeCase>;
class LargePictureViewerTest : public TilingViewerTest, public LargePictureTest {};

// Cells of the screen compared with the picture's formula, and by how much their mean colours
// may differ: the hills' and posts' edges fall anywhere within a pixel.
constexpr int gridColumns = 8;
constexpr int gridRows = 6;
constexpr double cellTolerance = 6.0;

// Pictures beyond the renderer's own limit, split at it: each shows at rest as its formula
// says, in every cell of a coarse grid over the screen, and Escape ends the run with status 0.
TEST_P(LargePictureViewerTest, ShowsAtRestAndQuits)
{
    const LargeCase& test = GetParam();
    const long available = availableMemoryKiB();
    if (available >= 0 && available / 1024 < test.neededMiB)
        GTEST_SKIP() << test.name << " needs " << test.neededMiB << " MiB, and only "
                     << available / 1024 << " MiB are available";
    const std::string path = picturePath(test.file);
    ASSERT_FALSE(path.empty());
    ASSERT_NO_FATAL_FAILURE(startViewer(path, {}));
    const Screenshot shot = settledShot(*x_, 1000ms, 60s);
    ASSERT_FALSE(shot.empty()) << "the screen never settled";

    const int cellWidth = screenSize.width / gridColumns;
    const int cellHeight = screenSize.height / gridRows;
    double worst = 0;
    std::string worstCell;
    for (int row = 0; row < gridRows; ++row) {
        for (int column = 0; column < gridColumns; ++column) {
            Colour seen{};
            Colour expected{};
            for (int y = row * cellHeight; y < (row + 1) * cellHeight; ++y) {
                for (int x = column * cellWidth; x < (column + 1) * cellWidth; ++x) {
                    const Colour formula = expectedColour(test.file, Camera{}, x, y);
                    for (int c = 0; c < 3; ++c) {
                        seen[static_cast<size_t>(c)] += channel(shot.at(x, y), c);
                        expected[static_cast<size_t>(c)] +=
                            std::clamp(formula[static_cast<size_t>(c)], 0.0, 255.0);
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                const double difference =
                    std::abs(seen[static_cast<size_t>(c)] - expected[static_cast<size_t>(c)]) /
                    (cellWidth * cellHeight);
                if (difference > worst) {
                    worst = difference;
                    worstCell = "cell (" + std::to_string(column) + ", " + std::to_string(row) +
                                ") channel " + std::to_string(c);
                }
            }
        }
    }
    EXPECT_LE(worst, cellTolerance) << "the screen's mean colour differs from the picture's by "
                                    << fixed(worst, 1) << " levels in " << worstCell;
    if (worst > cellTolerance)
        saveShot(shot, std::string(test.name) + ".png");

    const ChildResult result = endWithEscape(viewer_.get(), window_, quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

// Beyond llvmpipe's 16384: the JPEG in three textures side by side, 2.7 GiB with their smaller
// levels; the PNG in two.
INSTANTIATE_TEST_SUITE_P(
    Pictures, LargePictureViewerTest,
    ::testing::Values(LargeCase{"Jpeg32768",
                                {"landscape-32768.jpg", FileKind::jpeg, landscape, 32768, 16384},
                                6144},
                      LargeCase{"Png20000",
                                {"landscape-20000.png", FileKind::png, landscape, 20000, 10000},
                                3072}),
    caseName<LargeCase>);

}  // namespace
}  // namespace celorama_test
