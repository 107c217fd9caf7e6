// A long session of stepping through a folder of large pictures, as a user leafing through a
// trip's panoramas does: 200 steps back and forth, some shown whole, some left as soon as they
// start, so that pictures loaded ahead are both shown and abandoned. What a step leaves behind
// would pile up over such a session: once its loads have settled, the viewer's memory levels
// off within the first half of the laps, and no more textures are ever alive than one
// picture's as it loads and one loaded ahead; the most it holds while steps overlap loads stays
// within a tenth of what the first lap reached.
#include "child_process.h"
#include "jpeg_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "x_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string textureCountShimPath = CELORAMA_TEXTURE_COUNT_SHIM_PATH;

constexpr ScreenSize screenSize{320, 240};

// The size of most panoramas stitched from a phone's or a compact camera's shots: 170 MiB of
// textures with their smaller levels, well within what is loaded ahead.
constexpr int pictureWidth = 8192;
constexpr int pictureHeight = 4096;

#ifdef CELORAMA_INSTRUMENTED_SLOWDOWN
constexpr int slowdown = CELORAMA_INSTRUMENTED_SLOWDOWN;
#else
constexpr int slowdown = 1;
#endif
constexpr auto windowTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr std::chrono::milliseconds stepTimeout = 10s * slowdown;
constexpr std::chrono::milliseconds loadTimeout = 60s * slowdown;
constexpr auto quitTimeout = 20s;
// The viewer has settled, every load ended, once it has spent no processor time for this long.
constexpr auto idleSpell = 300ms;

// The folder's pictures in the order the viewer lists them, each a smooth field around its own
// colour, told apart on the screen by the colour at its centre. None is dark enough to pass for
// the black where nothing is drawn, nor grey like the progress bar.
struct SoakPicture {
    const char* name;
    Rgb colour;
};
constexpr SoakPicture pictures[] = {
    {"a.jpg", {200, 70, 70}},
    {"b.jpg", {70, 190, 70}},
    {"c.jpg", {70, 90, 210}},
    {"d.jpg", {210, 190, 60}},
};
constexpr int pictureCount = static_cast<int>(std::size(pictures));
// How far the field strays from its colour, and how far from it the screen may show it.
constexpr int fieldSwing = 20;
constexpr int colourTolerance = 45;

bool writeSmoothPicture(const std::string& path, Rgb colour, std::string* error)
{
    constexpr double turn = 6.283185307179586;
    std::vector<int> columnSwing(pictureWidth);
    for (int x = 0; x < pictureWidth; ++x)
        columnSwing[x] = static_cast<int>(fieldSwing / 2 * std::sin(turn * 3 * x / pictureWidth));
    const auto row = [&](int y, uint8_t* rgb) {
        const int rowSwing =
            static_cast<int>(fieldSwing / 2 * std::cos(turn * 2 * y / pictureHeight));
        for (int x = 0; x < pictureWidth; ++x) {
            const int swing = columnSwing[x] + rowSwing;
            *rgb++ = static_cast<uint8_t>(colour.red + swing);
            *rgb++ = static_cast<uint8_t>(colour.green - swing);
            *rgb++ = static_cast<uint8_t>(colour.blue + swing);
        }
    };
    JpegSpec spec;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    spec.quality = 75;
    return writeJpegRows(path, spec, row, error);
}

// How long a step waits before the next: until the title names its picture, which leaves it
// as it starts; until it shows whole, its neighbour then starting to load ahead; or until that
// neighbour has loaded too.
enum class Wait { title, whole, settled };

struct Step {
    const char* keysym;
    Wait wait;
};

// A lap from the first picture back to it, every key that steps taken: forwards onto pictures
// loaded ahead, whole or still loading, or passed over; turns back, and Home and End, away from
// ones loaded ahead, whole or still loading.
constexpr Step lap[] = {
    {"Next", Wait::whole},    {"space", Wait::whole}, {"Next", Wait::title},
    {"Next", Wait::settled},  {"Prior", Wait::whole}, {"BackSpace", Wait::title},
    {"Prior", Wait::settled}, {"End", Wait::title},   {"Prior", Wait::whole},
    {"Home", Wait::settled},
};
constexpr int laps = 20;

int stepTo(int from, const std::string& keysym)
{
    if (keysym == "Home")
        return 0;
    if (keysym == "End")
        return pictureCount - 1;
    const bool forwards = keysym == "Next" || keysym == "space";
    return (from + (forwards ? 1 : pictureCount - 1)) % pictureCount;
}

std::string titleOf(int picture)
{
    return std::string(pictures[picture].name) + " - celorama 0.6 [" + std::to_string(picture + 1) +
           "/" + std::to_string(pictureCount) + "]";
}

bool near(Rgb shown, Rgb colour)
{
    return std::abs(shown.red - colour.red) <= colourTolerance &&
           std::abs(shown.green - colour.green) <= colourTolerance &&
           std::abs(shown.blue - colour.blue) <= colourTolerance;
}

// The picture whole on the screen: its colour at the centre and in the bottom corners, where
// the progress bar is drawn while it loads.
bool showsWhole(const Screenshot& shot, int picture)
{
    const Rgb colour = pictures[picture].colour;
    return !shot.empty() && near(shot.at(shot.width / 2, shot.height / 2), colour) &&
           near(shot.at(1, shot.height - 1), colour) &&
           near(shot.at(shot.width - 2, shot.height - 1), colour);
}

// The textures alive in the viewer, and the most that ever were, as the shim last wrote them.
struct TextureCounts {
    long live = -1;
    long peak = -1;
};

TextureCounts readTextureCounts(const std::string& path)
{
    TextureCounts counts;
    std::ifstream(path) >> counts.live >> counts.peak;
    return counts;
}

// What the viewer held after a lap, once settled.
struct LapMemory {
    long rssKiB;
    long peakKiB;
    TextureCounts textures;
};

std::string describe(const std::vector<LapMemory>& memory)
{
    std::ostringstream text;
    for (size_t i = 0; i < memory.size(); ++i)
        text << "\n  after lap " << i + 1 << ": " << memory[i].rssKiB / 1024 << " MiB resident, "
             << memory[i].peakKiB / 1024 << " MiB at the most; " << memory[i].textures.live
             << " textures alive, " << memory[i].textures.peak << " at the most";
    return text.str();
}

class SteppingSoakTest : public PrivateDisplayTest {
protected:
    SteppingSoakTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    // Starts the viewer on `picture` with the texture counts written to `counts`, and returns
    // once its window has the keyboard.
    void startViewer(const std::string& picture, const std::string& counts)
    {
        x_->setFocusNone();
        ChildOptions options;
        options.args = {picture};
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        options.env = withVariable(options.env, "LD_PRELOAD", textureCountShimPath);
        options.env = withVariable(options.env, "CELORAMA_TEXTURE_COUNT_FILE", counts);
        std::string error;
        ASSERT_TRUE(viewer_.start(viewerPath, options, &error)) << error;
        const XWindowId window = x_->waitForViewableWindow("celorama 0.6", windowTimeout);
        ASSERT_NE(window, 0u) << "no window appeared; the viewer " << viewer_.describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window, focusTimeout))
            << "the window never got the keyboard; the viewer " << viewer_.describeEnd();
    }

    bool waitForWhole(int picture)
    {
        return waitUntil([&] { return showsWhole(x_->screenshot(), picture); }, loadTimeout, 5ms);
    }

    // Waits for the picture shown and the one ahead of it to have loaded.
    bool waitForIdle()
    {
        long spent = -1;
        auto since = std::chrono::steady_clock::now();
        return waitUntil(
            [&] {
                const long now = viewer_.cpuTimeMs();
                if (now != spent) {
                    spent = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= idleSpell;
            },
            loadTimeout, 20ms);
    }

    ChildProcess viewer_;
};

TEST_F(SteppingSoakTest, TwoHundredStepsLeaveNothingBehind)
{
    std::string error;
    const std::string folder = fixtures_.file("trip");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const SoakPicture& picture : pictures)
        ASSERT_TRUE(writeSmoothPicture(folder + "/" + picture.name, picture.colour, &error))
            << error;

    // One picture alone, in a folder of its own where nothing is loaded ahead: the textures it
    // takes as it loads, its preview's included, and once it shows whole.
    const std::string alone = fixtures_.file("alone");
    ASSERT_EQ(::mkdir(alone.c_str(), 0700), 0);
    ASSERT_EQ(::link((folder + "/a.jpg").c_str(), (alone + "/a.jpg").c_str()), 0);
    const std::string aloneCounts = fixtures_.file("alone-textures");
    ASSERT_NO_FATAL_FAILURE(startViewer(alone + "/a.jpg", aloneCounts));
    ASSERT_TRUE(waitForWhole(0)) << "the picture never showed whole; the viewer "
                                 << viewer_.describeEnd();
    const TextureCounts one = readTextureCounts(aloneCounts);
    x_->tapKey("Escape");
    const ChildResult aloneEnd = viewer_.finish(quitTimeout);
    ASSERT_TRUE(aloneEnd.exitedWith(0)) << "the viewer " << aloneEnd.describe();
    ASSERT_GT(one.live, 0) << "the shim counted no textures";
    ASSERT_TRUE(
        waitUntil([&] { return x_->findWindowByTitle("celorama 0.6") == 0; }, windowTimeout));

    // One picture loading, its preview included, and one loaded ahead.
    const long mostTextures = one.peak + one.live;
    const std::string counts = fixtures_.file("textures");
    ASSERT_NO_FATAL_FAILURE(startViewer(folder + "/a.jpg", counts));
    ASSERT_TRUE(waitForWhole(0)) << "the first picture never showed whole; the viewer "
                                 << viewer_.describeEnd();
    int shown = 0;
    std::vector<LapMemory> memory;
    std::string firstExcess;
    for (int l = 0; l < laps; ++l) {
        for (const Step& step : lap) {
            const int to = stepTo(shown, step.keysym);
            const std::string where = "lap " + std::to_string(l + 1) + ", " + step.keysym +
                                      " from " + pictures[shown].name + " to " + pictures[to].name;
            ASSERT_TRUE(x_->tapKey(step.keysym)) << "no key for " << step.keysym;
            ASSERT_TRUE(waitUntil([&] { return x_->findWindowByTitle(titleOf(to)) != 0; },
                                  stepTimeout, 2ms))
                << where << ": the title never named the picture; the viewer "
                << viewer_.describeEnd();
            if (step.wait != Wait::title) {
                ASSERT_TRUE(waitForWhole(to))
                    << where << ": the picture never showed whole; the viewer "
                    << viewer_.describeEnd();
            }
            if (step.wait == Wait::settled) {
                ASSERT_TRUE(waitForIdle()) << where << ": the viewer never settled";
            }
            shown = to;
            const TextureCounts now = readTextureCounts(counts);
            if (firstExcess.empty() && now.peak > mostTextures)
                firstExcess = where + ": " + std::to_string(now.peak) + " textures";
        }
        const pid_t pid = viewer_.pid();
        memory.push_back({processStatusKiB(pid, "VmRSS"), processStatusKiB(pid, "VmHWM"),
                          readTextureCounts(counts)});
    }

    // Quit with every load settled: one still going would be left to the process's end.
    EXPECT_EQ(memory.back().textures.live, 2 * one.live)
        << "the picture shown and the one ahead of it should be all that is alive"
        << describe(memory);
    x_->tapKey("Escape");
    const ChildResult result = viewer_.finish(quitTimeout);
    EXPECT_TRUE(result.exitedWith(0) && result.err.empty()) << "the viewer " << result.describe();

    const TextureCounts left = readTextureCounts(counts);
    EXPECT_EQ(left.live, 0) << "textures left at the end" << describe(memory);
    EXPECT_TRUE(firstExcess.empty()) << "more textures alive than one picture's as it loads ("
                                     << one.peak << ") and one loaded ahead (" << one.live
                                     << "), first at " << firstExcess << describe(memory);
    // The viewer opens another loading context where a step leaves a picture whose textures are
    // still being made, up to a few, each kept to the end: its memory rises over the first laps,
    // as steps happen to meet such moments, and then stays. A left picture's textures, were they
    // kept, would go on adding 170 MiB.
    const auto half = memory.begin() + laps / 2;
    const long firstHalf = std::max_element(memory.begin(), half, [](const auto& a, const auto& b) {
                               return a.rssKiB < b.rssKiB;
                           })->rssKiB;
    const bool kept = std::any_of(half, memory.end(), [&](const LapMemory& after) {
        return static_cast<double>(after.rssKiB) > 1.1 * static_cast<double>(firstHalf);
    });
    EXPECT_FALSE(kept) << "a lap of the second half left more than a tenth beyond the most of the "
                          "first"
                       << describe(memory);
    // The most it ever held, steps overlapping loads, is near what the first lap reached.
    EXPECT_LE(static_cast<double>(memory.back().peakKiB),
              1.1 * static_cast<double>(memory.front().peakKiB))
        << "the viewer came to hold more than a tenth beyond the most of the first lap"
        << describe(memory);
}

}  // namespace
}  // namespace celorama_test
