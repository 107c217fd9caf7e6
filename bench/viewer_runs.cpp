#include "viewer_runs.h"

#include "bare_exr.h"
#include "bare_heif.h"
#include "bare_jpeg.h"
#include "bare_png.h"
#include "bare_radiance.h"
#include "bare_webp.h"
#include "child_process.h"
#include "screen_watch.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace celorama_bench {
namespace {

using namespace std::chrono_literals;
using celorama_test::ChildOptions;
using celorama_test::ChildProcess;
using celorama_test::XClient;
using Clock = std::chrono::steady_clock;

constexpr celorama_test::ScreenSize screenSize{1920, 1080};
const std::string clearSwapTitle = "clear-swap";
const std::string viewerTitle = "celorama 0.6";
constexpr std::chrono::milliseconds firstFrameTimeout = 120s;
constexpr auto windowTimeout = 30s;
// The path of `input` alone in a folder of its own (made once beside it, holding a link to it):
// in the inputs' folder the viewer would load the next picture ahead once it has shown this
// one, and the runs measure one picture.
std::string aloneInAFolder(const Input& input)
{
    const size_t slash = input.path.rfind('/');
    const std::string folder =
        input.path.substr(0, slash + 1) + "alone-" + input.path.substr(slash + 1);
    const std::string path = folder + "/" + input.path.substr(slash + 1);
    char* target = ::realpath(input.path.c_str(), nullptr);
    if (!target)
        return input.path;
    // Made by an earlier run where they exist.
    const bool made = (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) &&
                      (::symlink(target, path.c_str()) == 0 || errno == EEXIST);
    std::free(target);
    return made ? path : input.path;
}

// After the last pointer motion, for the frames it caused to finish.
constexpr auto settleTime = 500ms;
// How long a quit key is held, as a quick tap, and how long its program may take to end.
constexpr auto keyHold = 50ms;
constexpr auto quitTimeout = 10s;
// The viewer counts as idle once it has drawn nothing for `quietTime`; the wait for that, and
// for the frame after a key, give up after these.
constexpr std::chrono::milliseconds quietTime = 200ms;
constexpr auto quietTimeout = 5s;
constexpr std::chrono::milliseconds keyFrameTimeout = 5s;
// How long the viewer may take after its first complete frame to draw the view once more,
// filtered anisotropically, once it has been still for a moment.
constexpr std::chrono::milliseconds stillFrameTimeout = 30s;
// The viewer's loads have all ended once it has spent less than `idleCpuMs` of processor time
// in `quietTime`: the picture ahead is decoded and uploaded with no frame to show for it.
constexpr double idleCpuMs = 2;
constexpr auto idleTimeout = 60s;
// Where f puts the viewer's window: two thirds of the screen, centred.
constexpr int windowed[] = {(screenSize.width - screenSize.width * 2 / 3) / 2,
                            (screenSize.height - screenSize.height * 2 / 3) / 2,
                            screenSize.width * 2 / 3, screenSize.height * 2 / 3};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// CPU time of every thread of the process (llvmpipe renders on threads of its own), to the
// nanosecond rather than /proc's clock ticks.
double processCpuMs(pid_t pid)
{
    clockid_t clock = 0;
    timespec time{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
        return -1;
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

long peakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmHWM:" && status >> value)
            return value;
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

bool showsColour(ScreenWatch& watch, const int expected[3])
{
    int rgb[3];
    if (!watch.centreColour(rgb))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (std::abs(rgb[c] - expected[c]) > 24)
            return false;
    }
    return true;
}

struct Activity {
    double cpuMs = -1;
    long frames = -1;
    double wallMs = -1;  // where timed: the period's length
};

int brightness(const int rgb[3])
{
    return rgb[0] + rgb[1] + rgb[2];
}

// The exposure keys' presses in one run, from each press to the next frame.
struct ExposureRun {
    std::vector<double> upMs;    // E
    std::vector<double> downMs;  // Shift+E
    int shown = 0;               // presses whose frame changed the centre's brightness as asked
    std::string failure;
};

// What a run of the viewer does once its picture is on the screen.
struct ViewSteps {
    // Waits for the viewer's own redraw of the still view, filtered anisotropically, which the
    // viewer built without mipmaps never draws.
    bool stillFrame = false;
    bool idle = false;
    bool motion = false;
    bool exposureKeys = false;
    // Times the load on the viewer's main thread, through the library preloaded for it.
    bool mainThread = false;
    // Turns the view back and forth once it is still.
    bool turning = false;
    // The largest texture side OpenGL reports to the viewer, through the library preloaded for
    // it; 0 leaves OpenGL's own.
    int textureLimit = 0;
};

// One run of the viewer until its picture is on the screen, and what followed it.
struct ViewRun {
    double anyFirstFrameMs = -1;
    double firstFrameMs = -1;
    double stillFrameMs = -1;  // from the first complete frame to the still view's redraw
    double firstFramePeakMiB = -1;
    double peakMiB = -1;           // after that redraw, where it was waited for
    double longestStretchMs = -1;  // on the main thread, up to the first complete frame
    double longestFrameMs = -1;
    Activity idle;
    Activity moving;
    Activity turning;
    ExposureRun exposure;
};

// One run of the clear-and-swap program.
struct ClearSwapRun {
    double firstFrameMs = -1;
    Activity idle;
    Activity moving;
    double quitMs = -1;
    int maxTextureSide = -1;
};

// One run stepping through a folder.
struct StepRun {
    double aheadMs = -1;
    double coldMs = -1;
    double peakMiB = -1;
};

// One key pressed while the picture loads: the quit key, or f.
struct KeyRun {
    double pressedMs = -1;  // from the process's start
    double ms = -1;         // to the process's end, or to the window's new geometry
    bool clean = false;     // status 0 and nothing on standard error
    std::string how;        // how the process ended, where it was not clean
    double floorMs = -1;    // a quit's: ending a process holding the viewer's memory
};

// The longest of a kind in the main thread's log (see main_thread_watch.cpp) among those ended
// by `until`: the last such line, as each line is a new longest; -1 when there is none.
double longestLogged(const std::string& path, const std::string& kind, Clock::time_point until)
{
    // The watch reads CLOCK_MONOTONIC, which is the steady clock's.
    const long long untilNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    std::ifstream log(path);
    std::string seenKind;
    long long end = 0;
    double ms = 0;
    double longest = -1;
    while (log >> seenKind >> end >> ms) {
        if (seenKind == kind && end <= untilNs)
            longest = ms;
    }
    return longest;
}

// Alternating small moves, as a hand holding the mouse nearly still; each reaches the program
// as pointer motion, whatever it drew before.
void movePointerFor(XClient& client, std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    int step = 4;
    while (Clock::now() < end) {
        client.movePointerBy(step, 0);
        step = -step;
        std::this_thread::sleep_for(2ms);
    }
}

// Sweeps of the pointer each way, 1200 pixels (over half a turn at the start's field of view on
// this screen), so that every frame shows the view somewhere new and the sweeps cross the
// picture's tiles.
void turnPointerFor(XClient& client, std::chrono::milliseconds duration)
{
    constexpr int stepsEachWay = 150;
    const auto end = Clock::now() + duration;
    int step = 8;
    for (int i = 0; Clock::now() < end; ++i) {
        if (i % stepsEachWay == 0 && i > 0)
            step = -step;
        client.movePointerBy(step, 0);
        std::this_thread::sleep_for(2ms);
    }
}

class Bench {
public:
    explicit Bench(const ViewerRunOptions& options) : options_(options) {}

    bool start(std::string* error)
    {
        client_ =
            celorama_test::startPrivateDisplay(&server_, options_.xvfb, screenSize, 10s, error);
        watch_ = client_ ? ScreenWatch::connect(server_.display(), error) : nullptr;
        env_ = celorama_test::withoutVariable(
            celorama_test::withVariable(celorama_test::currentEnvironment(), "DISPLAY",
                                        server_.display()),
            "WAYLAND_DISPLAY");
        return watch_ != nullptr;
    }

    // One run of `program`, a build of the viewer, on `input`, then `steps`; false, with
    // `failure` set, when it showed nothing, or not the redraw of the still view that was
    // waited for.
    bool view(const std::string& program, const Input& input, const ViewSteps& steps, ViewRun* run,
              std::string* failure)
    {
        waitForPictureGone(input);
        client_->setFocusNone();
        watch_->forgetWindows();

        ChildProcess viewer;
        ChildOptions childOptions;
        childOptions.args = {aloneInAFolder(input)};
        childOptions.env = env_;
        const celorama_test::TempDir logDir;
        const std::string log = logDir.file("main-thread.log");
        std::string preload;
        if (steps.mainThread) {
            preload = options_.mainThreadWatch;
            childOptions.env =
                celorama_test::withVariable(childOptions.env, "CELORAMA_MAIN_THREAD_LOG", log);
        }
        if (steps.textureLimit > 0) {
            preload += (preload.empty() ? "" : ":") + options_.textureLimitShim;
            childOptions.env = celorama_test::withVariable(
                childOptions.env, "CELORAMA_MAX_TEXTURE_SIZE", std::to_string(steps.textureLimit));
        }
        if (!preload.empty())
            childOptions.env = celorama_test::withVariable(childOptions.env, "LD_PRELOAD", preload);
        const Clock::time_point started = Clock::now();
        if (!viewer.start(program, childOptions, failure))
            return false;
        const pid_t pid = viewer.pid();
        Clock::time_point firstDrawn{};
        if (!watch_->waitForPicture(
                input.colourAhead, firstFrameTimeout, [&] { return viewer.running(); },
                &firstDrawn)) {
            *failure = "no picture on the screen; the viewer " +
                       (viewer.running() ? std::string("is still running")
                                         : viewer.finish(0ms).describe());
            return false;
        }
        const Clock::time_point complete = Clock::now();
        run->firstFrameMs = msSince(started);
        if (steps.mainThread) {
            run->longestStretchMs = longestLogged(log, "stretch", complete);
            run->longestFrameMs = longestLogged(log, "frame", complete);
        }
        run->anyFirstFrameMs =
            std::chrono::duration<double, std::milli>(firstDrawn - started).count();
        run->firstFramePeakMiB = static_cast<double>(peakResidentKiB(pid)) / 1024.0;
        // The viewer's next frame, of its own accord, draws the still view anisotropically: it
        // must not count as idle or as one of the pointer's, nor as one that follows an
        // exposure key.
        if (steps.stillFrame) {
            Clock::time_point redrawn{};
            if (!watch_->waitForFrame(stillFrameTimeout, &redrawn)) {
                *failure = "no redraw of the still view followed the picture";
                return false;
            }
            run->stillFrameMs =
                std::chrono::duration<double, std::milli>(redrawn - complete).count();
        }
        // VmHWM is kept from counters that lag by a few pages, so it is read as never falling.
        run->peakMiB =
            std::max(run->firstFramePeakMiB, static_cast<double>(peakResidentKiB(pid)) / 1024.0);
        if (steps.idle || steps.motion || steps.turning)
            waitForQuiet();
        if (steps.idle)
            run->idle = idleFor(pid);
        if (steps.motion)
            run->moving = underMotion(pid);
        if (steps.turning)
            run->turning = turningFor(pid);
        if (steps.exposureKeys)
            timeExposureKeys(&run->exposure);
        return true;
    }

    // Starts the viewer on `input` and returns `quitAfter` after its window took the focus, or
    // halfway through `loadMs` (a load of the same picture) if that comes first, with the picture
    // still loading; `pressedMs` receives when, from the process's start. False, with `failure`
    // set, when the run could not be made so.
    bool startIntoLoad(ChildProcess& viewer, const Input& input, double loadMs, double* pressedMs,
                       std::string* failure)
    {
        waitForPictureGone(input);
        client_->setFocusNone();
        watch_->forgetWindows();
        ChildOptions childOptions;
        childOptions.args = {aloneInAFolder(input)};
        childOptions.env = env_;
        const Clock::time_point started = Clock::now();
        if (!viewer.start(options_.viewer, childOptions, failure))
            return false;
        const celorama_test::XWindowId window =
            client_->waitForViewableWindow(viewerTitle, windowTimeout);
        if (!window || !client_->waitForFocus(window, windowTimeout)) {
            *failure = "the viewer's window never appeared or got the focus";
            return false;
        }
        Clock::time_point press = Clock::now() + options_.quitAfter;
        // On a fast machine the picture loads within that: the key comes halfway through instead.
        if (loadMs > 0)
            press = std::min(press,
                             started + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double, std::milli>(loadMs / 2)));
        std::this_thread::sleep_until(press);
        *pressedMs = msSince(started);
        // A progress frame on the screen: the picture has not been shown yet.
        if (!viewer.running() || !watch_->showsProgressBar()) {
            *failure = "the picture had loaded, or the viewer ended, before the key";
            return false;
        }
        return true;
    }

    // The quit key pressed into the load, timed to the process's end.
    bool quitWhileLoading(const Input& input, double loadMs, KeyRun* run, std::string* failure)
    {
        ChildProcess viewer;
        if (!startIntoLoad(viewer, input, loadMs, &run->pressedMs, failure))
            return false;
        const long kib = celorama_test::anonymousResidentKiB(viewer.pid());
        run->ms = timeEscape(viewer);
        const celorama_test::ChildResult& result = viewer.finish(0ms);
        run->clean = result.exitedWith(0) && result.err.empty();
        if (!run->clean)
            run->how = result.describe();
        run->floorMs = celorama_test::reapTimeMs(kib);
        return run->ms >= 0;
    }

    // f pressed into the load, timed to the window's new geometry; the run then quits.
    bool switchWhileLoading(const Input& input, double loadMs, KeyRun* run, std::string* failure)
    {
        ChildProcess viewer;
        if (!startIntoLoad(viewer, input, loadMs, &run->pressedMs, failure))
            return false;
        const Clock::time_point pressed = Clock::now();
        client_->keyDown("f");
        Clock::time_point switched{};
        const bool seen = watch_->waitForWindowGeometry(windowed[0], windowed[1], windowed[2],
                                                        windowed[3], keyFrameTimeout, &switched);
        std::this_thread::sleep_until(pressed + keyHold);
        client_->keyUp("f");
        run->ms = seen ? std::chrono::duration<double, std::milli>(switched - pressed).count() : -1;
        timeEscape(viewer);
        viewer.finish(quitTimeout);
        if (!seen)
            *failure = "the window never became two thirds of the screen";
        return seen;
    }

    // The clear-and-swap program: its first frame, then idle and under the same pointer motion
    // where `idleAndMotion`, then ended with Escape.
    bool clearSwap(bool idleAndMotion, ClearSwapRun* run, std::string* failure)
    {
        client_->setFocusNone();
        watch_->forgetWindows();
        ChildProcess program;
        ChildOptions childOptions;
        childOptions.env = env_;
        const Clock::time_point started = Clock::now();
        if (!program.start(options_.clearSwap, childOptions, failure))
            return false;
        Clock::time_point drawn{};
        if (!watch_->waitForFirstFrame(
                firstFrameTimeout, [&] { return program.running(); }, &drawn)) {
            *failure = "the clear-and-swap program drew nothing";
            return false;
        }
        run->firstFrameMs = std::chrono::duration<double, std::milli>(drawn - started).count();
        const celorama_test::XWindowId window =
            client_->waitForViewableWindow(clearSwapTitle, windowTimeout);
        if (!window || !client_->waitForFocus(window, windowTimeout) ||
            !watch_->watchFrames(window)) {
            *failure = "the clear-and-swap window never appeared or got the focus";
            return false;
        }
        if (idleAndMotion) {
            run->idle = idleFor(program.pid());
            run->moving = underMotion(program.pid());
        }
        run->quitMs = timeEscape(program);
        // It prints its frames, then OpenGL's largest texture side.
        std::istringstream printed(program.finish(quitTimeout).out);
        long frames = 0;
        if (!(printed >> frames >> run->maxTextureSide))
            run->maxTextureSide = -1;
        return true;
    }

    // The viewer started on the folder's first picture steps, once it and the picture ahead of
    // it have loaded, to the second (loaded ahead) and back to the first (not); false, with
    // `failure` set, when a step never showed its picture complete.
    bool stepThrough(const std::vector<Input>& folder, StepRun* run, std::string* failure)
    {
        waitForPictureGone(folder[0]);
        client_->setFocusNone();
        watch_->forgetWindows();
        ChildProcess viewer;
        ChildOptions childOptions;
        childOptions.args = {folder[0].path};
        childOptions.env = env_;
        if (!viewer.start(options_.viewer, childOptions, failure))
            return false;
        Clock::time_point drawn{};
        if (!watch_->waitForPicture(
                folder[0].colourAhead, firstFrameTimeout, [&] { return viewer.running(); },
                &drawn)) {
            *failure = "the first picture never showed complete";
            return false;
        }
        const celorama_test::XWindowId window =
            client_->waitForViewableWindow(viewerTitle, windowTimeout);
        if (!window || !client_->waitForFocus(window, windowTimeout) ||
            !watch_->watchFrames(window)) {
            *failure = "the viewer's window never appeared or got the focus";
            return false;
        }
        const bool stepped =
            waitForIdle(viewer.pid()) && (run->aheadMs = timeStep("Next", folder[1])) >= 0 &&
            waitForIdle(viewer.pid()) && (run->coldMs = timeStep("Prior", folder[0])) >= 0 &&
            waitForIdle(viewer.pid());
        run->peakMiB = static_cast<double>(peakResidentKiB(viewer.pid())) / 1024.0;
        timeEscape(viewer);
        viewer.finish(quitTimeout);
        if (!stepped)
            *failure = "a step never showed its picture complete, or the viewer never settled";
        return stepped;
    }

private:
    // Waits for the viewer to spend next to no processor time; false when it keeps busy.
    bool waitForIdle(pid_t pid)
    {
        const auto deadline = Clock::now() + idleTimeout;
        for (double before = processCpuMs(pid); Clock::now() < deadline;) {
            std::this_thread::sleep_for(quietTime);
            const double now = processCpuMs(pid);
            if (now >= 0 && now - before < idleCpuMs)
                return true;
            before = now;
        }
        return false;
    }

    // Presses `key`, releases it a moment later as a hand would, and times from the press to
    // the first frame that shows `to` complete: its colour at the centre, no progress bar; -1
    // when none comes.
    double timeStep(const std::string& key, const Input& to)
    {
        watch_->frames();
        const Clock::time_point pressed = Clock::now();
        client_->keyDown(key);
        bool released = false;
        double ms = -1;
        while (ms < 0 && Clock::now() - pressed < firstFrameTimeout) {
            Clock::time_point drawn{};
            if (watch_->waitForFrame(10ms, &drawn) && showsColour(*watch_, to.colourAhead) &&
                !watch_->showsProgressBar())
                ms = std::chrono::duration<double, std::milli>(drawn - pressed).count();
            if (!released && Clock::now() - pressed >= keyHold) {
                client_->keyUp(key);
                released = true;
            }
        }
        if (!released) {
            std::this_thread::sleep_until(pressed + keyHold);
            client_->keyUp(key);
        }
        return ms;
    }

    // The previous run showed the same scene: waits until its window has gone from the screen,
    // so that this run's picture cannot be mistaken for it.
    void waitForPictureGone(const Input& input)
    {
        const auto clearDeadline = Clock::now() + 10s;
        while (showsColour(*watch_, input.colourAhead) && Clock::now() < clearDeadline)
            std::this_thread::sleep_for(5ms);
    }

    // Presses Escape, releases it a moment later as a hand would, and times from the press to
    // the program's end, looking every millisecond; -1 when it goes on running.
    double timeEscape(ChildProcess& program)
    {
        const Clock::time_point pressed = Clock::now();
        client_->keyDown("Escape");
        bool released = false;
        double ms = -1;
        while (Clock::now() - pressed < quitTimeout) {
            if (!program.running()) {
                ms = msSince(pressed);
                break;
            }
            if (!released && Clock::now() - pressed >= keyHold) {
                client_->keyUp("Escape");
                released = true;
            }
            std::this_thread::sleep_for(1ms);
        }
        // Never left held, for the programs that follow.
        if (!released)
            client_->keyUp("Escape");
        return ms;
    }

    // E and Shift+E by turns, each pressed once the viewer has gone idle, timed from the press
    // to the next frame; that frame should show the centre brighter after E, darker after
    // Shift+E.
    void timeExposureKeys(ExposureRun* run)
    {
        const celorama_test::XWindowId window =
            client_->waitForViewableWindow(viewerTitle, windowTimeout);
        if (!window || !client_->waitForFocus(window, windowTimeout)) {
            run->failure = "the viewer's window never appeared or got the focus";
            return;
        }
        for (int i = 0; i < 2 * options_.exposurePresses; ++i) {
            const bool up = i % 2 == 0;
            // Shift's own press draws a frame too, let by before E is pressed.
            if (!up)
                client_->keyDown("Shift_L");
            waitForQuiet();
            int before[3] = {0, 0, 0};
            int after[3] = {0, 0, 0};
            watch_->centreColour(before);
            const double ms = timeKeyToFrame("e");
            const bool seen = ms >= 0 && watch_->centreColour(after);
            if (!up)
                client_->keyUp("Shift_L");
            if (!seen) {
                run->failure = "no frame followed the exposure key";
                break;
            }
            (up ? run->upMs : run->downMs).push_back(ms);
            const int change = brightness(after) - brightness(before);
            run->shown += (up ? change > 0 : change < 0) ? 1 : 0;
        }
        waitForQuiet();
    }

    // Lets the frames of what came before pass, so that the next frame is the next key's.
    void waitForQuiet()
    {
        const auto deadline = Clock::now() + quietTimeout;
        Clock::time_point drawn{};
        while (watch_->waitForFrame(quietTime, &drawn) && Clock::now() < deadline) {
        }
    }

    // Presses `key`, releases it a moment later as a hand would, and times from the press to the
    // next frame; -1 when none comes.
    double timeKeyToFrame(const std::string& key)
    {
        // Frames already reported are taken in, so that only one drawn after the press counts.
        watch_->frames();
        const Clock::time_point pressed = Clock::now();
        client_->keyDown(key);
        Clock::time_point drawn{};
        const bool seen = watch_->waitForFrame(keyFrameTimeout, &drawn);
        std::this_thread::sleep_until(pressed + keyHold);
        client_->keyUp(key);
        return seen ? std::chrono::duration<double, std::milli>(drawn - pressed).count() : -1;
    }

    Activity idleFor(pid_t pid)
    {
        const long framesBefore = watch_->frames();
        const double before = processCpuMs(pid);
        std::this_thread::sleep_for(std::chrono::seconds(options_.idleSeconds));
        return {processCpuMs(pid) - before, watch_->frames() - framesBefore};
    }

    Activity underMotion(pid_t pid)
    {
        const long framesBefore = watch_->frames();
        const double before = processCpuMs(pid);
        movePointerFor(*client_, std::chrono::seconds(options_.motionSeconds));
        std::this_thread::sleep_for(settleTime);
        return {processCpuMs(pid) - before, watch_->frames() - framesBefore};
    }

    // Frames and CPU time within the turn alone: the still view's redraw that follows it is not
    // one of its frames.
    Activity turningFor(pid_t pid)
    {
        const long framesBefore = watch_->frames();
        const double before = processCpuMs(pid);
        const Clock::time_point started = Clock::now();
        turnPointerFor(*client_, std::chrono::seconds(options_.turnSeconds));
        const double cpuMs = processCpuMs(pid) - before;
        const double wallMs = msSince(started);
        return {cpuMs, watch_->frames() - framesBefore, wallMs};
    }

    const ViewerRunOptions& options_;
    celorama_test::XvfbServer server_;
    std::unique_ptr<XClient> client_;
    std::unique_ptr<ScreenWatch> watch_;
    celorama_test::Environment env_;
};

struct Samples {
    std::vector<double> firstFrame, anyFirstFrame, bare, peak, idleCpu, idleFrames, motionCpu,
        motionFrames;
    std::string failure;
    std::vector<double> withoutProgress;
    std::string withoutProgressFailure;
    std::vector<double> stillFrame, withoutMipmapsCpu, withoutMipmapsFrames;
    std::string withoutMipmapsFailure;
    std::vector<double> quit, quitPressed, quitFloor;
    int quitsClean = 0;
    std::string quitFailure;
    std::vector<double> switched;
    std::string switchFailure;
    std::vector<double> longestStretch, longestFrame;
    std::vector<double> exposureUp, exposureDown;
    int exposureShown = 0;
    std::string exposureFailure;
    std::vector<double> oneTextureMs, oneTextureCpu, oneTextureFrames, tiledMs, tiledCpu,
        tiledFrames;
    std::string turningFailure;
};

// The bare library's decode of the file, which is not a TGA, wall clock.
double timeBareDecode(const Input& input)
{
    const Clock::time_point start = Clock::now();
    const size_t bytes = input.isPng()    ? decodePngBare(input.path)
                         : input.isJpeg() ? decodeJpegBare(input.path)
                         : input.isExr()  ? decodeExrBare(input.path)
                         : input.isWebP() ? decodeWebPBare(input.path)
                         : input.isHeif() ? decodeHeifBare(input.path)
                                          : decodeRadianceBare(input.path);
    return bytes > 0 ? msSince(start) : -1;
}

double cpuPerFrame(const Activity& activity)
{
    return activity.cpuMs / static_cast<double>(std::max(1L, activity.frames));
}

double wallPerFrame(const Activity& activity)
{
    return activity.wallMs / static_cast<double>(std::max(1L, activity.frames));
}

bool listed(const std::vector<const Input*>& list, const Input& input)
{
    return std::find(list.begin(), list.end(), &input) != list.end();
}

}  // namespace

ViewerResults runViewer(const std::vector<Input>& inputs, const ViewerRunOptions& options)
{
    ViewerResults results;
    Bench bench(options);
    if (!bench.start(&results.failure))
        return results;

    std::map<std::string, Samples> samples;
    std::vector<double> aheadSteps, coldSteps, coldBare, steppingPeaks;
    std::vector<double> clearFirst, clearIdle, clearCpu, clearFrames, clearQuit;
    int maxTextureSide = -1;
    const int rounds = std::max(options.rounds, options.hugeRounds);
    for (int round = 0; round < rounds; ++round) {
        std::cerr << "viewer round " << round + 1 << " of " << rounds << "\n";
        if (round < options.rounds) {
            ClearSwapRun run;
            std::string failure;
            if (bench.clearSwap(!options.idleAndMotion.empty(), &run, &failure)) {
                clearFirst.push_back(run.firstFrameMs);
                clearQuit.push_back(run.quitMs);
                maxTextureSide = std::max(maxTextureSide, run.maxTextureSide);
                if (!options.idleAndMotion.empty()) {
                    clearIdle.push_back(run.idle.cpuMs);
                    clearCpu.push_back(cpuPerFrame(run.moving));
                    clearFrames.push_back(static_cast<double>(run.moving.frames));
                }
                std::cerr << "  clear-swap: first frame " << run.firstFrameMs << " ms, quit "
                          << run.quitMs << " ms\n";
            } else {
                results.failure = failure;
            }
        }
        for (const Input& input : inputs) {
            if (round >= (input.huge() ? options.hugeRounds : options.rounds))
                continue;
            Samples& s = samples[input.path];
            auto withoutProgress = [&] {
                ViewRun run;
                std::string failure;
                if (!bench.view(options.viewerWithoutProgress, input, ViewSteps{}, &run,
                                &failure)) {
                    s.withoutProgressFailure = failure;
                    std::cerr << input.label() << " without progress frames: " << failure << "\n";
                    return;
                }
                s.withoutProgress.push_back(run.firstFrameMs);
                std::cerr << "  " << input.label() << " without progress frames: first frame "
                          << run.firstFrameMs << " ms\n";
            };
            // Under the same motion as the viewer's run, straight after its first frame: this
            // build draws nothing of its own accord after it.
            auto withoutMipmaps = [&] {
                ViewRun run;
                std::string failure;
                ViewSteps steps;
                steps.motion = true;
                if (!bench.view(options.viewerWithoutMipmaps, input, steps, &run, &failure)) {
                    s.withoutMipmapsFailure = failure;
                    std::cerr << input.label() << " without mipmaps: " << failure << "\n";
                    return;
                }
                s.withoutMipmapsCpu.push_back(cpuPerFrame(run.moving));
                s.withoutMipmapsFrames.push_back(static_cast<double>(run.moving.frames));
                std::cerr << "  " << input.label()
                          << " without mipmaps: " << cpuPerFrame(run.moving)
                          << " ms CPU a frame over " << run.moving.frames
                          << " frames under motion\n";
            };
            // By turns before and after, so that drift between the runs falls on all alike.
            const bool weighed = listed(options.withoutProgress, input);
            const bool unfiltered = listed(options.withoutMipmaps, input);
            if (weighed && round % 2 == 1)
                withoutProgress();
            if (unfiltered && round % 2 == 1)
                withoutMipmaps();

            ViewRun run;
            std::string failure;
            const bool extra = listed(options.idleAndMotion, input);
            const bool exposure = listed(options.exposureKeys, input);
            const bool watched = listed(options.mainThreadWatched, input);
            ViewSteps steps;
            steps.mainThread = watched;
            steps.stillFrame = true;
            steps.idle = extra;
            steps.motion = extra;
            steps.exposureKeys = exposure;
            if (bench.view(options.viewer, input, steps, &run, &failure)) {
                s.firstFrame.push_back(run.firstFrameMs);
                s.anyFirstFrame.push_back(run.anyFirstFrameMs);
                s.stillFrame.push_back(run.stillFrameMs);
                s.peak.push_back(run.peakMiB);
                if (watched) {
                    s.longestStretch.push_back(run.longestStretchMs);
                    s.longestFrame.push_back(run.longestFrameMs);
                }
                if (extra) {
                    s.idleCpu.push_back(run.idle.cpuMs);
                    s.idleFrames.push_back(static_cast<double>(run.idle.frames));
                    s.motionCpu.push_back(cpuPerFrame(run.moving));
                    s.motionFrames.push_back(static_cast<double>(run.moving.frames));
                }
                if (!input.isTga())
                    s.bare.push_back(timeBareDecode(input));
                const ExposureRun& keys = run.exposure;
                s.exposureUp.insert(s.exposureUp.end(), keys.upMs.begin(), keys.upMs.end());
                s.exposureDown.insert(s.exposureDown.end(), keys.downMs.begin(), keys.downMs.end());
                s.exposureShown += keys.shown;
                if (!keys.failure.empty())
                    s.exposureFailure = keys.failure;
                std::cerr << "  " << input.label() << ": first frame " << run.anyFirstFrameMs
                          << " ms, picture " << run.firstFrameMs << " ms, still view redrawn "
                          << run.stillFrameMs << " ms later, peak " << run.firstFramePeakMiB
                          << " MiB at the picture, " << run.peakMiB << " MiB with the levels";
                if (watched)
                    std::cerr << ", main thread at most " << run.longestStretchMs
                              << " ms between looks at input, frames at most " << run.longestFrameMs
                              << " ms";
                if (extra)
                    std::cerr << ", idle " << run.idle.cpuMs << " ms CPU " << run.idle.frames
                              << " frames, motion " << cpuPerFrame(run.moving)
                              << " ms CPU a frame over " << run.moving.frames << " frames";
                if (exposure)
                    std::cerr << ", exposure keys to frame " << median(keys.upMs) << " ms up, "
                              << median(keys.downMs) << " ms down"
                              << (keys.failure.empty() ? "" : ", " + keys.failure);
                std::cerr << "\n";
            } else {
                s.failure = failure;
                std::cerr << input.label() << ": " << failure << "\n";
            }

            if (weighed && round % 2 == 0)
                withoutProgress();
            if (unfiltered && round % 2 == 0)
                withoutMipmaps();
            // One texture and tiles by turns, first one then the other, as above.
            auto turning = [&](int limit) {
                ViewRun turned;
                std::string why;
                ViewSteps turnSteps;
                turnSteps.stillFrame = true;
                turnSteps.turning = true;
                turnSteps.textureLimit = limit;
                const std::string how =
                    limit > 0 ? "tiles of " + std::to_string(limit) : std::string("one texture");
                if (!bench.view(options.viewer, input, turnSteps, &turned, &why)) {
                    s.turningFailure = how + ": " + why;
                    std::cerr << input.label() << " turning, " << how << ": " << why << "\n";
                    return;
                }
                const Activity& a = turned.turning;
                (limit > 0 ? s.tiledMs : s.oneTextureMs).push_back(wallPerFrame(a));
                (limit > 0 ? s.tiledCpu : s.oneTextureCpu).push_back(cpuPerFrame(a));
                (limit > 0 ? s.tiledFrames : s.oneTextureFrames)
                    .push_back(static_cast<double>(a.frames));
                std::cerr << "  " << input.label() << " turning, " << how << ": " << a.frames
                          << " frames in " << a.wallMs << " ms, " << wallPerFrame(a)
                          << " ms a frame, " << cpuPerFrame(a) << " ms CPU a frame\n";
            };
            if (listed(options.tiledTurning, input)) {
                turning(round % 2 ? options.tiledLimit : 0);
                turning(round % 2 ? 0 : options.tiledLimit);
            }
            if (listed(options.quitWhileLoading, input)) {
                KeyRun quit;
                const double loadMs = s.firstFrame.empty() ? -1 : s.firstFrame.back();
                if (bench.quitWhileLoading(input, loadMs, &quit, &failure)) {
                    s.quit.push_back(quit.ms);
                    s.quitPressed.push_back(quit.pressedMs);
                    s.quitFloor.push_back(quit.floorMs);
                    s.quitsClean += quit.clean ? 1 : 0;
                    if (!quit.clean)
                        s.quitFailure = quit.how;
                    std::cerr << "  " << input.label() << ": quit pressed " << quit.pressedMs
                              << " ms after the start, exit " << quit.ms
                              << " ms later (a process of its memory takes " << quit.floorMs
                              << " ms)" << (quit.clean ? "" : ", " + quit.how) << "\n";
                } else {
                    s.quitFailure = failure;
                    std::cerr << input.label() << " quit while loading: " << failure << "\n";
                }
                KeyRun switched;
                if (bench.switchWhileLoading(input, loadMs, &switched, &failure)) {
                    s.switched.push_back(switched.ms);
                    std::cerr << "  " << input.label() << ": f pressed " << switched.pressedMs
                              << " ms after the start, window " << switched.ms << " ms later\n";
                } else {
                    s.switchFailure = failure;
                    std::cerr << input.label() << " f while loading: " << failure << "\n";
                }
            }
        }
        if (round < options.rounds && !options.steppingFolder.empty()) {
            StepRun run;
            std::string failure;
            if (!bench.stepThrough(options.steppingFolder, &run, &failure)) {
                results.stepping.failure = failure;
                std::cerr << "stepping: " << failure << "\n";
            } else {
                aheadSteps.push_back(run.aheadMs);
                coldSteps.push_back(run.coldMs);
                steppingPeaks.push_back(run.peakMiB);
                coldBare.push_back(timeBareDecode(options.steppingFolder[0]));
                std::cerr << "  stepping: to the picture ahead " << run.aheadMs << " ms, back "
                          << run.coldMs << " ms (bare decode " << coldBare.back() << " ms), peak "
                          << run.peakMiB << " MiB\n";
            }
        }
    }

    results.stepping.runs = static_cast<int>(aheadSteps.size());
    results.stepping.aheadStepMs = median(aheadSteps);
    results.stepping.coldStepMs = median(coldSteps);
    results.stepping.coldBareDecodeMs = median(coldBare);
    results.stepping.peakRssMiB = median(steppingPeaks);

    for (const auto& [path, s] : samples) {
        ViewerFigures& f = results.byPath[path];
        f.runs = static_cast<int>(s.firstFrame.size());
        f.firstFrameMs = median(s.firstFrame);
        f.anyFirstFrameMs = median(s.anyFirstFrame);
        f.bareDecodeMs = median(s.bare);
        f.peakRssMiB = median(s.peak);
        f.stillFrameMs = median(s.stillFrame);
        f.idleCpuMs = median(s.idleCpu);
        f.idleFrames = median(s.idleFrames);
        f.motionCpuMsPerFrame = median(s.motionCpu);
        f.motionFrames = median(s.motionFrames);
        f.longestStretchMs = median(s.longestStretch);
        f.longestFrameMs = median(s.longestFrame);
        f.failure = s.failure;
        f.withoutProgressRuns = static_cast<int>(s.withoutProgress.size());
        f.withoutProgressFirstFrameMs = median(s.withoutProgress);
        f.withoutProgressFailure = s.withoutProgressFailure;
        f.withoutMipmapsRuns = static_cast<int>(s.withoutMipmapsCpu.size());
        f.withoutMipmapsCpuMsPerFrame = median(s.withoutMipmapsCpu);
        f.withoutMipmapsFrames = median(s.withoutMipmapsFrames);
        f.withoutMipmapsFailure = s.withoutMipmapsFailure;
        f.quitRuns = static_cast<int>(s.quit.size());
        f.quitMs = median(s.quit);
        f.quitPressedMs = median(s.quitPressed);
        f.quitsClean = s.quitsClean;
        f.quitFloorMs = median(s.quitFloor);
        f.quitFailure = s.quitFailure;
        f.switchRuns = static_cast<int>(s.switched.size());
        f.switchMs = median(s.switched);
        f.switchFailure = s.switchFailure;
        f.exposureUpPresses = static_cast<int>(s.exposureUp.size());
        f.exposureDownPresses = static_cast<int>(s.exposureDown.size());
        f.exposureUpMs = median(s.exposureUp);
        f.exposureDownMs = median(s.exposureDown);
        f.exposureShown = s.exposureShown;
        f.exposureFailure = s.exposureFailure;
        f.turningRuns = static_cast<int>(std::min(s.oneTextureMs.size(), s.tiledMs.size()));
        f.oneTextureMsPerFrame = median(s.oneTextureMs);
        f.oneTextureCpuMsPerFrame = median(s.oneTextureCpu);
        f.oneTextureFrames = median(s.oneTextureFrames);
        f.tiledMsPerFrame = median(s.tiledMs);
        f.tiledCpuMsPerFrame = median(s.tiledCpu);
        f.tiledFrames = median(s.tiledFrames);
        f.turningFailure = s.turningFailure;
    }
    results.clearSwapRuns = static_cast<int>(clearFirst.size());
    results.clearSwapFirstFrameMs = median(clearFirst);
    results.clearSwapIdleCpuMs = median(clearIdle);
    results.clearSwapCpuMsPerFrame = median(clearCpu);
    results.clearSwapFrames = median(clearFrames);
    results.clearSwapQuitMs = median(clearQuit);
    results.maxTextureSide = maxTextureSide;
    return results;
}

}  // namespace celorama_bench
