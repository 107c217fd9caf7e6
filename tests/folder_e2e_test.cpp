// Stepping through the picture's folder as its user does: the keys that go from picture to
// picture, a file dropped on the window, each picture's start view and what carries over, and
// large pictures that a step leaves halfway or finds loaded ahead. The real binary on a private
// X server, judged by its window's title, the screen, what it prints and how it ends.
#include "child_process.h"
#include "exr_fixtures.h"
#include "grainy_panorama.h"
#include "jpeg_fixtures.h"
#include "key_timing.h"
#include "png_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "radiance_fixtures.h"
#include "temp_dir.h"
#include "webp_fixtures.h"
#include "x_client.h"
#include "xdnd_source.h"
#include "xvfb_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string windowTitle = "celorama 0.6";

constexpr ScreenSize screenSize{320, 240};
constexpr int centreX = screenSize.width / 2;
constexpr int centreY = screenSize.height / 2;
// f leaves full screen for a window of two thirds of the screen, centred on it.
constexpr WindowGeometry twoThirds{(screenSize.width - screenSize.width * 2 / 3) / 2,
                                   (screenSize.height - screenSize.height * 2 / 3) / 2,
                                   screenSize.width * 2 / 3, screenSize.height * 2 / 3};
// The progress bar's rows along the bottom (3 at this height), with one to spare.
constexpr int barRows = 4;

// Under the sanitizers the viewer's own steps are slower by the factor the build gives (see
// tests/CMakeLists.txt).
#ifdef CELORAMA_INSTRUMENTED_SLOWDOWN
constexpr int slowdown = CELORAMA_INSTRUMENTED_SLOWDOWN;
#else
constexpr int slowdown = 1;
#endif
// A step pressed while a picture loads shows the next picture within a frame or two.
constexpr std::chrono::milliseconds keyEffectLimit = 100ms * slowdown;

// Generous: ctest -j runs several software-rendered viewers at once, and the sanitizers make a
// 16384 x 8192 load last many seconds.
constexpr auto windowTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr auto stepTimeout = 20s;
constexpr std::chrono::milliseconds loadTimeout = 120s;
constexpr auto exitTimeout = 10s;
constexpr auto quitTimeout = 10s;
constexpr auto dropTimeout = 10s;
// How long the tests wait for an effect that should come within a frame or two, to tell how
// late it was when it is late.
constexpr std::chrono::milliseconds lateEffectWait = 5s;

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string describe(Rgb rgb)
{
    return "rgb(" + std::to_string(rgb.red) + ", " + std::to_string(rgb.green) + ", " +
           std::to_string(rgb.blue) + ")";
}

bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

// The progress bar is flat grey: 0.25 where it is still to fill, 0.9 where it is filled.
bool showsProgressBar(const Screenshot& shot)
{
    const auto grey = [](Rgb rgb) {
        return near(rgb, {64, 64, 64}, 3) || near(rgb, {230, 230, 230}, 3);
    };
    return grey(shot.at(1, shot.height - 1)) && grey(shot.at(shot.width - 2, shot.height - 1));
}

// Every pixel above the progress bar shows some of the picture, and the bar is gone.
bool showsWholePicture(const Screenshot& shot)
{
    if (shot.empty() || showsProgressBar(shot))
        return false;
    for (int y = 0; y < shot.height - barRows; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (isBlack(shot.at(x, y)))
                return false;
        }
    }
    return true;
}

// The share of pixels that differ by more than `tolerance` in some channel; 1 when the sizes
// differ.
double differingShare(const Screenshot& a, const Screenshot& b, int tolerance)
{
    if (a.empty() || a.width != b.width || a.height != b.height)
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x)
            differing += near(a.at(x, y), b.at(x, y), tolerance) ? 0 : 1;
    }
    return static_cast<double>(differing) / (a.width * a.height);
}

// --- The pictures -----------------------------------------------------------------------------

// Flat pictures, one colour each, so that the screen's centre tells which is shown. Channels
// of 0, 128 or 255 only: any two differ by at least 128 somewhere, far beyond what a lossy
// encoder changes in a flat field. None is black, the viewer's background.
enum class Format { png, jpeg, webp, radiance, exr };

constexpr int flatWidth = 64;
constexpr int flatHeight = 32;

// The linear light of a byte, which at the start's exposure shows as that byte again.
float linearOf(uint8_t byte)
{
    const double v = byte / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

std::vector<float> linearPixels(int width, int height, const std::function<Rgb(int, int)>& colour)
{
    std::vector<float> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            for (const uint8_t byte : {c.red, c.green, c.blue})
                rgb.push_back(linearOf(byte));
        }
    }
    return rgb;
}

// A picture of `width` x `height` in `format`, its pixels from `colour`.
bool writePicture(Format format, const std::string& path, int width, int height,
                  const std::function<Rgb(int, int)>& colour, std::string* error)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = pngRgb;
    const PngPixelFn pixel = [&](int x, int y) {
        const Rgb rgb = colour(x, y);
        return PngPixel{rgb.red, rgb.green, rgb.blue, 0};
    };
    switch (format) {
    case Format::png:
        return writePng(path, spec, pixel, error);
    case Format::jpeg: {
        JpegSpec jpeg;
        jpeg.width = width;
        jpeg.height = height;
        std::vector<uint8_t> samples;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb rgb = colour(x, y);
                samples.insert(samples.end(), {rgb.red, rgb.green, rgb.blue});
            }
        }
        return writeJpeg(path, jpeg, samples, error);
    }
    case Format::webp: {
        // Encoded in a directory of its own: the encoder's source PNG must not join the folder.
        const std::vector<uint8_t> bytes = encodeWebP(spec, pixel, {"-lossless"}, error);
        if (!bytes.empty() && writeFile(path, bytes))
            return true;
        *error += "; cannot write " + path;
        return false;
    }
    case Format::radiance: {
        RadianceSpec radiance;
        radiance.width = width;
        radiance.height = height;
        if (writeRadiance(path, radiance, linearPixels(width, height, colour)))
            return true;
        *error = "cannot write " + path;
        return false;
    }
    case Format::exr: {
        ExrSpec exr;
        exr.width = width;
        exr.height = height;
        return writeExr(path, exr, linearPixels(width, height, colour), error);
    }
    }
    return false;
}

bool writeFlat(Format format, const std::string& path, Rgb colour, std::string* error)
{
    return writePicture(
        format, path, flatWidth, flatHeight, [colour](int, int) { return colour; }, error);
}

// A PNG cut off inside its header chunk, which no reader gets past: it fails at once.
bool writeDamagedPng(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = flatWidth;
    spec.height = flatHeight;
    std::vector<uint8_t> bytes = encodePng(
        spec,
        [](int, int) {
            return PngPixel{255, 255, 255, 0};
        },
        error);
    if (bytes.empty())
        return false;
    bytes.resize(20);  // the signature, the header chunk's length and type, and 4 of its 13 bytes
    if (writeFile(path, bytes))
        return true;
    *error = "cannot write " + path;
    return false;
}

// Large pictures whose loads last long enough to be caught halfway, each written at its first
// use into a directory of this program's and linked into the folders of the tests that use it:
// writing one takes seconds.
class LargePictures {
public:
    // The path of the grainy panorama of `width` x `height`, its channels rotated `rotation`
    // places (red, green, blue becoming green, blue, red for 1) so that two of one size show
    // apart; empty, with `error` set, when it cannot be written.
    std::string path(int width, int height, int rotation, std::string* error)
    {
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" +
                                 std::to_string(rotation) + ".png";
        const std::string file = dir_.file(name);
        if (::access(file.c_str(), F_OK) == 0)
            return file;
        if (dir_.path().empty()) {
            *error = "cannot make a temporary directory";
            return {};
        }
        const GrainyPanorama picture(width, height);
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
        PngSpec spec;
        spec.width = width;
        spec.height = height;
        spec.colorType = pngRgb;
        spec.fastEncoding = true;
        const auto row = [&](int y, uint8_t* out) {
            picture.row(y, rgb.data());
            for (size_t i = 0; i < rgb.size(); i += 3) {
                for (size_t c = 0; c < 3; ++c)
                    out[i + c] = rgb[i + (c + static_cast<size_t>(rotation)) % 3];
            }
        };
        if (!writePngRows(file, spec, row, error))
            return {};
        return file;
    }

private:
    TempDir dir_;
};

LargePictures& largePictures()
{
    static LargePictures pictures;
    return pictures;
}

// --- Runs of the viewer -----------------------------------------------------------------------

std::string titleOf(const std::string& name, const std::string& place)
{
    return name + " - " + windowTitle + (place.empty() ? "" : " " + place);
}

class FolderViewerTest : public PrivateDisplayTest {
protected:
    FolderViewerTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    void TearDown() override
    {
        if (HasFailure() && x_)
            saveScreenshotForDebugging();
    }

    ChildOptions viewerOptions(const std::string& picture) const
    {
        ChildOptions options;
        options.args = {picture};
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        options.workingDir = fixtures_.path();
        return options;
    }

    // A folder of the fixture directory, made if need be.
    std::string folder(const std::string& name)
    {
        const std::string path = fixtures_.file(name);
        ::mkdir(path.c_str(), 0755);
        return path;
    }

    void writeFlatPicture(Format format, const std::string& path, Rgb colour)
    {
        std::string error;
        ASSERT_TRUE(writeFlat(format, path, colour, &error)) << error;
    }

    // Links the large picture into `path`, as a file of its own in that folder.
    void linkLargePicture(int width, int height, int rotation, const std::string& path)
    {
        std::string error;
        const std::string large = largePictures().path(width, height, rotation, &error);
        ASSERT_FALSE(large.empty()) << "cannot write the large picture: " << error;
        ASSERT_EQ(::link(large.c_str(), path.c_str()), 0) << "cannot link " << path;
    }

    // Starts the viewer on `picture` and returns once its window has the keyboard.
    void startViewer(const std::string& picture)
    {
        // A fresh Xvfb's PointerRoot focus would make the viewer's own focus change warp the
        // pointer.
        x_->setFocusNone();
        std::string error;
        ASSERT_TRUE(viewer_.start(viewerPath, viewerOptions(picture), &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window appeared; the viewer " << viewer_.describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "the window never got the keyboard; the viewer " << viewer_.describeEnd();
    }

    // Waits until the window's title is `title` and the screen's centre shows `colour`; false,
    // with what was seen in `seen`, when that does not come within `timeout`.
    bool waitForPicture(const std::string& title, Rgb colour, std::string* seen,
                        std::chrono::milliseconds timeout = stepTimeout)
    {
        std::string shownTitle;
        Rgb centre{};
        const bool shown = waitUntil(
            [&] {
                shownTitle = x_->title(window_);
                const Screenshot shot = x_->screenshot();
                centre = shot.empty() ? Rgb{} : shot.at(centreX, centreY);
                return shownTitle == title && near(centre, colour, 40);
            },
            timeout, 5ms);
        *seen = "the title \"" + shownTitle + "\", the centre " + describe(centre);
        return shown;
    }

    // Waits until two screenshots 200 ms apart are alike: the view at rest, its last frame
    // drawn.
    Screenshot settledShot()
    {
        Screenshot before = x_->screenshot();
        Screenshot after;
        waitUntil(
            [&] {
                std::this_thread::sleep_for(200ms);
                after = x_->screenshot();
                const bool alike = after.rgb == before.rgb;
                before = after;
                return alike;
            },
            stepTimeout, 0ms);
        return after;
    }

    // Presses `keysym` and times `effect` from the press (see timeKeyEffect).
    double timeKey(const std::string& keysym, const std::function<bool()>& effect)
    {
        return timeKeyEffect(*x_, keysym, effect, lateEffectWait);
    }

    void saveScreenshotForDebugging()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".png";
        std::replace(name.begin(), name.end(), '/', '_');
        const Screenshot shot = x_->screenshot();
        std::string error;
        if (!shot.empty() && shot.savePng(name, &error))
            std::cout << "The screen at the failure is in " << name << "\n";
    }

    ChildProcess viewer_;
    XWindowId window_ = 0;
};

// --- Stepping through a folder ----------------------------------------------------------------

// A folder as users keep one: pictures of every format, numbered without leading zeros, one
// with no suffix at all, a damaged one first and last, and a note beside them. The note is no
// picture, so neither counted nor shown; the damaged files are counted, as only opening one
// shows it damaged.
struct FolderPicture {
    const char* name;
    Format format;
    Rgb colour;
};

constexpr FolderPicture folderPictures[] = {
    {"pano1.jpg", Format::jpeg, {255, 0, 0}},  {"pano2.png", Format::png, {0, 255, 0}},
    {"pano3.webp", Format::webp, {0, 0, 255}}, {"pano10.hdr", Format::radiance, {255, 255, 0}},
    {"pano11", Format::png, {255, 0, 255}},    {"pano12.exr", Format::exr, {0, 255, 255}},
};
const std::string firstDamaged = "pano0.png";
const std::string lastDamaged = "pano99.png";
constexpr int folderCount = 8;

struct Step {
    const char* keysym;
    const char* name;  // the picture it leads to
    int place;         // its place in the folder, 1-based
    // The damaged files that fail on the way and are passed over, in order.
    std::vector<std::string> passed;
};

Rgb colourOf(const std::string& name)
{
    for (const FolderPicture& picture : folderPictures) {
        if (name == picture.name)
            return picture.colour;
    }
    return {};
}

// From pano2.png, every key in both directions, round both ends and over the damaged files
// there: Home goes on as Next past the first, End as Prior past the last.
const Step steps[] = {
    {"Next", "pano3.webp", 4, {}},
    {"space", "pano10.hdr", 5, {}},
    {"Next", "pano11", 6, {}},
    {"Next", "pano12.exr", 7, {}},
    {"Next", "pano1.jpg", 2, {lastDamaged, firstDamaged}},
    {"Prior", "pano12.exr", 7, {firstDamaged, lastDamaged}},
    {"BackSpace", "pano11", 6, {}},
    {"BackSpace", "pano10.hdr", 5, {}},
    {"Prior", "pano3.webp", 4, {}},
    {"Home", "pano1.jpg", 2, {firstDamaged}},
    {"End", "pano12.exr", 7, {lastDamaged}},
    {"space", "pano1.jpg", 2, {lastDamaged, firstDamaged}},
    {"Next", "pano2.png", 3, {}},
};

std::string place(int n)
{
    return "[" + std::to_string(n) + "/" + std::to_string(folderCount) + "]";
}

// Each key lands on the picture the folder's order says, in its title and on the screen. A
// damaged file named on the command line ends the run with status 1 and one line; stepping
// over it says that same line once each time and goes on the same way; the run ends with
// status 0.
TEST_F(FolderViewerTest, EveryKeyStepsInTheFolderOrderPastTheDamagedFiles)
{
    const std::string dir = folder("pictures");
    for (const FolderPicture& picture : folderPictures)
        ASSERT_NO_FATAL_FAILURE(
            writeFlatPicture(picture.format, dir + "/" + picture.name, picture.colour));
    ASSERT_TRUE(writeFile(dir + "/pano5.txt", std::string("Taken at noon from the tower.\n")));
    std::map<std::string, std::string> lines;
    for (const std::string& name : {firstDamaged, lastDamaged}) {
        std::string error;
        ASSERT_TRUE(writeDamagedPng(dir + "/" + name, &error)) << error;
        // Named on the command line: the run ends, whatever else the folder holds.
        const ChildResult named =
            runChild(viewerPath, viewerOptions(dir + "/" + name), exitTimeout);
        ASSERT_TRUE(named.exitedWith(1)) << name << ": the viewer " << named.describe();
        const std::string& line = named.err;
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << name << ": " << line;
        ASSERT_EQ(line.back(), '\n') << name << ": " << line;
        lines[name] = line;
    }

    ASSERT_NO_FATAL_FAILURE(startViewer(dir + "/pano2.png"));
    std::string seen;
    ASSERT_TRUE(waitForPicture(titleOf("pano2.png", place(3)), colourOf("pano2.png"), &seen))
        << seen << "; the viewer " << viewer_.describeEnd();
    std::string expected;
    for (const Step& step : steps) {
        ASSERT_TRUE(x_->tapKey(step.keysym)) << step.keysym;
        for (const std::string& name : step.passed)
            expected += lines[name];
        ASSERT_TRUE(
            waitForPicture(titleOf(step.name, place(step.place)), colourOf(step.name), &seen))
            << step.keysym << " should show " << step.name << ", but the screen shows " << seen
            << "; the viewer " << viewer_.describeEnd();
    }
    const ChildResult result = endWithEscape(&viewer_, window_, quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected) << "each damaged file's line, once for each time it was passed";
}

// Eight columns of colour, each a different one, so that a turn shows; shifted by half a column
// so that the quarter point, where the view starts, is the middle of one.
Rgb columnsColour(int x, int)
{
    constexpr Rgb colours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                               {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};
    return colours[(x + 16) * 8 / 256 % 8];
}

// --- A dropped file ---------------------------------------------------------------------------

// A file dragged from another folder and dropped on the window opens, at its start view
// though the drag moved the pointer over the window, and its folder is the one stepped through
// from then on: its title gains its place there, which the lone picture before had none of.
TEST_F(FolderViewerTest, DroppedFileOpensAndItsFolderBecomesTheSet)
{
    const std::string lone = folder("lone") + "/lone.png";
    ASSERT_NO_FATAL_FAILURE(writeFlatPicture(Format::png, lone, {255, 0, 0}));
    const std::string other = folder("other");
    ASSERT_NO_FATAL_FAILURE(writeFlatPicture(Format::png, other + "/a.png", {0, 255, 0}));
    std::string error;
    ASSERT_TRUE(writePicture(Format::jpeg, other + "/b.jpg", 256, 128, columnsColour, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(writeFlatPicture(Format::png, other + "/c.png", {255, 255, 0}));
    const std::string droppedTitle = titleOf("b.jpg", "[2/3]");

    ASSERT_NO_FATAL_FAILURE(startViewer(lone));
    std::string seen;
    ASSERT_TRUE(waitForPicture(titleOf("lone.png", ""), {255, 0, 0}, &seen)) << seen;
    ASSERT_TRUE(dropFile(server_.display(), window_, other + "/b.jpg", screenSize.width / 8,
                         screenSize.height / 8, dropTimeout, &error))
        << error << "; the viewer " << viewer_.describeEnd();
    ASSERT_TRUE(waitForPicture(droppedTitle, columnsColour(64, 0), &seen))
        << "the dropped file should show; the screen shows " << seen;
    const Screenshot dropped = settledShot();
    ASSERT_TRUE(x_->tapKey("Next"));
    EXPECT_TRUE(waitForPicture(titleOf("c.png", "[3/3]"), {255, 255, 0}, &seen))
        << "Next should go on in the dropped file's folder; the screen shows " << seen;
    ASSERT_TRUE(x_->tapKey("Prior"));
    ASSERT_TRUE(waitForPicture(droppedTitle, columnsColour(64, 0), &seen)) << seen;
    const double share = differingShare(dropped, settledShot(), 24);
    EXPECT_LT(share, 0.01) << "the dropped file should open at its start view; "
                           << fixed(100 * share) << "% of the screen differs from it";
    const ChildResult result = endWithEscape(&viewer_, window_, quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

// --- What a new picture starts with -----------------------------------------------------------

constexpr Rgb grey{128, 128, 128};

// A picture turned away from and left shows its start view again when stepped back to; the
// exposure and the window's state go with the user from picture to picture.
TEST_F(FolderViewerTest, ANewPictureStartsAtItsStartViewWithTheExposureAndWindowKept)
{
    const std::string dir = folder("pictures");
    std::string error;
    ASSERT_TRUE(writePicture(Format::radiance, dir + "/a.hdr", 256, 128, columnsColour, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(writeFlatPicture(Format::radiance, dir + "/b.hdr", grey));

    ASSERT_NO_FATAL_FAILURE(startViewer(dir + "/a.hdr"));
    std::string seen;
    ASSERT_TRUE(waitForPicture(titleOf("a.hdr", "[1/2]"), columnsColour(64, 0), &seen)) << seen;
    const Screenshot start = settledShot();

    ASSERT_TRUE(x_->keyDown("Right"));
    const bool turned =
        waitUntil([&] { return differingShare(x_->screenshot(), start, 24) > 0.2; }, stepTimeout);
    x_->keyUp("Right");
    ASSERT_TRUE(turned) << "the Right arrow held did not turn the view";
    ASSERT_TRUE(x_->tapKey("Next"));
    ASSERT_TRUE(waitForPicture(titleOf("b.hdr", "[2/2]"), grey, &seen)) << seen;
    ASSERT_TRUE(x_->tapKey("Prior"));
    ASSERT_TRUE(waitForPicture(titleOf("a.hdr", "[1/2]"), columnsColour(64, 0), &seen)) << seen;
    const double share = differingShare(settledShot(), start, 24);
    EXPECT_LT(share, 0.01) << "stepped back to, the picture should show its start view; "
                           << fixed(100 * share) << "% of the screen differs from it";

    // Half a stop up, then to the grey picture: it shows brighter than its own grey.
    ASSERT_TRUE(x_->tapKey("e"));
    ASSERT_TRUE(x_->tapKey("Next"));
    const Rgb brighter{150, 150, 150};
    EXPECT_TRUE(waitForPicture(titleOf("b.hdr", "[2/2]"), brighter, &seen, 5s))
        << "the exposure raised on one picture should hold on the next; the screen shows " << seen;
    ASSERT_TRUE(x_->tapKey("f"));
    ASSERT_TRUE(waitUntil([&] { return x_->geometry(window_) == twoThirds; }, stepTimeout))
        << "f did not leave full screen";
    ASSERT_TRUE(x_->tapKey("Prior"));
    ASSERT_TRUE(
        waitUntil([&] { return x_->title(window_) == titleOf("a.hdr", "[1/2]"); }, stepTimeout));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(x_->geometry(window_), twoThirds) << "the window should stay a window";
    const ChildResult result = endWithEscape(&viewer_, window_, quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

// --- Large pictures ---------------------------------------------------------------------------

// These tests time the viewer, so ctest runs them alone (see tests/CMakeLists.txt).

// The largest panoramas the viewer is made for, and one of half the size each way, whose
// textures fit within what is loaded ahead.
constexpr int hugeWidth = 16384;
constexpr int hugeHeight = 8192;
constexpr int largeWidth = 8192;
constexpr int largeHeight = 4096;

struct StepPress {
    double intoLoadMs;
    double titleMs;  // from the press to the next picture's title; -1 when it never came
    double ms;       // from the press to the next picture on the screen; -1 when it never came
    double floorMs;  // what the kernel takes to free the memory the viewer held at the press
};

std::string describe(const std::vector<StepPress>& presses)
{
    std::ostringstream text;
    for (const StepPress& press : presses)
        text << "\n  pressed " << fixed(press.intoLoadMs) << " ms into the load: "
             << (press.ms < 0 ? "no effect"
                              : fixed(press.titleMs) + " ms to its title, " + fixed(press.ms) +
                                    " ms to the next picture on the screen (freeing memory: " +
                                    fixed(press.floorMs) + " ms)");
    return text.str();
}

// Next pressed at moments of a 16384 x 8192 picture's load, from its first frame on, names the
// small picture after it at once and shows it within a frame or two beyond what freeing the
// large picture's memory takes: Mesa's software renderer lets go of a texture the drawing
// context has drawn from as that context draws its next frame, and the kernel takes a tenth of
// a second over the 700 MiB of a 16K texture. The load is left at once, never finished first.
// Escape during the large picture's load ends the run as promptly, beyond what the kernel
// takes to free the memory it held.
TEST_F(FolderViewerTest, TimedStepLeavesALargeLoadAtOnce)
{
    const std::string dir = folder("pictures");
    const std::string huge = dir + "/a.png";
    ASSERT_NO_FATAL_FAILURE(linkLargePicture(hugeWidth, hugeHeight, 0, huge));
    constexpr Rgb red{255, 0, 0};
    ASSERT_NO_FATAL_FAILURE(writeFlatPicture(Format::png, dir + "/b.png", red));
    const std::string hugeTitle = titleOf("a.png", "[1/2]");
    const std::string smallTitle = titleOf("b.png", "[2/2]");

    ASSERT_NO_FATAL_FAILURE(startViewer(huge));
    std::vector<StepPress> presses;
    for (const auto moment : {0ms, 400ms, 1200ms}) {
        ASSERT_TRUE(waitUntil(
            [&] { return x_->title(window_) == hugeTitle && showsProgressBar(x_->screenshot()); },
            stepTimeout, 2ms))
            << "the large picture's load never showed; the viewer " << viewer_.describeEnd();
        const Clock::time_point loading = Clock::now();
        std::this_thread::sleep_for(moment);
        const double intoLoadMs = msBetween(loading, Clock::now());
        const double floorMs = reapTimeMs(anonymousResidentKiB(viewer_.pid()));
        const Clock::time_point pressed = Clock::now();
        double titleMs = -1;
        const double ms = timeKey("Next", [&] {
            const bool titled = x_->title(window_) == smallTitle;
            if (titled && titleMs < 0)
                titleMs = msBetween(pressed, Clock::now());
            const Screenshot shot = x_->screenshot();
            return titled && !shot.empty() && near(shot.at(centreX, centreY), red, 40);
        });
        presses.push_back({intoLoadMs, titleMs, ms, floorMs});
        ASSERT_GE(ms, 0) << "Next never showed the small picture:" << describe(presses);
        ASSERT_TRUE(x_->tapKey("Next"));
    }
    const double limit = static_cast<double>(keyEffectLimit.count());
    EXPECT_TRUE(std::all_of(presses.begin(), presses.end(),
                            [&](const StepPress& press) {
                                return press.titleMs <= limit && press.ms <= limit + press.floorMs;
                            }))
        << "every step should name the next picture within " << keyEffectLimit.count()
        << " ms and show it as soon beyond freeing memory:" << describe(presses);
    std::cout << "Steps away from the large load:" << describe(presses) << "\n";

    ASSERT_TRUE(waitUntil(
        [&] { return x_->title(window_) == hugeTitle && showsProgressBar(x_->screenshot()); },
        stepTimeout, 2ms));
    std::this_thread::sleep_for(300ms);
    const long kib = anonymousResidentKiB(viewer_.pid());
    const double quitMs = timeKey("Escape", [&] { return !viewer_.running(); });
    const double floorMs = reapTimeMs(kib);
    const ChildResult result = viewer_.finish(quitTimeout);
    EXPECT_GE(quitMs, 0) << "Escape did not end the run; the viewer " << result.describe();
    EXPECT_LE(quitMs, static_cast<double>(keyEffectLimit.count()) + floorMs)
        << "Escape during the load took " << fixed(quitMs) << " ms to end the run, "
        << fixed(floorMs) << " ms of it the kernel's to free " << kib / 1024 << " MiB";
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

// Waits until the viewer has used no processor time for half a second: the picture's load and
// its neighbour's ahead both done.
bool waitForIdle(ChildProcess& viewer)
{
    long last = viewer.cpuTimeMs();
    Clock::time_point since = Clock::now();
    return waitUntil(
        [&] {
            const long now = viewer.cpuTimeMs();
            if (now != last) {
                last = now;
                since = Clock::now();
            }
            return now >= 0 && Clock::now() - since >= 500ms;
        },
        loadTimeout, 20ms);
}

// A step onto a neighbour loaded ahead shows it whole in the very first frame that shows it:
// no progress bar, no part missing, the same as it shows at rest. The time from the press to
// that frame is printed; under a loaded machine it is what the frame after the key takes.
TEST_F(FolderViewerTest, TimedStepOntoALargePictureLoadedAheadShowsItWholeAtOnce)
{
    const std::string dir = folder("pictures");
    ASSERT_NO_FATAL_FAILURE(linkLargePicture(largeWidth, largeHeight, 0, dir + "/a.png"));
    ASSERT_NO_FATAL_FAILURE(linkLargePicture(largeWidth, largeHeight, 1, dir + "/b.png"));

    ASSERT_NO_FATAL_FAILURE(startViewer(dir + "/a.png"));
    ASSERT_TRUE(waitUntil([&] { return showsWholePicture(x_->screenshot()); }, loadTimeout, 5ms))
        << "the first picture never showed whole; the viewer " << viewer_.describeEnd();
    ASSERT_TRUE(waitForIdle(viewer_)) << "the viewer never came to rest";
    const Screenshot first = x_->screenshot();

    Screenshot shown;
    const double ms = timeKey("Next", [&] {
        shown = x_->screenshot();
        return !shown.empty() && shown.rgb != first.rgb;
    });
    ASSERT_GE(ms, 0) << "Next changed nothing on the screen";
    ASSERT_TRUE(
        waitUntil([&] { return x_->title(window_) == titleOf("b.png", "[2/2]"); }, stepTimeout))
        << "the title never named the next picture";
    const Screenshot rest = settledShot();
    std::cout << "From Next to the picture loaded ahead: " << fixed(ms) << " ms\n";
    EXPECT_FALSE(showsProgressBar(shown)) << "the first frame of the next picture shows it loading";
    EXPECT_TRUE(showsWholePicture(shown)) << "the first frame of the next picture lacks some of it";
    // The frame at rest is more finely filtered, which changes the grain but not the scene.
    const double share = differingShare(shown, rest, 48);
    EXPECT_LT(share, 0.02) << "the first frame of the next picture is not the picture at rest; "
                           << fixed(100 * share) << "% of the screen differs from it";
    EXPECT_GT(differingShare(rest, first, 48), 0.5) << "the next picture looks like the first";
    const ChildResult result = endWithEscape(&viewer_, window_, quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace celorama_test
