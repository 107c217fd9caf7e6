#include "viewer_runs.h"

#include "bare_jpeg.h"
#include "bare_png.h"
#include "child_process.h"
#include "screen_watch.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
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
constexpr std::chrono::milliseconds firstFrameTimeout = 120s;
constexpr auto windowTimeout = 30s;
// After the last pointer motion, for the frames it caused to finish.
constexpr auto settleTime = 500ms;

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
};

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

class Bench {
public:
    explicit Bench(const ViewerRunOptions& options) : options_(options) {}

    bool start(std::string* error)
    {
        if (!server_.start(options_.xvfb, screenSize, 10s, error))
            return false;
        client_ = XClient::connect(server_.display(), error);
        watch_ = client_ ? ScreenWatch::connect(server_.display(), error) : nullptr;
        env_ = celorama_test::withoutVariable(
            celorama_test::withVariable(celorama_test::currentEnvironment(), "DISPLAY",
                                        server_.display()),
            "WAYLAND_DISPLAY");
        return watch_ != nullptr;
    }

    // One run of the viewer on `input`; false, with `failure` set, when it showed nothing.
    bool view(const Input& input, bool idleAndMotion, std::vector<double>* firstFrame,
              std::vector<double>* peakMiB, std::vector<double>* idleCpu,
              std::vector<double>* idleFrames, std::vector<double>* motionCpu,
              std::vector<double>* motionFrames, std::string* failure)
    {
        // The previous run showed the same scene: wait until its window has gone from the
        // screen, so this run's first frame cannot be mistaken for it.
        const auto clearDeadline = Clock::now() + 10s;
        while (showsColour(*watch_, input.colourAhead) && Clock::now() < clearDeadline)
            std::this_thread::sleep_for(5ms);
        client_->setFocusNone();

        ChildProcess viewer;
        ChildOptions childOptions;
        childOptions.args = {input.path};
        childOptions.env = env_;
        const Clock::time_point started = Clock::now();
        if (!viewer.start(options_.viewer, childOptions, failure))
            return false;
        const pid_t pid = viewer.pid();
        if (!watch_->waitForColour(input.colourAhead, firstFrameTimeout,
                                   [&] { return viewer.running(); })) {
            *failure = "no picture on the screen; the viewer " +
                       (viewer.running() ? std::string("is still running")
                                         : viewer.finish(0ms).describe());
            return false;
        }
        firstFrame->push_back(msSince(started));
        peakMiB->push_back(static_cast<double>(peakResidentKiB(pid)) / 1024.0);
        if (idleAndMotion) {
            const Activity idle = idleFor(pid);
            idleCpu->push_back(idle.cpuMs);
            idleFrames->push_back(static_cast<double>(idle.frames));
            const Activity moving = underMotion(pid);
            motionCpu->push_back(moving.cpuMs / static_cast<double>(std::max(1L, moving.frames)));
            motionFrames->push_back(static_cast<double>(moving.frames));
        }
        return true;
    }

    // The clear-and-swap program, idle and then under the same pointer motion.
    bool clearSwap(std::vector<double>* idleCpu, std::vector<double>* cpuPerFrame,
                   std::vector<double>* frames, std::string* failure)
    {
        client_->setFocusNone();
        ChildProcess program;
        ChildOptions childOptions;
        childOptions.env = env_;
        if (!program.start(options_.clearSwap, childOptions, failure))
            return false;
        const celorama_test::XWindowId window =
            client_->waitForViewableWindow(clearSwapTitle, windowTimeout);
        if (!window || !client_->waitForFocus(window, windowTimeout) ||
            !watch_->watchFrames(window)) {
            *failure = "the clear-and-swap window never appeared or got the focus";
            return false;
        }
        idleCpu->push_back(idleFor(program.pid()).cpuMs);
        const Activity moving = underMotion(program.pid());
        cpuPerFrame->push_back(moving.cpuMs / static_cast<double>(std::max(1L, moving.frames)));
        frames->push_back(static_cast<double>(moving.frames));
        return true;
    }

private:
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

    const ViewerRunOptions& options_;
    celorama_test::XvfbServer server_;
    std::unique_ptr<XClient> client_;
    std::unique_ptr<ScreenWatch> watch_;
    celorama_test::Environment env_;
};

struct Samples {
    std::vector<double> firstFrame, bare, peak, idleCpu, idleFrames, motionCpu, motionFrames;
    std::string failure;
};

double timeBareDecode(const Input& input)
{
    const Clock::time_point start = Clock::now();
    const size_t bytes = input.isPng() ? decodePngBare(input.path) : decodeJpegBare(input.path);
    return bytes > 0 ? msSince(start) : -1;
}

}  // namespace

ViewerResults runViewer(const std::vector<Input>& inputs, const ViewerRunOptions& options)
{
    ViewerResults results;
    Bench bench(options);
    if (!bench.start(&results.failure))
        return results;

    std::map<std::string, Samples> samples;
    std::vector<double> clearIdle, clearCpu, clearFrames;
    const int rounds = std::max(options.rounds, options.hugeRounds);
    for (int round = 0; round < rounds; ++round) {
        std::cerr << "viewer round " << round + 1 << " of " << rounds << "\n";
        // The clear-and-swap program is only the baseline of the idle and motion figures.
        if (round < options.rounds && !options.idleAndMotion.empty()) {
            std::string failure;
            if (!bench.clearSwap(&clearIdle, &clearCpu, &clearFrames, &failure))
                results.failure = failure;
        }
        for (const Input& input : inputs) {
            if (round >= (input.huge() ? options.hugeRounds : options.rounds))
                continue;
            Samples& s = samples[input.path];
            const bool extra = std::find(options.idleAndMotion.begin(), options.idleAndMotion.end(),
                                         &input) != options.idleAndMotion.end();
            std::string failure;
            if (!bench.view(input, extra, &s.firstFrame, &s.peak, &s.idleCpu, &s.idleFrames,
                            &s.motionCpu, &s.motionFrames, &failure)) {
                s.failure = failure;
                std::cerr << input.label() << ": " << failure << "\n";
                continue;
            }
            if (input.isPng() || input.isJpeg())
                s.bare.push_back(timeBareDecode(input));
            std::cerr << "  " << input.label() << ": first frame " << s.firstFrame.back()
                      << " ms, peak " << s.peak.back() << " MiB\n";
        }
    }

    for (const auto& [path, s] : samples) {
        ViewerFigures& f = results.byPath[path];
        f.runs = static_cast<int>(s.firstFrame.size());
        f.firstFrameMs = median(s.firstFrame);
        f.bareDecodeMs = median(s.bare);
        f.peakRssMiB = median(s.peak);
        f.idleCpuMs = median(s.idleCpu);
        f.idleFrames = median(s.idleFrames);
        f.motionCpuMsPerFrame = median(s.motionCpu);
        f.motionFrames = median(s.motionFrames);
        f.failure = s.failure;
    }
    results.clearSwapIdleCpuMs = median(clearIdle);
    results.clearSwapCpuMsPerFrame = median(clearCpu);
    results.clearSwapFrames = median(clearFrames);
    return results;
}

}  // namespace celorama_bench
