// Photo spheres as their users meet them: pictures whose GPano fields exiftool or webpmux wrote,
// shown by the real binary on a private X server, turned with the real pointer and keys and
// zoomed with the wheel, judged by where coloured marks at known compass headings and
// latitudes show on the screen, where the horizon lies, and that the view never turns into the
// black beyond what the picture covers.
#include "child_process.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "temp_dir.h"
#include "webp_fixtures.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string exiftoolPath = CELORAMA_EXIFTOOL_PATH;
const std::string windowTitle = "celorama 0.6";

constexpr ScreenSize screenSize{320, 240};
constexpr int centreX = screenSize.width / 2;
constexpr int centreY = screenSize.height / 2;
constexpr double pi = 3.14159265358979323846;
constexpr double degree = pi / 180.0;

// Generous: ctest -j runs several software-rendered viewers at once.
constexpr auto windowTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr auto settleTimeout = 20s;
constexpr auto quitTimeout = 10s;

// A mark's centre is found on the screen within this many pixels of where its direction
// projects: a mark is a disc a few degrees across, and its centroid on the screen lies off its
// centre's projection by a fraction of a pixel at the screen's edges.
constexpr double markTolerance = 2.5;
constexpr double markRadius = 3.0;  // degrees
// Marks whose centre projects further inside the screen's edges than this are looked for
// whole; those further outside than `offScreenMargin`, not at all: near the screen's edges the
// projection draws a disc out wider.
constexpr int markMargin = 14;
constexpr int offScreenMargin = 30;

template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

std::string describe(Rgb rgb)
{
    return "rgb(" + std::to_string(rgb.red) + ", " + std::to_string(rgb.green) + ", " +
           std::to_string(rgb.blue) + ")";
}

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// --- The world and the picture ----------------------------------------------------------------

// A direction in the world: +Y compass heading 0, +X heading 90, +Z up.
using Vector = std::array<double, 3>;

Vector directionAt(double heading, double latitude)
{
    return {std::sin(heading * degree) * std::cos(latitude * degree),
            std::cos(heading * degree) * std::cos(latitude * degree), std::sin(latitude * degree)};
}

double dot(const Vector& a, const Vector& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A mark of the world: a disc of one colour about a compass heading and a latitude.
struct Mark {
    double heading;
    double latitude;
    Rgb colour;
};

constexpr Rgb red{255, 0, 0};
constexpr Rgb yellow{255, 255, 0};
constexpr Rgb magenta{255, 0, 255};
constexpr Rgb cyan{0, 255, 255};
constexpr Rgb white{255, 255, 255};
constexpr Rgb orange{255, 128, 0};
// Sky above the horizon and ground below: far from black (the sphere beyond the picture), from
// the progress bar's greys and from every mark's colour.
constexpr Rgb sky{60, 90, 170};
constexpr Rgb ground{100, 120, 40};

// How the picture lies in its full panorama, and how the camera was posed, as the GPano
// fields say: in the full panorama's pixels and in degrees.
struct Layout {
    int fullWidth;
    int fullHeight;
    int croppedWidth;
    int croppedHeight;
    int croppedLeft;
    int croppedTop;
    double poseHeading;
    double posePitch;
    double poseRoll;
};

// The start view the GPano fields ask for, where they do.
struct InitialView {
    bool present;
    double heading;
    double pitch;  // up positive, as the field has it
    double horizontalFieldOfView;
};

// The world's direction a camera posed as `layout` says saw at a pixel's centre of the
// picture: in the camera's own frame from the full panorama's column and row (its centre column
// ahead), then rolled (right side down for a positive roll), pitched (up for positive) and
// turned to its heading, in that order from the camera outwards.
Vector worldDirectionOf(const Layout& layout, double x, double y)
{
    const double s = (layout.croppedLeft + x + 0.5) / layout.fullWidth;
    const double v = (layout.croppedTop + y + 0.5) / layout.fullHeight;
    const Vector p = directionAt((s - 0.5) * 360.0, (0.5 - v) * 180.0);
    const double r = layout.poseRoll * degree;
    const Vector rolled = {p[0] * std::cos(r) + p[2] * std::sin(r), p[1],
                           -p[0] * std::sin(r) + p[2] * std::cos(r)};
    const double t = layout.posePitch * degree;
    const Vector pitched = {rolled[0], rolled[1] * std::cos(t) - rolled[2] * std::sin(t),
                            rolled[1] * std::sin(t) + rolled[2] * std::cos(t)};
    const double h = layout.poseHeading * degree;
    return {pitched[0] * std::cos(h) + pitched[1] * std::sin(h),
            -pitched[0] * std::sin(h) + pitched[1] * std::cos(h), pitched[2]};
}

// The picture's pixels, top row first, as the posed camera photographed the world of `marks`.
std::vector<uint8_t> picturePixels(const Layout& layout, const std::vector<Mark>& marks)
{
    const double nearest = std::cos(markRadius * degree);
    std::vector<Vector> centres;
    for (const Mark& mark : marks)
        centres.push_back(directionAt(mark.heading, mark.latitude));
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(layout.croppedWidth * layout.croppedHeight * 3));
    for (int y = 0; y < layout.croppedHeight; ++y) {
        for (int x = 0; x < layout.croppedWidth; ++x) {
            const Vector d = worldDirectionOf(layout, x, y);
            Rgb colour = d[2] > 0 ? sky : ground;
            for (size_t m = 0; m < marks.size(); ++m) {
                if (dot(d, centres[m]) > nearest)
                    colour = marks[m].colour;
            }
            rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
        }
    }
    return rgb;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The GPano fields as exiftool's arguments.
std::vector<std::string> gpanoArguments(const Layout& layout, const InitialView& initial)
{
    std::vector<std::string> arguments = {
        "-XMP-GPano:ProjectionType=equirectangular",
        "-XMP-GPano:FullPanoWidthPixels=" + std::to_string(layout.fullWidth),
        "-XMP-GPano:FullPanoHeightPixels=" + std::to_string(layout.fullHeight),
        "-XMP-GPano:CroppedAreaImageWidthPixels=" + std::to_string(layout.croppedWidth),
        "-XMP-GPano:CroppedAreaImageHeightPixels=" + std::to_string(layout.croppedHeight),
        "-XMP-GPano:CroppedAreaLeftPixels=" + std::to_string(layout.croppedLeft),
        "-XMP-GPano:CroppedAreaTopPixels=" + std::to_string(layout.croppedTop),
        "-XMP-GPano:PoseHeadingDegrees=" + number(layout.poseHeading),
        "-XMP-GPano:PosePitchDegrees=" + number(layout.posePitch),
        "-XMP-GPano:PoseRollDegrees=" + number(layout.poseRoll)};
    if (initial.present) {
        arguments.push_back("-XMP-GPano:InitialViewHeadingDegrees=" + number(initial.heading));
        arguments.push_back("-XMP-GPano:InitialViewPitchDegrees=" + number(initial.pitch));
        arguments.push_back("-XMP-GPano:InitialHorizontalFOVDegrees=" +
                            number(initial.horizontalFieldOfView));
    }
    return arguments;
}

// The same fields as an XMP packet of their own, as webpmux stores one.
std::string gpanoPacket(const Layout& layout, const InitialView& initial)
{
    std::string fields =
        "GPano:ProjectionType='equirectangular' GPano:FullPanoWidthPixels='" +
        std::to_string(layout.fullWidth) + "' GPano:FullPanoHeightPixels='" +
        std::to_string(layout.fullHeight) + "' GPano:CroppedAreaImageWidthPixels='" +
        std::to_string(layout.croppedWidth) + "' GPano:CroppedAreaImageHeightPixels='" +
        std::to_string(layout.croppedHeight) + "' GPano:CroppedAreaLeftPixels='" +
        std::to_string(layout.croppedLeft) + "' GPano:CroppedAreaTopPixels='" +
        std::to_string(layout.croppedTop) + "' GPano:PoseHeadingDegrees='" +
        number(layout.poseHeading) + "' GPano:PosePitchDegrees='" + number(layout.posePitch) +
        "' GPano:PoseRollDegrees='" + number(layout.poseRoll) + "'";
    if (initial.present) {
        fields += " GPano:InitialViewHeadingDegrees='" + number(initial.heading) +
                  "' GPano:InitialViewPitchDegrees='" + number(initial.pitch) +
                  "' GPano:InitialHorizontalFOVDegrees='" + number(initial.horizontalFieldOfView) +
                  "'";
    }
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' " +
           fields + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

bool exiftool(const std::string& path, std::vector<std::string> arguments, std::string* error)
{
    arguments.insert(arguments.begin(), {"-q", "-q", "-overwrite_original"});
    arguments.push_back(path);
    ChildOptions options;
    options.args = arguments;
    const ChildResult result = runChild(exiftoolPath, options, 30s);
    *error = "exiftool " + result.describe();
    return result.exitedWith(0);
}

enum class FileKind { jpeg, png, webp };

const char* suffixOf(FileKind kind)
{
    return kind == FileKind::jpeg ? ".jpg" : kind == FileKind::png ? ".png" : ".webp";
}

// The picture written as `kind`, its GPano fields by exiftool (JPEG's XMP segment, PNG's iTXt
// chunk) or by webpmux (WebP's XMP chunk). The JPEG keeps its chroma whole, so that the marks'
// edges stay where they were drawn.
bool writeSphere(const std::string& path, FileKind kind, const Layout& layout,
                 const InitialView& initial, const std::vector<uint8_t>& rgb, std::string* error)
{
    const int width = layout.croppedWidth;
    if (kind == FileKind::jpeg) {
        JpegSpec spec;
        spec.width = width;
        spec.height = layout.croppedHeight;
        spec.quality = 95;
        spec.subsampled = false;
        return writeJpeg(path, spec, rgb, error) &&
               exiftool(path, gpanoArguments(layout, initial), error);
    }
    PngSpec spec;
    spec.width = width;
    spec.height = layout.croppedHeight;
    const PngPixelFn pixel = [&](int x, int y) {
        const size_t at = static_cast<size_t>((y * width + x) * 3);
        return PngPixel{rgb[at], rgb[at + 1], rgb[at + 2], 0};
    };
    if (kind == FileKind::png)
        return writePng(path, spec, pixel, error) &&
               exiftool(path, gpanoArguments(layout, initial), error);
    return writeWebP(path, spec, pixel, {"-lossless"}, error) &&
           setWebPXmp(path, gpanoPacket(layout, initial), error);
}

// --- Where the screen looks -------------------------------------------------------------------

// The view as the viewer keeps it, in degrees: yaw positive to the right from compass heading
// 0, pitch positive down, the field of view vertical.
struct Camera {
    double yaw;
    double pitch;
    double fieldOfView;
};

// Where a direction of the world shows on the screen, in pixels from the top left corner
// (a pixel's centre at half a pixel), by the viewer's projection: its yaw about Z undone, then
// its pitch and the quarter turn that stands Z up on the screen, about X. Nothing for a
// direction behind the view.
std::optional<std::array<double, 2>> screenPointOf(const Camera& camera, const Vector& d)
{
    const double turn = -camera.yaw * degree;
    const double ax = d[0] * std::cos(turn) + d[1] * std::sin(turn);
    const double ay = -d[0] * std::sin(turn) + d[1] * std::cos(turn);
    const double tilt = (90 - camera.pitch) * degree;
    const double ey = ay * std::cos(tilt) + d[2] * std::sin(tilt);
    const double ez = -ay * std::sin(tilt) + d[2] * std::cos(tilt);
    if (ez >= -1e-6)
        return std::nullopt;
    const double focal = screenSize.height / 2.0 / std::tan(camera.fieldOfView * degree / 2);
    return std::array<double, 2>{ax / -ez * focal + screenSize.width / 2.0,
                                 screenSize.height / 2.0 - ey / -ez * focal};
}

// The vertical field of view of a horizontal one on this screen.
double verticalOf(double horizontal)
{
    return 2 * std::atan(std::tan(horizontal * degree / 2) * screenSize.height / screenSize.width) /
           degree;
}

// --- The screen -------------------------------------------------------------------------------

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

bool isBarGrey(Rgb rgb)
{
    return near(rgb, {64, 64, 64}, 3) || near(rgb, {230, 230, 230}, 3);
}

// Where a colour shows on the screen: the centroid of its pixels, and how many there are.
struct Found {
    double x = 0;
    double y = 0;
    int pixels = 0;
};

Found findColour(const Screenshot& shot, Rgb colour)
{
    Found found;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (near(shot.at(x, y), colour, 60)) {
                found.x += x + 0.5;
                found.y += y + 0.5;
                ++found.pixels;
            }
        }
    }
    if (found.pixels > 0) {
        found.x /= found.pixels;
        found.y /= found.pixels;
    }
    return found;
}

// The screen once it has stopped changing for `still`, with the progress bar gone; empty when
// it is still changing at the deadline.
Screenshot settledShot(XClient& x, std::chrono::milliseconds still)
{
    constexpr auto apart = 100ms;
    const auto end = std::chrono::steady_clock::now() + settleTimeout;
    Screenshot shot = x.screenshot();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(apart);
        Screenshot next = x.screenshot();
        const bool bar = !next.empty() && isBarGrey(next.at(1, next.height - 1)) &&
                         isBarGrey(next.at(next.width - 2, next.height - 1));
        if (next.empty() || bar || next.rgb != shot.rgb) {
            shot = std::move(next);
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= still) {
            return shot;
        }
    }
    return {};
}

// --- The viewer -------------------------------------------------------------------------------

class SphereViewerTest : public PrivateDisplayTest {
protected:
    SphereViewerTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    // Keeps the screens of a failed test for whoever reads its messages, and no others.
    void TearDown() override
    {
        if (viewer_.running()) {
            x_->tapKey("Escape");
            viewer_.finish(quitTimeout);
        }
        if (!HasFailure()) {
            for (const std::string& path : savedShots_)
                std::remove(path.c_str());
        }
    }

    std::string writePicture(FileKind kind, const Layout& layout, const InitialView& initial,
                             const std::vector<Mark>& marks)
    {
        const std::string path = fixtures_.file(std::string("sphere") + suffixOf(kind));
        std::string error;
        EXPECT_TRUE(writeSphere(path, kind, layout, initial, picturePixels(layout, marks), &error))
            << error;
        return path;
    }

    // Starts the viewer on `picture` and returns once it has the keyboard and its screen has
    // settled with the whole picture up: a WebP's metadata is known only once it has decoded.
    void startViewer(const std::string& picture)
    {
        // A fresh Xvfb's PointerRoot focus would make the viewer's own focus change warp the
        // pointer, which it would take for a turn.
        x_->setFocusNone();
        ChildOptions options;
        options.args = {picture};
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        options.workingDir = fixtures_.path();
        std::string error;
        ASSERT_TRUE(viewer_.start(viewerPath, options, &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window appeared; the viewer " << viewer_.describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "the window never got the keyboard; the viewer " << viewer_.describeEnd();
        x_->setKeyAutoRepeat(false);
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

    // The settled screen, saved under the test's name and `view` for whoever reads a failure.
    Screenshot shotOf(const std::string& view)
    {
        const Screenshot shot = settledShot(*x_, 500ms);
        EXPECT_FALSE(shot.empty()) << "the screen never settled " << view;
        if (!shot.empty()) {
            const ::testing::TestInfo* test =
                ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name =
                std::string(test->test_suite_name()) + "." + test->name() + "." + view + ".png";
            for (char& c : name) {
                if (c == '/')
                    c = '_';
            }
            std::string error;
            if (shot.savePng(name, &error)) {
                lastShotPath_ = name;
                savedShots_.push_back(name);
            }
        }
        return shot;
    }

    // Every mark that `camera` shows well inside the screen is where its direction projects;
    // every mark well outside is not on it.
    void expectMarks(const Screenshot& shot, const Camera& camera, const std::vector<Mark>& marks,
                     const std::string& view)
    {
        if (shot.empty())
            return;
        for (const Mark& mark : marks) {
            const auto point = screenPointOf(camera, directionAt(mark.heading, mark.latitude));
            const Found found = findColour(shot, mark.colour);
            const std::string what = "the mark at heading " + fixed(mark.heading) + ", latitude " +
                                     fixed(mark.latitude) + " (" + describe(mark.colour) + ") " +
                                     view + ", camera yaw " + fixed(camera.yaw) + " pitch " +
                                     fixed(camera.pitch) + " field " + fixed(camera.fieldOfView) +
                                     " (screen saved as " + lastShotPath_ + ")";
            const bool inside =
                point && (*point)[0] > markMargin && (*point)[0] < screenSize.width - markMargin &&
                (*point)[1] > markMargin && (*point)[1] < screenSize.height - markMargin;
            const bool outside = !point || (*point)[0] < -offScreenMargin ||
                                 (*point)[0] > screenSize.width + offScreenMargin ||
                                 (*point)[1] < -offScreenMargin ||
                                 (*point)[1] > screenSize.height + offScreenMargin;
            if (inside) {
                EXPECT_GT(found.pixels, 20)
                    << what << " should show at (" << fixed((*point)[0]) << ", "
                    << fixed((*point)[1]) << ") but is not on the screen";
                if (found.pixels > 0) {
                    EXPECT_NEAR(found.x, (*point)[0], markTolerance) << what;
                    EXPECT_NEAR(found.y, (*point)[1], markTolerance) << what;
                }
            } else if (outside) {
                EXPECT_EQ(found.pixels, 0) << what << " should be off the screen but shows at ("
                                           << fixed(found.x) << ", " << fixed(found.y) << ")";
            }
        }
    }

    ChildProcess viewer_;
    XWindowId window_ = 0;
    std::string lastShotPath_;
    std::vector<std::string> savedShots_;
};

// --- The pictures -----------------------------------------------------------------------------

// A full panorama of 1024 x 512 pixels, 2.8 pixels a degree: the marks are discs of a few
// degrees, and the screen shows 3.7 pixels a degree at the start's field of view.
//
// A strip all round, from 67.5 degrees up to 22.5 down.
constexpr Layout strip{1024, 512, 1024, 256, 0, 64, 0, 0, 0};
// A strip all round, 30 degrees up and down, at 4.3 pixels a degree.
constexpr Layout narrowStrip{1536, 768, 1536, 256, 0, 256, 0, 0, 0};
// Half a turn by half of one, off the panorama's centre both ways, the panorama's centre
// column facing heading 30: headings 7.5 to 187.5, latitudes 67.5 to -22.5.
constexpr Layout crop{1024, 512, 512, 256, 448, 64, 30, 0, 0};
// Three quarters of a turn, top to bottom: a 3:2 picture.
constexpr Layout threeQuarters{1024, 512, 768, 512, 128, 0, 0, 0, 0};
// The whole sphere from a camera pitched up and rolled right side down, facing heading 60.
constexpr Layout rolled{1024, 512, 1024, 512, 0, 0, 60, 10, 20};

constexpr InitialView noInitialView{false, 0, 0, 0};

const std::vector<Mark> stripMarks = {{0, 0, red},     {20, 15, yellow}, {-25, -12, magenta},
                                      {-40, 20, cyan}, {90, 10, orange}, {150, 40, white}};
const std::vector<Mark> narrowStripMarks = {{0, 0, red},     {20, 15, yellow}, {-25, -12, magenta},
                                            {-40, 20, cyan}, {90, 10, orange}, {-150, -20, white}};
const std::vector<Mark> cropMarks = {{97.5, 22.5, red}, {120, 35, yellow}, {75, 10, magenta},
                                     {140, 5, cyan},    {170, 30, orange}, {60, 45, white}};
const std::vector<Mark> threeQuarterMarks = {{0, 0, red},         {30, 20, yellow},
                                             {-30, -20, magenta}, {-120, 10, cyan},
                                             {120, -10, orange},  {0, 70, white}};
const std::vector<Mark> rolledMarks = {{0, 25, red},   {30, -25, yellow}, {-35, 30, magenta},
                                       {60, 25, cyan}, {90, -30, orange}, {-90, 35, white}};
// Where InitialView below asks to start, and marks around it.
const std::vector<Mark> initialMarks = {
    {100, 20, red}, {125, 30, yellow}, {80, 5, magenta}, {110, 45, cyan}, {150, 15, orange}};

// --- Marks where their headings and latitudes say ---------------------------------------------

// The view turned by the captured pointer, in pixels, then zoomed by the wheel.
struct Turn {
    const char* name;
    int dx;
    int dy;
    int notches = 0;  // away from the user, zooming in
};

struct MarksCase {
    const char* name;
    FileKind kind;
    Layout layout;
    InitialView initial;
    const std::vector<Mark>* marks;
    Camera start;  // where the view should start
    std::vector<Turn> turns;
    double widest = 100;  // the widest vertical field of view the wheel may reach
};

// Test names in gtest's listings, rather than the cases' bytes.
void PrintTo(const MarksCase& c, std::ostream* os)
{
    *os << c.name;
}

class MarksTest : public SphereViewerTest, public ::testing::WithParamInterface<MarksCase> {};

TEST_P(MarksTest, ShowWhereTheirHeadingsAndLatitudesSay)
{
    const MarksCase& c = GetParam();
    const std::string path = writePicture(c.kind, c.layout, c.initial, *c.marks);
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    Camera camera = c.start;
    expectMarks(shotOf("AtStart"), camera, *c.marks, "at the start");
    for (const Turn& turn : c.turns) {
        // A screen height of motion turns half a turn at the start's field of view, and less
        // in proportion as the field narrows.
        const double perPixel = 180.0 / screenSize.height * camera.fieldOfView / 65.0;
        ASSERT_TRUE(moveCapturedPointer(turn.dx, turn.dy))
            << "the viewer never took in the pointer's motion " << turn.name;
        camera.yaw += turn.dx * perPixel;
        camera.pitch += turn.dy * perPixel;
        if (turn.notches != 0) {
            // Still before the wheel, so that the zoom is not taken for part of the turn.
            settledShot(*x_, 250ms);
            x_->turnWheel(turn.notches);
            // A sixth of an octave a notch.
            camera.fieldOfView =
                std::clamp(camera.fieldOfView * std::pow(2.0, -turn.notches / 6.0), 15.0, c.widest);
        }
        expectMarks(shotOf(turn.name), camera, *c.marks, std::string("turned ") + turn.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PhotoSpheres, MarksTest,
    ::testing::Values(
        // All round, so the view starts at rest, facing heading 0 where the panorama's centre
        // column is.
        MarksCase{"StripAllRoundJpeg",
                  FileKind::jpeg,
                  strip,
                  noInitialView,
                  &stripMarks,
                  {0, 0, 65},
                  {{"Right", 80, 0},
                   {"LeftAndUp", -140, -20},
                   {"ZoomedIn", 0, 0, 3},
                   {"ZoomedInRight", 50, 0}}},
        // A strip all round only 60 degrees high: the view starts, and zooming out stops, no
        // higher than that, so that it never shows black above and below at once.
        MarksCase{"NarrowStripAllRoundJpeg",
                  FileKind::jpeg,
                  narrowStrip,
                  noInitialView,
                  &narrowStripMarks,
                  {0, 0, 60},
                  {{"Right", 80, 0}, {"ZoomedOut", 0, 0, -6}, {"ZoomedIn", 0, 0, 6}},
                  60},
        // Less than all round: the view starts facing the middle of what it covers.
        MarksCase{"CropOffCentreJpeg",
                  FileKind::jpeg,
                  crop,
                  noInitialView,
                  &cropMarks,
                  {97.5, -22.5, 65},
                  {{"Right", 60, 0}, {"Down", 0, 30}, {"Left", -90, 0}}},
        MarksCase{"CropOffCentrePngWithITXt",
                  FileKind::png,
                  crop,
                  noInitialView,
                  &cropMarks,
                  {97.5, -22.5, 65},
                  {{"Right", 60, 0}}},
        // Its metadata is known only once it has decoded; the view has not been turned by
        // then, so it starts where the metadata says all the same.
        MarksCase{"CropOffCentreWebPWithXmpChunk",
                  FileKind::webp,
                  crop,
                  noInitialView,
                  &cropMarks,
                  {97.5, -22.5, 65},
                  {{"Right", 60, 0}}},
        // 3:2, which without metadata would be a cube's six faces.
        MarksCase{"ThreeTwoSphereIsNoCube",
                  FileKind::jpeg,
                  threeQuarters,
                  noInitialView,
                  &threeQuarterMarks,
                  {0, 0, 65},
                  {{"Left", -150, 0}, {"Up", 0, -70}}},
        // The start exactly where the initial view's fields say, its horizontal field of
        // view made vertical for the screen's shape.
        MarksCase{"InitialViewFieldsMoveTheStartJpeg",
                  FileKind::jpeg,
                  crop,
                  {true, 100, 20, 90},
                  &initialMarks,
                  {100, -20, verticalOf(90)},
                  {{"Right", 40, 0}}},
        MarksCase{"InitialViewFieldsMoveTheStartWebP",
                  FileKind::webp,
                  crop,
                  {true, 100, 20, 90},
                  &initialMarks,
                  {100, -20, verticalOf(90)},
                  {}},
        MarksCase{"PosedCameraJpeg",
                  FileKind::jpeg,
                  rolled,
                  noInitialView,
                  &rolledMarks,
                  {0, 0, 65},
                  {{"Right", 100, 0}, {"Left", -200, 0}}}),
    caseName<MarksCase>);

// --- The horizon lies level -------------------------------------------------------------------

struct HorizonCase {
    const char* name;
    FileKind kind;
    Layout layout;
    std::vector<Turn> turns;
};

void PrintTo(const HorizonCase& c, std::ostream* os)
{
    *os << c.name;
}

class HorizonTest : public SphereViewerTest, public ::testing::WithParamInterface<HorizonCase> {};

// The row at which column `x` turns from sky to ground, to a tenth of a pixel by the blend of
// the pixel where it does; nothing when it never does, or does more than once.
std::optional<double> horizonRow(const Screenshot& shot, int x)
{
    std::optional<double> row;
    for (int y = 1; y < shot.height; ++y) {
        const Rgb above = shot.at(x, y - 1);
        const Rgb below = shot.at(x, y);
        if (near(above, sky, 30) && !near(below, sky, 30)) {
            if (row)
                return std::nullopt;
            // Part way from sky to ground in green, the channel they differ most in.
            const double share = std::clamp(
                (below.green - ground.green) / double(sky.green - ground.green), 0.0, 1.0);
            row = y + share;
        }
    }
    return row;
}

TEST_P(HorizonTest, PoseRollAndPitchLevelTheHorizon)
{
    const HorizonCase& c = GetParam();
    const std::string path = writePicture(c.kind, c.layout, noInitialView, {});
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    Camera camera{0, 0, 65};
    const auto check = [&](const std::string& view) {
        const Screenshot shot = shotOf(view);
        if (shot.empty())
            return;
        const auto level = screenPointOf(camera, directionAt(camera.yaw, 0));
        ASSERT_TRUE(level);
        for (const int x : {8, 60, 120, 160, 200, 260, 311}) {
            const std::optional<double> row = horizonRow(shot, x);
            EXPECT_TRUE(row) << "column " << x << " " << view
                             << " shows no one horizon (screen saved as " << lastShotPath_ << ")";
            if (row) {
                EXPECT_NEAR(*row, (*level)[1], 1.5)
                    << "the horizon in column " << x << " " << view << ", camera yaw "
                    << fixed(camera.yaw) << " pitch " << fixed(camera.pitch) << " (screen saved as "
                    << lastShotPath_ << ")";
            }
        }
    };
    check("AtStart");
    for (const Turn& turn : c.turns) {
        const double perPixel = 180.0 / screenSize.height;
        ASSERT_TRUE(moveCapturedPointer(turn.dx, turn.dy));
        camera.yaw += turn.dx * perPixel;
        camera.pitch += turn.dy * perPixel;
        check(turn.name);
    }
}

INSTANTIATE_TEST_SUITE_P(PhotoSpheres, HorizonTest,
                         ::testing::Values(HorizonCase{"RolledAndPitchedJpeg",
                                                       FileKind::jpeg,
                                                       rolled,
                                                       {{"TowardsThePoseHeading", 80, 0},
                                                        {"Across", 120, 0},
                                                        {"BehindAndDown", 120, 20}}},
                                           HorizonCase{"RolledOnlyPng",
                                                       FileKind::png,
                                                       {1024, 512, 1024, 512, 0, 0, 0, 0, -30},
                                                       {{"Right", 60, 0}, {"Back", 120, 0}}}),
                         caseName<HorizonCase>);

// --- Never into the black ---------------------------------------------------------------------

// What the user does to reach past the picture's edge: the pointer moved far, an arrow key
// held, the wheel turned towards the user as far as it goes.
struct Reach {
    const char* name;
    int dx;
    int dy;
    const char* keysym;
    int notches;
};

const std::vector<Reach> reaches = {
    {"FarRight", 600, 0, nullptr, 0},     {"FarUp", 0, -400, nullptr, 0},
    {"FarLeft", -900, 0, nullptr, 0},     {"FarDown", 0, 800, nullptr, 0},
    {"ZoomedOut", 0, 0, nullptr, -30},    {"ZoomedOutRight", 700, 0, nullptr, 0},
    {"ZoomedOutUp", 0, -600, nullptr, 0}, {"UpArrowHeld", 0, 0, "Up", 0},
    {"LeftArrowHeld", 0, 0, "Left", 0},   {"DownArrowHeld", 0, 0, "Down", 0},
    {"RightArrowHeld", 0, 0, "Right", 0}};

struct ReachCase {
    const char* name;
    FileKind kind;
    Layout layout;
};

void PrintTo(const ReachCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReachTest : public SphereViewerTest, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(ReachTest, CentreOfTheViewStaysOnThePicture)
{
    const ReachCase& c = GetParam();
    const std::string path = writePicture(c.kind, c.layout, noInitialView, cropMarks);
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    for (const Reach& reach : reaches) {
        if (reach.keysym) {
            ASSERT_TRUE(x_->keyDown(reach.keysym));
            std::this_thread::sleep_for(1500ms);
            ASSERT_TRUE(x_->keyUp(reach.keysym));
        } else if (reach.notches != 0) {
            for (int notch = 0; notch < -reach.notches; ++notch)
                x_->turnWheel(-1);
        } else {
            ASSERT_TRUE(moveCapturedPointer(reach.dx, reach.dy))
                << "the viewer never took in the pointer's motion " << reach.name;
        }
        const Screenshot shot = shotOf(reach.name);
        if (shot.empty())
            continue;
        // The view's centre is kept within the cover, and may come to rest on its very edge:
        // the point where the four middle pixels meet. One of them, at least, is the picture.
        const bool onPicture = !isBlack(shot.at(centreX - 1, centreY - 1)) ||
                               !isBlack(shot.at(centreX, centreY - 1)) ||
                               !isBlack(shot.at(centreX - 1, centreY)) ||
                               !isBlack(shot.at(centreX, centreY));
        EXPECT_TRUE(onPicture) << "the centre of the view is black " << reach.name
                               << " (screen saved as " << lastShotPath_ << ")";
        ASSERT_TRUE(viewer_.running()) << "the viewer " << viewer_.describeEnd();
    }
}

INSTANTIATE_TEST_SUITE_P(PhotoSpheres, ReachTest,
                         ::testing::Values(ReachCase{"StripAllRound", FileKind::jpeg, strip},
                                           ReachCase{"CropOffCentre", FileKind::jpeg, crop},
                                           ReachCase{"CropOffCentreWebP", FileKind::webp, crop},
                                           ReachCase{"NarrowCrop",
                                                     FileKind::png,
                                                     {1024, 512, 128, 96, 900, 300, 0, 0, 0}}),
                         caseName<ReachCase>);

// --- Dragging in a window ---------------------------------------------------------------------

struct DragCase {
    const char* name;
    int notches;  // of the wheel before the drags, away from the user zooming in
    std::vector<std::array<int, 2>>
        drags;  // where each drag takes the mark, from the window's centre
};

void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.name;
}

class DragTest : public SphereViewerTest, public ::testing::WithParamInterface<DragCase> {};

// In a window the pointer grabs the picture: a mark taken by the pointer stays under it to the
// end of the drag, whichever way and however far it goes, at any zoom.
TEST_P(DragTest, KeepsTheMarkUnderThePointer)
{
    const DragCase& c = GetParam();
    constexpr Layout whole{1024, 512, 1024, 512, 0, 0, 0, 0, 0};
    const std::string path = writePicture(FileKind::png, whole, noInitialView, {{0, 0, red}});
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    ASSERT_TRUE(x_->tapKey("f"));
    ASSERT_TRUE(
        waitUntil([&] { return x_->geometry(window_).width < screenSize.width; }, windowTimeout));
    settledShot(*x_, 250ms);
    for (int notch = 0; notch < std::abs(c.notches); ++notch)
        x_->turnWheel(c.notches > 0 ? 1 : -1);
    const WindowGeometry window = x_->geometry(window_);
    Found mark = findColour(shotOf("Zoomed"), red);
    ASSERT_GT(mark.pixels, 0) << "no mark in view (screen saved as " << lastShotPath_ << ")";
    for (const auto& [toX, toY] : c.drags) {
        const int fromX = static_cast<int>(mark.x);
        const int fromY = static_cast<int>(mark.y);
        // The pointer holds the pixel it goes down on: the mark's centre lies off that pixel's
        // centre by a fraction of a pixel, and stays so.
        const double offX = mark.x - (fromX + 0.5);
        const double offY = mark.y - (fromY + 0.5);
        const int endX = window.x + window.width / 2 + toX;
        const int endY = window.y + window.height / 2 + toY;
        x_->movePointerTo(fromX, fromY);
        settledShot(*x_, 150ms);
        x_->buttonDown(1);
        constexpr int moves = 8;
        for (int i = 1; i <= moves; ++i) {
            x_->movePointerTo(fromX + (endX - fromX) * i / moves,
                              fromY + (endY - fromY) * i / moves);
            std::this_thread::sleep_for(30ms);
        }
        const std::string view = std::to_string(toX) + "," + std::to_string(toY);
        mark = findColour(shotOf(view), red);
        x_->buttonUp(1);
        ASSERT_GT(mark.pixels, 0) << "the mark left the view on the drag to " << view;
        EXPECT_NEAR(mark.x, endX + 0.5 + offX, 2.0)
            << "on the drag to " << view << " (screen saved as " << lastShotPath_ << ")";
        EXPECT_NEAR(mark.y, endY + 0.5 + offY, 2.0)
            << "on the drag to " << view << " (screen saved as " << lastShotPath_ << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, DragTest,
    ::testing::Values(DragCase{"ZoomedIn", 13, {{-35, -20}, {30, 25}, {0, -30}}},
                      DragCase{"AtTheStart", 0, {{-80, -50}, {70, 40}, {-10, 60}, {90, -60}}},
                      DragCase{"ZoomedOut", -4, {{-90, 60}, {85, -65}, {0, 0}}}),
    caseName<DragCase>);

// --- Back to the start ------------------------------------------------------------------------

struct BackToStartCase {
    const char* name;
    InitialView initial;
    const std::vector<Mark>* marks;
};

void PrintTo(const BackToStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackToStartTest : public SphereViewerTest,
                        public ::testing::WithParamInterface<BackToStartCase> {};

// Turned and zoomed, 0 brings back the very screen the picture opened on: where its metadata
// starts the view, or where its cover does.
TEST_P(BackToStartTest, ZeroShowsTheStartScreenAgain)
{
    const BackToStartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startViewer(writePicture(FileKind::jpeg, crop, c.initial, *c.marks)));
    const Screenshot start = shotOf("at the start");
    for (const char* keysym : {"Right", "Down"})
        ASSERT_TRUE(x_->tapKey(keysym)) << keysym;
    x_->turnWheel(2);
    ASSERT_FALSE(shotOf("turned").rgb == start.rgb) << "the view did not move";
    ASSERT_TRUE(x_->tapKey("0"));
    const Screenshot back = shotOf("back at the start");
    EXPECT_TRUE(back.rgb == start.rgb) << "(screen saved as " << lastShotPath_ << ")";
}

INSTANTIATE_TEST_SUITE_P(PhotoSpheres, BackToStartTest,
                         ::testing::Values(BackToStartCase{"InitialViewOfTheMetadata",
                                                           {true, 100, 20, 90},
                                                           &initialMarks},
                                           BackToStartCase{"MiddleOfTheCover", noInitialView,
                                                           &cropMarks}),
                         caseName<BackToStartCase>);

}  // namespace
}  // namespace celorama_test
