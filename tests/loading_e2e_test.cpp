// The viewer answering its user while a large picture loads, as the user meets it: keys that
// take effect at once at any moment of the load, frames that keep coming while the file stalls,
// and a picture that fills in as it is decoded. The real binary on a private X server, driven
// through XTest and judged by the server's own view of the window, the screen and the process.
//
// These tests time the viewer, so ctest runs them alone (RUN_SERIAL): other programs drawing
// and decoding beside them would take the processor from it.
#include "child_process.h"
#include "grainy_panorama.h"
#include "jpeg_fixtures.h"
#include "key_timing.h"
#include "png_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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
const std::string stalledReadShimPath = CELORAMA_STALLED_READ_SHIM_PATH;
const std::string windowTitle = "celorama 0.6";

// Small, so that screenshots stay quick; the picture's size is what makes the load long.
constexpr ScreenSize screenSize{320, 240};
// f leaves full screen for a window of two thirds of the screen, centred on it.
constexpr WindowGeometry twoThirds{(screenSize.width - screenSize.width * 2 / 3) / 2,
                                   (screenSize.height - screenSize.height * 2 / 3) / 2,
                                   screenSize.width * 2 / 3, screenSize.height * 2 / 3};
// The progress bar's rows along the bottom (3 at this height), with one to spare: the rest of
// the screen shows the picture, or black where none of it is drawn yet.
constexpr int barRows = 4;

// The largest panoramas the viewer is made for: OpenGL's texture limit on most hardware.
constexpr int pictureWidth = 16384;
constexpr int pictureHeight = 8192;

// A key takes effect within this long of its press, at any moment of a load: a frame or two.
// A process's end comes later by what the kernel takes to free its memory, which no program can
// shorten: 16384 x 8192 texels and their smaller levels hold 680 MiB, and freeing the viewer's
// 900 MiB takes well over 100 ms. Each quit's bound is raised by that floor, measured in the same
// run on a process holding as much memory as the viewer did at the press. Under the sanitizers
// the instrumentation alone slows the viewer's own steps, its end above all, blocked or not; the
// bound grows by the factor the build gives (see tests/CMakeLists.txt).
#ifdef CELORAMA_INSTRUMENTED_SLOWDOWN
constexpr int slowdown = CELORAMA_INSTRUMENTED_SLOWDOWN;
#else
constexpr int slowdown = 1;
#endif
constexpr std::chrono::milliseconds keyEffectLimit = 100ms * slowdown;
// Keys are pressed at this many moments of a load, each in a run of its own.
constexpr int pressMoments = 10;

// Generous: the sanitizers make a 16384 x 8192 load last many seconds.
constexpr auto windowTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr std::chrono::milliseconds loadTimeout = 120s;
constexpr auto quitTimeout = 10s;
// How long the tests wait for an effect that should come within a frame or two, to tell how
// late it was when it is late.
constexpr std::chrono::milliseconds lateEffectWait = 5s;
// A frame comes at least this often while a picture loads, input or none: a progress interval
// with room to spare.
constexpr std::chrono::milliseconds frameWait = 1s * slowdown;

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

// --- The pictures -----------------------------------------------------------------------------

enum class PictureKind { jpeg, png };

const char* describe(PictureKind kind)
{
    return kind == PictureKind::jpeg ? "JPEG" : "PNG";
}

// The JPEG keeps its chroma whole (4:4:4), as a camera's finest setting stores it: with the
// grain, its decoding lasts a couple of seconds even on a fast processor.
bool writeGrainyPicture(PictureKind kind, const std::string& path, std::string* error)
{
    const GrainyPanorama picture(pictureWidth, pictureHeight);
    const auto row = [&](int y, uint8_t* rgb) { picture.row(y, rgb); };
    if (kind == PictureKind::jpeg) {
        JpegSpec spec;
        spec.width = pictureWidth;
        spec.height = pictureHeight;
        spec.subsampled = false;
        return writeJpegRows(path, spec, row, error);
    }
    PngSpec spec;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    spec.colorType = pngRgb;
    spec.fastEncoding = true;
    return writePngRows(path, spec, row, error);
}

// The large pictures, each written at its first use into a directory of this program's and
// shared by its tests from then on: writing one takes seconds.
class LargePictures {
public:
    // The picture's path; empty, with `error` set, when it cannot be written.
    std::string path(PictureKind kind, std::string* error)
    {
        const auto found = written_.find(kind);
        if (found != written_.end())
            return found->second;
        const std::string file = dir_.file(kind == PictureKind::jpeg ? "grainy.jpg" : "grainy.png");
        if (dir_.path().empty()) {
            *error = "cannot make a temporary directory";
            return {};
        }
        if (!writeGrainyPicture(kind, file, error))
            return {};
        written_[kind] = file;
        return file;
    }

private:
    TempDir dir_;
    std::map<PictureKind, std::string> written_;
};

LargePictures& largePictures()
{
    static LargePictures pictures;
    return pictures;
}

// --- The screen -------------------------------------------------------------------------------

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

// The progress bar is flat grey: 0.25 where it is still to fill, 0.9 where it is filled. The
// picture's grain never leaves two pixels of the screen's so flat a grey.
bool isBarGrey(Rgb rgb)
{
    for (const int shade : {64, 230}) {
        if (std::abs(rgb.red - shade) <= 3 && std::abs(rgb.green - shade) <= 3 &&
            std::abs(rgb.blue - shade) <= 3)
            return true;
    }
    return false;
}

bool showsProgressBar(const Screenshot& shot)
{
    return isBarGrey(shot.at(1, shot.height - 1)) &&
           isBarGrey(shot.at(shot.width - 2, shot.height - 1));
}

bool showsAnything(const Screenshot& shot)
{
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!isBlack(shot.at(x, y)))
                return true;
        }
    }
    return false;
}

// The screen's pixels above the progress bar that show some of the picture.
int coveredPixels(const Screenshot& shot)
{
    int covered = 0;
    for (int y = 0; y < shot.height - barRows; ++y) {
        for (int x = 0; x < shot.width; ++x)
            covered += isBlack(shot.at(x, y)) ? 0 : 1;
    }
    return covered;
}

constexpr int pictureRowPixels = screenSize.width * (screenSize.height - barRows);

bool showsWholePicture(const Screenshot& shot)
{
    return !shot.empty() && !showsProgressBar(shot) && coveredPixels(shot) == pictureRowPixels;
}

// The screen above the progress bar, to compare frames by what they show of the picture.
std::vector<uint8_t> pictureRows(const Screenshot& shot)
{
    const size_t rowBytes = static_cast<size_t>(shot.width) * 3;
    return {shot.rgb.begin(),
            shot.rgb.begin() + static_cast<ptrdiff_t>(rowBytes * (shot.height - barRows))};
}

// One press, at a moment of a run's load.
struct Press {
    double intoLoadMs = -1;  // from the process's start
    double ms = -1;          // from the press to its effect; -1 when it never came
    // For a quit: the anonymous memory the viewer held at the press, and how long the kernel
    // takes to end a process holding as much.
    long kib = 0;
    double floorMs = 0;
    std::string end;  // how the run ended, where that is judged and it was not clean

    bool prompt() const
    {
        return ms >= 0 && ms <= static_cast<double>(keyEffectLimit.count()) + floorMs;
    }
};

std::string describe(const Press& press)
{
    std::string text = press.ms < 0
                           ? "no effect within " + std::to_string(lateEffectWait.count()) + " ms"
                           : fixed(press.ms) + " ms to the effect";
    if (press.kib > 0)
        text += " (" + fixed(press.floorMs) + " ms is the kernel's to free " +
                fixed(static_cast<double>(press.kib) / 1024.0) + " MiB)";
    return press.end.empty() ? text : text + "; the viewer " + press.end;
}

// --- Runs of the viewer -----------------------------------------------------------------------

// Each test gets its own X server, on which it runs the viewer as many times as it needs.
class LoadingViewerTest : public PrivateDisplayTest {
protected:
    LoadingViewerTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    std::string picture(PictureKind kind)
    {
        std::string error;
        const std::string path = largePictures().path(kind, &error);
        EXPECT_FALSE(path.empty())
            << "cannot write the " << describe(kind) << " picture: " << error;
        return path;
    }

    // Starts the viewer on `picture` with `variables` added to its environment, and returns once
    // its window has the keyboard; `started_` is when the process was started.
    void startViewer(const std::string& picture,
                     const std::vector<std::pair<std::string, std::string>>& variables = {})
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
        started_ = Clock::now();
        ASSERT_TRUE(viewer_->start(viewerPath, options, &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window appeared; the viewer " << viewer_->describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "the window never got the keyboard; the viewer " << viewer_->describeEnd();
    }

    // Waits for the viewer's first frame, whatever it shows; when it was seen.
    Clock::time_point waitForFirstFrame()
    {
        const bool drawn =
            waitUntil([&] { return showsAnything(x_->screenshot()); }, loadTimeout, 2ms);
        EXPECT_TRUE(drawn) << "the screen stayed black; the viewer " << viewer_->describeEnd();
        return Clock::now();
    }

    // Presses the quit key and times it to the process's end, with the floor of that end.
    Press timeQuit()
    {
        Press press;
        press.kib = anonymousResidentKiB(viewer_->pid());
        press.ms = timeKeyEffect(
            *x_, "Escape", [&] { return !viewer_->running(); }, lateEffectWait);
        press.floorMs = reapTimeMs(press.kib);
        return press;
    }

    double msSinceStart() const
    {
        return msBetween(started_, Clock::now());
    }

    std::unique_ptr<ChildProcess> viewer_;
    Clock::time_point started_;
    XWindowId window_ = 0;
};

// --- Keys at any moment of a load -------------------------------------------------------------

enum class KeyEffect {
    quits,             // the process ends, with status 0 and nothing printed
    leavesFullScreen,  // the window becomes two thirds of the screen, centred
};

struct KeyCase {
    const char* name;
    PictureKind picture;
    const char* keysym;
    KeyEffect effect;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& test)
{
    return os << test.name;
}

std::string describe(const std::vector<Press>& presses, double loadMs)
{
    std::ostringstream text;
    text << "the load took " << fixed(loadMs) << " ms from the start to the whole picture;";
    for (const Press& press : presses)
        text << "\n  pressed " << fixed(press.intoLoadMs) << " ms into it: " << describe(press);
    return text.str();
}

class KeyWhileLoadingTest : public LoadingViewerTest,
                            public ::testing::WithParamInterface<KeyCase> {
protected:
    // The first frame and the whole picture of an undisturbed load, from the process's start.
    void timeWholeLoad(const std::string& path, double* firstFrameMs, double* wholeMs)
    {
        ASSERT_NO_FATAL_FAILURE(startViewer(path));
        *firstFrameMs = msBetween(started_, waitForFirstFrame());
        const bool whole =
            waitUntil([&] { return showsWholePicture(x_->screenshot()); }, loadTimeout, 5ms);
        *wholeMs = msSinceStart();
        ASSERT_TRUE(whole) << "the picture never showed whole; the viewer "
                           << viewer_->describeEnd();
        endWithEscape(viewer_.get(), window_, quitTimeout);
    }

    // A run with the key pressed `momentMs` after the process's start, and never before its
    // first frame.
    Press pressAt(const std::string& path, double momentMs)
    {
        const KeyCase& test = GetParam();
        Press press;
        startViewer(path);
        if (HasFatalFailure())
            return press;
        waitForFirstFrame();
        std::this_thread::sleep_until(started_ +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double, std::milli>(momentMs)));
        const double intoLoadMs = msSinceStart();
        const XWindowId window = window_;
        if (test.effect == KeyEffect::quits) {
            press = timeQuit();
        } else {
            press.ms = timeKeyEffect(
                *x_, test.keysym, [&] { return x_->geometry(window) == twoThirds; },
                lateEffectWait);
        }
        press.intoLoadMs = intoLoadMs;
        const ChildResult result = endWithEscape(viewer_.get(), window_, quitTimeout);
        if (test.effect == KeyEffect::quits && !(result.exitedWith(0) && result.err.empty()))
            press.end = result.describe();
        return press;
    }
};

// The quit key and f pressed at moments spread over a long load, the first as soon as its first
// frame shows (when the texture is made, right after the file's header is read), the last as
// the picture shows whole: each takes effect within a frame or two, as the X server sees it (the
// process gone, the window at its new size). A viewer that makes its texture, uploads or reads
// its file's progress on the thread that takes input answers late while it does.
TEST_P(KeyWhileLoadingTest, TakesEffectPromptlyAtEveryMomentOfTheLoad)
{
    const std::string path = picture(GetParam().picture);
    ASSERT_FALSE(path.empty());
    double firstFrameMs = 0;
    double wholeMs = 0;
    ASSERT_NO_FATAL_FAILURE(timeWholeLoad(path, &firstFrameMs, &wholeMs));

    std::vector<Press> presses;
    for (int i = 0; i < pressMoments; ++i) {
        const double moment = firstFrameMs + (wholeMs - firstFrameMs) * i / (pressMoments - 1);
        presses.push_back(pressAt(path, moment));
        ASSERT_FALSE(HasFatalFailure()) << describe(presses, wholeMs);
    }
    const bool prompt = std::all_of(presses.begin(), presses.end(),
                                    [](const Press& press) { return press.prompt(); });
    const bool clean = std::all_of(presses.begin(), presses.end(),
                                   [](const Press& press) { return press.end.empty(); });
    EXPECT_TRUE(prompt) << "every press should take effect within " << keyEffectLimit.count()
                        << " ms (a quit, beyond the kernel's share); "
                        << describe(presses, wholeMs);
    EXPECT_TRUE(clean) << "every run should end with status 0 and nothing printed; "
                       << describe(presses, wholeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyWhileLoadingTest,
    ::testing::Values(KeyCase{"EscapeOnJpeg", PictureKind::jpeg, "Escape", KeyEffect::quits},
                      KeyCase{"EscapeOnPng", PictureKind::png, "Escape", KeyEffect::quits},
                      KeyCase{"FOnJpeg", PictureKind::jpeg, "f", KeyEffect::leavesFullScreen},
                      KeyCase{"FOnPng", PictureKind::png, "f", KeyEffect::leavesFullScreen}),
    caseName<KeyCase>);

// --- A file that stalls -----------------------------------------------------------------------

struct StallCase {
    const char* name;
    PictureKind picture;
};

std::ostream& operator<<(std::ostream& os, const StallCase& test)
{
    return os << test.name;
}

class StalledReadWhileLoadingTest : public LoadingViewerTest,
                                    public ::testing::WithParamInterface<StallCase> {};

// How long the file stops arriving: long enough for the checks below, each of which waits for a
// frame when it fails, and for Escape to come with over two seconds of it to go, far more than
// a quit may take.
constexpr std::chrono::milliseconds stall = 2 * frameWait + 3s;

// The file stops arriving four fifths of the way in, its reading thread held inside the C
// library with the stream's lock, as on a network mount that has stopped answering. The rows
// decoded before cover the view at rest, and the viewer goes on as before: they reach the
// screen, the view turns with the pointer, and Escape ends the run at once, with status 0 and
// nothing said of the file left unread. A viewer that asks the reader's stream how far it is
// waits on that lock for as long as the stall lasts.
TEST_P(StalledReadWhileLoadingTest, FramesKeepComingAndEscapeEndsTheRunAtOnce)
{
    const std::string path = picture(GetParam().picture);
    ASSERT_FALSE(path.empty());
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    const std::string mark = fixtures_.file("stalled");
    ASSERT_NO_FATAL_FAILURE(
        startViewer(path, {{"LD_PRELOAD", stalledReadShimPath},
                           {"CELORAMA_STALL_FILE", path},
                           {"CELORAMA_STALL_OFFSET", std::to_string(file.st_size / 5 * 4)},
                           {"CELORAMA_STALL_MS", std::to_string(stall.count())},
                           {"CELORAMA_STALL_MARK", mark}}));
    ASSERT_TRUE(waitUntil([&] { return ::access(mark.c_str(), F_OK) == 0; }, loadTimeout, 2ms))
        << "the read never reached four fifths of the file; the viewer " << viewer_->describeEnd();
    const Clock::time_point stalled = Clock::now();

    Screenshot shot;
    const bool shown = waitUntil(
        [&] {
            shot = x_->screenshot();
            return !shot.empty() && !isBlack(shot.at(screenSize.width / 2, screenSize.height / 2));
        },
        frameWait, 5ms);
    EXPECT_TRUE(shown) << "during the stall the view at rest stayed black, though the rows "
                          "decoded before it cover it";

    const std::vector<uint8_t> before = pictureRows(x_->screenshot());
    x_->movePointerBy(24, 0);
    const bool turned =
        waitUntil([&] { return pictureRows(x_->screenshot()) != before; }, frameWait, 5ms);
    EXPECT_TRUE(turned) << "during the stall the view did not turn with the pointer within "
                        << frameWait.count() << " ms: no frame came";

    const double intoStallMs = msBetween(stalled, Clock::now());
    ASSERT_LT(intoStallMs, static_cast<double>((stall - 2s).count()))
        << "the checks took so long that the stall was nearly over";
    const Press quit = timeQuit();
    const ChildResult& result = viewer_->finish(quitTimeout);
    EXPECT_TRUE(quit.prompt()) << "Escape pressed " << fixed(intoStallMs) << " ms into a stall of "
                               << stall.count() << " ms: " << describe(quit) << "; at most "
                               << keyEffectLimit.count() << " ms beyond the kernel's share";
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, StalledReadWhileLoadingTest,
                         ::testing::Values(StallCase{"Jpeg", PictureKind::jpeg},
                                           StallCase{"Png", PictureKind::png}),
                         caseName<StallCase>);

// --- The picture filling in -------------------------------------------------------------------

// What the screen showed of the picture as it grew: when, and how many pixels above the bar.
struct Growth {
    double ms;
    int covered;
};

std::string describe(const std::vector<Growth>& growth)
{
    std::ostringstream text;
    for (const Growth& step : growth)
        text << "\n  " << fixed(step.ms)
             << " ms: " << fixed(100.0 * step.covered / pictureRowPixels) << "% of the screen";
    return text.str();
}

// At most about a third of the picture in one step.
constexpr double largestStepShare = 0.36;
constexpr int fewestSteps = 4;

// JPEG rows arrive top first. Looking 45 degrees up with the widest field, 100 degrees high,
// the view spans the picture from its top row (straight up, at the top of the screen) to about
// half its height, so that most of what is decoded first shows: the picture grows down the
// screen as it is decoded, a progress frame's worth at a time, in at least four steps, none more
// than about a third of the screen. A viewer that shows nothing until it has made its texture
// shows the first quarter of the picture's rows at once, which fills over two fifths of this
// view.
TEST_F(LoadingViewerTest, JpegFillsInStepByStepAsItIsDecoded)
{
    const std::string path = picture(PictureKind::jpeg);
    ASSERT_FALSE(path.empty());
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    // Looking up 45 degrees at the start's field of view (0.75 degrees a pixel), then zooming
    // out to the widest: the pointer's motion is taken in first, before the wheel's.
    waitForFirstFrame();
    x_->movePointerBy(0, -60);
    x_->turnWheel(-6);

    std::vector<Growth> growth;
    Screenshot shot;
    const bool whole = waitUntil(
        [&] {
            shot = x_->screenshot();
            if (shot.empty())
                return false;
            const int covered = coveredPixels(shot);
            if (growth.empty() ? covered > 0 : covered != growth.back().covered)
                growth.push_back({msSinceStart(), covered});
            return showsWholePicture(shot);
        },
        loadTimeout, 5ms);
    ASSERT_TRUE(whole) << "the picture never showed whole; the viewer " << viewer_->describeEnd()
                       << describe(growth);
    endWithEscape(viewer_.get(), window_, quitTimeout);

    int steps = 0;
    int largest = 0;
    int last = 0;
    bool shrank = false;
    for (const Growth& step : growth) {
        shrank = shrank || step.covered < last;
        largest = std::max(largest, step.covered - last);
        steps += step.covered > last ? 1 : 0;
        last = step.covered;
    }
    EXPECT_GE(steps, fewestSteps) << "the picture grew in too few steps:" << describe(growth);
    EXPECT_LE(largest, largestStepShare * pictureRowPixels)
        << "one step showed " << fixed(100.0 * largest / pictureRowPixels)
        << "% of the screen at once:" << describe(growth);
    EXPECT_FALSE(shrank) << "the picture shown shrank as it loaded:" << describe(growth);
}

}  // namespace
}  // namespace celorama_test
