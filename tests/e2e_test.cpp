// The viewer as its users meet it: the real binary on a private X server, fed real key and
// pointer events, judged by what it prints, how it exits and what reaches the screen.
#include "child_process.h"
#include "exr_fixtures.h"
#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "png_fixtures.h"
#include "polling.h"
#include "private_display_test.h"
#include "radiance_fixtures.h"
#include "temp_dir.h"
#include "webp_fixtures.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

const std::string viewerPath = CELORAMA_VIEWER_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;
const std::string windowTitle = "celorama 0.6";

// Small, so that software rendering and screenshots stay quick.
constexpr ScreenSize screenSize{320, 240};
constexpr int centreX = screenSize.width / 2;
constexpr int centreY = screenSize.height / 2;
// Rows this far from the horizon are clear of the blend between the picture's two halves.
constexpr int probeOffset = 12;

// Generous: ctest -j runs several software-rendered viewers at once.
constexpr auto windowTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr auto firstFrameTimeout = 20s;
constexpr auto exitTimeout = 10s;
constexpr auto quitTimeout = 5s;
// How long a viewer must stay open to show that an event did not quit it.
constexpr auto stillRunningWindow = 1s;

const char usageText[] =
    "Usage: celorama IMAGE_FILE\n"
    "\n"
    "celorama is an OpenGL viewer for panoramic environment map images.\n"
    "Use the mouse or keyboard arrow keys to look around.\n"
    "Press ESC, ENTER, Q, or X to quit.\n"
    "\n"
    "Supported panoramic formats are:\n"
    "  1) 360 degree rectangular, (such as output by\n"
    "\t\t Luxrender's \"environment\" camera:\n"
    "\t\t https://www.luxrender.net/wiki/LuxRender_Cameras#Environment)\n"
    "  2) Cubic 3/2 aspect ratio, (such as output by\n"
    "\t\t Blender's \"EnvMap\" texture render:\n"
    "\t\t https://docs.blender.org/manual/en/2.79/render/blender_render/textures/types/"
    "environment_map.html)\n"
    "\n"
    "celorama will assume cubic format if the given image has\n"
    "an aspect ratio of 3/2.\tOtherwise 360 rectangular is\n"
    "used, (normally 2/1 aspect).\n"
    "\n"
    "Supported image formats are PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC) and "
    "AVIF\n"
    "\n"
    "Please report bugs and feature requests to celorama-dev@lists.example.org.\n"
    "Version: 0.6\n";

// --- The test picture -------------------------------------------------------------------------
//
// A 2:1 panorama of eight vertical stripes, each split into an upper and a lower colour, so any
// screen point tells which stripe and which half it shows. The stripes are shifted by half a
// stripe so that a quarter of the width from the left edge, where the viewer looks at rest, is
// the middle of stripe 2 rather than a border.

constexpr int stripeCount = 8;
constexpr int pictureWidth = 256;
constexpr int pictureHeight = 128;
constexpr int stripeWidth = pictureWidth / stripeCount;

// Channels of 0, 128 or 255 only: any two differ by at least 128 in some channel, far beyond
// what filtering inside a flat stripe can change. None is black, the viewer's background.
constexpr Rgb palette[2 * stripeCount] = {
    {255, 0, 0},   {0, 128, 255}, {0, 255, 0},     {255, 0, 255},  {0, 0, 255},   {255, 255, 0},
    {255, 128, 0}, {0, 255, 255}, {128, 0, 255},   {128, 255, 0},  {255, 0, 128}, {0, 128, 0},
    {0, 255, 128}, {128, 0, 0},   {255, 255, 255}, {128, 128, 128}};

struct StripeColour {
    int stripe;
    bool upper;
};

Rgb colourOf(StripeColour colour)
{
    return palette[2 * colour.stripe + (colour.upper ? 0 : 1)];
}

StripeColour stripeAt(int x, int y)
{
    return StripeColour{((x + stripeWidth / 2) / stripeWidth) % stripeCount, y < pictureHeight / 2};
}

std::string describe(StripeColour colour)
{
    return "stripe " + std::to_string(colour.stripe) + (colour.upper ? " upper" : " lower");
}

std::string describe(Rgb rgb)
{
    return "rgb(" + std::to_string(rgb.red) + ", " + std::to_string(rgb.green) + ", " +
           std::to_string(rgb.blue) + ")";
}

// The test picture's colour that a screen pixel shows, if it is clearly one of them.
std::optional<StripeColour> classify(Rgb rgb)
{
    constexpr int tolerance = 40;
    for (int i = 0; i < 2 * stripeCount; ++i) {
        const Rgb& p = palette[i];
        if (std::abs(p.red - rgb.red) <= tolerance && std::abs(p.green - rgb.green) <= tolerance &&
            std::abs(p.blue - rgb.blue) <= tolerance)
            return StripeColour{i / 2, i % 2 == 0};
    }
    return std::nullopt;
}

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

bool sameColour(std::optional<StripeColour> a, std::optional<StripeColour> b)
{
    if (!a || !b)
        return !a && !b;
    return a->stripe == b->stripe && a->upper == b->upper;
}

std::string describe(std::optional<StripeColour> colour)
{
    return colour ? describe(*colour) : std::string("no colour of the test picture");
}

bool writeStripesPng(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    spec.colorType = pngRgb;
    return writePng(
        path, spec,
        [](int x, int y) {
            const Rgb rgb = colourOf(stripeAt(x, y));
            return PngPixel{rgb.red, rgb.green, rgb.blue, 0};
        },
        error);
}

// As cameras and stitchers write them: YCbCr with 4:2:0 chroma, at a usual quality.
bool writeRgbJpeg(const std::string& path, int width, int height, Rgb (*colour)(int x, int y),
                  std::string* error)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    std::vector<uint8_t> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb rgb = colour(x, y);
            samples.insert(samples.end(), {rgb.red, rgb.green, rgb.blue});
        }
    }
    return writeJpeg(path, spec, samples, error);
}

bool writeStripesJpeg(const std::string& path, std::string* error)
{
    return writeRgbJpeg(
        path, pictureWidth, pictureHeight, [](int x, int y) { return colourOf(stripeAt(x, y)); },
        error);
}

// The picture through an encoder of another format, as PNG pixels.
PngPixelFn pixelsOf(Rgb (*colour)(int x, int y))
{
    return [colour](int x, int y) {
        const Rgb rgb = colour(x, y);
        return PngPixel{rgb.red, rgb.green, rgb.blue, 0};
    };
}

PngSpec rgbSpec(int width, int height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = pngRgb;
    return spec;
}

bool writeStripesTga(const std::string& path, std::string* error)
{
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<uint8_t>(pictureWidth & 0xff);
    bytes[13] = static_cast<uint8_t>(pictureWidth >> 8);
    bytes[14] = static_cast<uint8_t>(pictureHeight & 0xff);
    bytes[15] = static_cast<uint8_t>(pictureHeight >> 8);
    bytes[16] = 24;
    for (int row = pictureHeight - 1; row >= 0; --row) {
        for (int x = 0; x < pictureWidth; ++x) {
            const Rgb rgb = colourOf(stripeAt(x, row));
            bytes.insert(bytes.end(), {rgb.blue, rgb.green, rgb.red});
        }
    }
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The high dynamic range forms of a picture drawn in palette colours: each byte's linear light,
// which at the start's exposure shows as that byte again.
double linearOf(uint8_t byte)
{
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::vector<float> linearPixels(int width, int height, Rgb (*colour)(int x, int y))
{
    std::vector<float> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            for (const uint8_t byte : {c.red, c.green, c.blue})
                rgb.push_back(static_cast<float>(linearOf(byte)));
        }
    }
    return rgb;
}

bool writeLinearExr(const std::string& path, int width, int height, Rgb (*colour)(int x, int y),
                    std::string* error)
{
    ExrSpec spec;
    spec.width = width;
    spec.height = height;
    return writeExr(path, spec, linearPixels(width, height, colour), error);
}

bool writeLinearRadiance(const std::string& path, int width, int height,
                         Rgb (*colour)(int x, int y), std::string* error)
{
    RadianceSpec spec;
    spec.width = width;
    spec.height = height;
    if (!writeRadiance(path, spec, linearPixels(width, height, colour))) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

Rgb stripesColour(int x, int y)
{
    return colourOf(stripeAt(x, y));
}

bool writeStripesWebP(const std::string& path, std::string* error)
{
    return writeWebP(path, rgbSpec(pictureWidth, pictureHeight), pixelsOf(stripesColour),
                     {"-lossless"}, error);
}

bool writeStripesHeic(const std::string& path, std::string* error)
{
    return writeHeifFixture(path, rgbSpec(pictureWidth, pictureHeight), pixelsOf(stripesColour),
                            HeifEncoder::heifEnc, {"-q", "90"}, error);
}

bool writeStripesAvif(const std::string& path, std::string* error)
{
    return writeHeifFixture(path, rgbSpec(pictureWidth, pictureHeight), pixelsOf(stripesColour),
                            HeifEncoder::avifenc, {"-s", "10"}, error);
}

bool writeStripesExr(const std::string& path, std::string* error)
{
    return writeLinearExr(path, pictureWidth, pictureHeight, stripesColour, error);
}

bool writeStripesRadiance(const std::string& path, std::string* error)
{
    return writeLinearRadiance(path, pictureWidth, pictureHeight, stripesColour, error);
}

// --- Fixtures ---------------------------------------------------------------------------------

// Each test gets its own X server, X connection and fixture directory.
class ViewerTest : public PrivateDisplayTest {
protected:
    ViewerTest() : PrivateDisplayTest(xvfbPath, screenSize) {}

    void TearDown() override
    {
        if (HasFailure() && x_)
            saveScreenshotForDebugging();
    }

    ChildOptions viewerOptions(std::vector<std::string> args) const
    {
        ChildOptions options;
        options.args = std::move(args);
        options.env = withoutVariable(
            withVariable(currentEnvironment(), "DISPLAY", server_.display()), "WAYLAND_DISPLAY");
        for (const auto& [name, value] : extraVariables_)
            options.env = withVariable(options.env, name, value);
        options.workingDir = workingDir_.empty() ? fixtures_.path() : workingDir_;
        return options;
    }

    std::string stripesPng()
    {
        const std::string path = fixtures_.file("stripes.png");
        std::string error;
        EXPECT_TRUE(writeStripesPng(path, &error)) << error;
        return path;
    }

    // Starts the viewer on `picture` and returns once its first frame is on the screen and
    // it has the keyboard, as a user would wait before pressing anything.
    void startViewer(const std::string& picture)
    {
        std::string error;
        ASSERT_TRUE(viewer_.start(viewerPath, viewerOptions({picture}), &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window titled \"" << windowTitle << "\" appeared; viewer "
                               << viewer_.describeEnd();
        const bool drawn = waitUntil(
            [&] {
                lastShot_ = x_->screenshot();
                return !lastShot_.empty() && !isBlack(lastShot_.at(centreX, centreY));
            },
            firstFrameTimeout, 50ms);
        ASSERT_TRUE(drawn) << "the screen centre stayed black; viewer " << viewer_.describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "the viewer's window never got the keyboard focus (focus is on 0x" << std::hex
            << x_->focusedWindow() << ", the window is 0x" << window_ << ")";
    }

    void expectCleanExit(const ChildResult& result, const std::string& what)
    {
        EXPECT_TRUE(result.exitedWith(0)) << what << ": the viewer " << result.describe();
        EXPECT_EQ(result.err, "") << what;
        EXPECT_EQ(result.out, "") << what;
    }

    void saveScreenshotForDebugging()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".png";
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        const Screenshot shot = x_->screenshot();
        std::string error;
        if (!shot.empty() && shot.savePng(name, &error))
            std::cout << "The screen at the failure is in " << name << "\n";
    }

    ChildProcess viewer_;
    XWindowId window_ = 0;
    Screenshot lastShot_;
    std::vector<std::pair<std::string, std::string>> extraVariables_;
    std::string workingDir_;  // the viewer's; empty for the fixtures' directory
};

template <typename Param>
class ViewerTestWithParam : public ViewerTest, public ::testing::WithParamInterface<Param> {
};

template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& test)
{
    return test.param.name;
}

// Test listings then show a case's name rather than its bytes.
template <typename Case>
auto operator<<(std::ostream& os, const Case& test) -> decltype(test.name, os)
{
    return os << test.name;
}

// --- The command line -------------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

using UsageTest = ViewerTestWithParam<UsageCase>;

TEST_P(UsageTest, PrintsUsageOnStderrAndExitsWithStatus2)
{
    x_->watchTopLevelWindows();
    const ChildResult result = runChild(viewerPath, viewerOptions(GetParam().args), exitTimeout);
    EXPECT_TRUE(result.exitedWith(2)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, usageText);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(x_->topLevelWindowsMapped(), 0) << "a window was shown for a usage error";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageTest,
    ::testing::Values(UsageCase{"NoArgument", {}}, UsageCase{"TwoArguments", {"a.png", "b.png"}},
                      UsageCase{"HelpOption", {"--help"}},
                      UsageCase{"HelpOptionWithAPicture", {"--help", "a.png"}}),
    caseName<UsageCase>);

TEST(UsageWithoutX, PrintsUsageEvenWithNoDisplayToOpen)
{
    ChildOptions options;
    options.env =
        withoutVariable(withoutVariable(currentEnvironment(), "DISPLAY"), "WAYLAND_DISPLAY");
    const ChildResult result = runChild(viewerPath, options, exitTimeout);
    EXPECT_TRUE(result.exitedWith(2)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, usageText);
    EXPECT_EQ(result.out, "");
}

// Where there is no display to show the picture on (over ssh, in a container), the user is told
// why in the windowing library's words, on one line.
struct NoDisplayCase {
    const char* name;
    bool unset;           // whether DISPLAY is unset, rather than naming a display
    const char* pattern;  // GLFW's description
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

// A display number with no server: no lock file and no socket of the X server's own.
std::string displayWithNoServer()
{
    for (int number = 4321;; ++number) {
        const std::string n = std::to_string(number);
        if (::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0 &&
            ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0)
            return ":" + n;
    }
}

TEST_P(NoDisplayTest, SaysWhyThereIsNoWindowAndExitsWithStatus1)
{
    const NoDisplayCase& test = GetParam();
    TempDir dir;
    PngSpec spec;
    spec.width = 2;
    std::string error;
    ASSERT_TRUE(writePng(
        dir.file("x.png"), spec,
        [](int, int) {
            return PngPixel{255, 0, 0};
        },
        &error))
        << error;
    ChildOptions options;
    options.args = {dir.file("x.png")};
    const Environment env = withoutVariable(currentEnvironment(), "WAYLAND_DISPLAY");
    options.env = test.unset ? withoutVariable(env, "DISPLAY")
                             : withVariable(env, "DISPLAY", displayWithNoServer());
    const ChildResult result = runChild(viewerPath, options, exitTimeout);
    EXPECT_TRUE(result.exitedWith(1)) << "the viewer " << result.describe();
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex(std::string("celorama: Unable to open a full-screen window: ") +
                               test.pattern + "\n")))
        << "stderr was:\n"
        << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Start, NoDisplayTest,
    ::testing::Values(
        NoDisplayCase{"DisplayUnset", true, "X11: The DISPLAY environment variable is missing"},
        NoDisplayCase{"DisplayWithNoServer", false, "X11: Failed to open display :[0-9]+"}),
    caseName<NoDisplayCase>);

// --- Pictures that cannot be shown ------------------------------------------------------------

std::string regexEscape(const std::string& text)
{
    static const std::string special = R"(\^$.|?*+()[]{}/)";
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

using FixtureMaker = bool (*)(const std::string& path, std::string* error);
using ExpectedStderr = std::string (*)(const std::string& path);  // a regex for all of stderr

bool writeText(const std::string& path, std::string* error)
{
    if (writeFile(path, std::string("This is a note, not a picture.\n")))
        return true;
    *error = "cannot write " + path;
    return false;
}

// Cut before its pixels, so that no size is known to show; cut among them, it shows what
// arrived (tests/bad_input_test.cpp).
bool writePngCutInItsHeader(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    std::vector<uint8_t> png = encodePng(
        spec,
        [](int x, int y) {
            return PngPixel{uint16_t(x), uint16_t(y)};
        },
        error);
    if (png.empty())
        return false;
    // The signature and IHDR, then the first bytes of the next chunk's length.
    png.resize(8 + 25 + 2);
    return writeFile(path, png);
}

// A header claiming a picture whose textures would take 4967 GiB, more than any machine has,
// and only the first row of it, as a broken download would leave it: only refusing it by its
// header gives the memory message rather than a read error.
bool writeBeyondMemoryHeaderOnlyPng(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = 1000000;
    spec.height = 1000000;
    spec.colorType = pngRgba;
    spec.rowsBeforeTruncation = 1;
    return writePng(
        path, spec, [](int, int) { return PngPixel{}; }, error);
}

std::string noSuchFile(const std::string& path)
{
    return regexEscape(path + ": No such file or directory\n");
}

std::string notAValidPng(const std::string& path)
{
    return regexEscape("celorama: \"" + path + "\" is not a valid PNG image!\n");
}

std::string notAValidJpeg(const std::string& path)
{
    return regexEscape("celorama: \"" + path + "\" is not a valid JPEG image!\n");
}

std::string unableToLoad(const std::string& path)
{
    return regexEscape(
        "celorama: Unable to load \"" + path +
        "\" (try PNG, JPEG, TGA, Radiance HDR, OpenEXR, WebP, HEIF (HEIC) or AVIF format?)\n");
}

std::string libpngError(const std::string&)
{
    return "libpng error: [^\n]+\n";
}

std::string beyondMemory(const std::string& path)
{
    return regexEscape("celorama: \"" + path +
                       "\": a 1000000x1000000 picture needs 4967.1 GiB of " + "memory, and ") +
           "[0-9]+(\\.[0-9] GiB| MiB)" + regexEscape(" is available\n");
}

struct LoadFailureCase {
    const char* name;
    const char* argument;  // a file in the fixture directory, or as given when `literal`
    bool literal;
    FixtureMaker makeFixture;  // null: no such file
    ExpectedStderr expectedStderr;
};

using LoadFailureTest = ViewerTestWithParam<LoadFailureCase>;

TEST_P(LoadFailureTest, ExplainsOnStderrAndExitsWithStatus1)
{
    const LoadFailureCase& failure = GetParam();
    const std::string path =
        failure.literal ? std::string(failure.argument) : fixtures_.file(failure.argument);
    std::string error;
    if (failure.makeFixture) {
        ASSERT_TRUE(failure.makeFixture(path, &error)) << error;
    }

    const ChildResult result = runChild(viewerPath, viewerOptions({path}), exitTimeout);
    EXPECT_TRUE(result.exitedWith(1)) << "the viewer " << result.describe();
    EXPECT_EQ(result.out, "");
    const std::string expected = failure.expectedStderr(path);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(expected)))
        << "stderr was:\n"
        << result.err << "\nexpected it to match:\n"
        << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"MissingPng", "x.png", false, nullptr, noSuchFile},
        LoadFailureCase{"TextFileNamedPng", "x.png", false, writeText, notAValidPng},
        LoadFailureCase{"UpperCaseSuffixIsStillPng", "x.PNG", false, writeText, notAValidPng},
        LoadFailureCase{"MissingTga", "x.tga", false, nullptr, unableToLoad},
        LoadFailureCase{"TextFileNamedTga", "x.tga", false, writeText, unableToLoad},
        LoadFailureCase{"NoKnownSuffix", "x.gif", false, writeText, unableToLoad},
        LoadFailureCase{"MissingJpeg", "x.jpg", false, nullptr, noSuchFile},
        LoadFailureCase{"UpperCaseSuffixIsStillJpeg", "x.JPEG", false, writeText, notAValidJpeg},
        LoadFailureCase{"TextFileNamedJpe", "x.jpe", false, writeText, notAValidJpeg},
        LoadFailureCase{"ShortHelpOptionIsAPath", "-h", true, nullptr, unableToLoad},
        LoadFailureCase{"UpperCaseHelpOptionIsAPath", "--HELP", true, nullptr, unableToLoad},
        LoadFailureCase{"PngCutInItsHeader", "x.png", false, writePngCutInItsHeader, libpngError},
        LoadFailureCase{"CutOffPngBeyondMemory", "x.png", false, writeBeyondMemoryHeaderOnlyPng,
                        beyondMemory}),
    caseName<LoadFailureCase>);

// --- Quitting ---------------------------------------------------------------------------------

struct QuitKeyCase {
    const char* name;
    std::vector<std::string> keys;  // pressed in order, released in reverse
};

using QuitKeyTest = ViewerTestWithParam<QuitKeyCase>;

TEST_P(QuitKeyTest, QuitsPromptlyWithStatus0)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const std::vector<std::string>& keys = GetParam().keys;
    for (const std::string& key : keys)
        ASSERT_TRUE(x_->keyDown(key)) << "no key for keysym " << key;
    std::this_thread::sleep_for(100ms);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        x_->keyUp(*key);
    expectCleanExit(viewer_.finish(quitTimeout), "after the quit key");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, QuitKeyTest,
                         ::testing::Values(QuitKeyCase{"Escape", {"Escape"}},
                                           QuitKeyCase{"Enter", {"Return"}},
                                           QuitKeyCase{"Q", {"q"}}, QuitKeyCase{"X", {"x"}},
                                           QuitKeyCase{"ShiftQ", {"Shift_L", "q"}},
                                           QuitKeyCase{"ShiftX", {"Shift_L", "x"}}),
                         caseName<QuitKeyCase>);

struct OtherKeyCase {
    const char* name;
    const char* keysym;
};

using OtherKeyTest = ViewerTestWithParam<OtherKeyCase>;

TEST_P(OtherKeyTest, KeepsTheViewerOpenUntilEscape)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    ASSERT_TRUE(x_->tapKey(GetParam().keysym)) << "no key for keysym " << GetParam().keysym;
    EXPECT_FALSE(viewer_.waitForExit(stillRunningWindow))
        << GetParam().keysym << " quit the viewer, which " << viewer_.describeEnd();
    if (!viewer_.running())
        return;
    ASSERT_TRUE(x_->tapKey("Escape"));
    expectCleanExit(viewer_.finish(quitTimeout), "after Escape");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, OtherKeyTest,
                         ::testing::Values(OtherKeyCase{"KeypadEnter", "KP_Enter"},
                                           OtherKeyCase{"Space", "space"}, OtherKeyCase{"W", "w"},
                                           OtherKeyCase{"LeftArrow", "Left"}),
                         caseName<OtherKeyCase>);

TEST_F(ViewerTest, QuitKeyHeldBeforeTheWindowOpensCountsOnlyWhenPressedAgain)
{
    // A held key repeating would be a fresh press; this is about the press the viewer missed.
    x_->setKeyAutoRepeat(false);
    ASSERT_TRUE(x_->keyDown("Escape"));
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    EXPECT_FALSE(viewer_.waitForExit(stillRunningWindow))
        << "an Escape pressed before the window opened quit the viewer, which "
        << viewer_.describeEnd();
    x_->keyUp("Escape");
    EXPECT_FALSE(viewer_.waitForExit(stillRunningWindow))
        << "releasing that Escape quit the viewer, which " << viewer_.describeEnd();
    if (!viewer_.running())
        return;
    ASSERT_TRUE(x_->tapKey("Escape"));
    expectCleanExit(viewer_.finish(quitTimeout), "after a fresh Escape");
}

TEST_F(ViewerTest, ClosingTheWindowFromOutsideExitsWithStatus0)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    ASSERT_TRUE(x_->requestClose(window_))
        << "the window does not list WM_DELETE_WINDOW, so no window manager would ask it";
    expectCleanExit(viewer_.finish(quitTimeout), "after WM_DELETE_WINDOW");
}

// --- Loading ----------------------------------------------------------------------------------

// A file the viewer reads through a named pipe, its first `firstPart` bytes at once and the rest
// only on release(), as a slow disk or download would give it: loading lasts as long as the
// test needs.
class SlowFile {
public:
    SlowFile(std::string path, std::vector<uint8_t> bytes, size_t firstPart)
        : path_(std::move(path)), bytes_(std::move(bytes)), firstPart_(firstPart)
    {
        // A viewer that has gone leaves the pipe without a reader, which must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (made_)
            writer_ = std::thread([this] { write(); });
    }

    ~SlowFile()
    {
        release();
        // Whatever the viewer left unread (all of it, if it never opened the pipe) is read
        // here, so that the writer finishes.
        const int drain = made_ ? ::open(path_.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (drain >= 0) {
            ::fcntl(drain, F_SETFL, 0);
            char buffer[65536];
            while (::read(drain, buffer, sizeof buffer) > 0) {
            }
            ::close(drain);
        }
        if (writer_.joinable())
            writer_.join();
    }

    bool made() const
    {
        return made_;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        releasedChanged_.notify_all();
    }

private:
    void writeAll(int fd, size_t from, size_t to)
    {
        while (from < to) {
            const ssize_t n = ::write(fd, bytes_.data() + from, to - from);
            if (n <= 0)
                return;
            from += static_cast<size_t>(n);
        }
    }

    void write()
    {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        writeAll(fd, 0, firstPart_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            releasedChanged_.wait(lock, [this] { return released_; });
        }
        writeAll(fd, firstPart_, bytes_.size());
        ::close(fd);
    }

    std::string path_;
    std::vector<uint8_t> bytes_;
    size_t firstPart_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::thread writer_;
};

// A 2:1 RGB picture of noise, which compresses so little that the file's bytes arrive in
// proportion to its rows: reddish in its top half, bluish in its bottom half.
std::vector<uint8_t> noisePng(int width, int height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    std::vector<uint16_t> samples;
    uint32_t seed = 12345;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint16_t>(seed >> 26);  // 0 to 63
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool top = y < height / 2;
            samples.push_back(static_cast<uint16_t>((top ? 192 : 0) + noise()));
            samples.push_back(noise());
            samples.push_back(static_cast<uint16_t>((top ? 0 : 192) + noise()));
        }
    }
    std::string error;
    std::vector<uint8_t> file = encodePng(spec, samples, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

bool isReddish(Rgb rgb)
{
    return rgb.red > 150 && rgb.green < 100 && rgb.blue < 100;
}

class LoadingTest : public ViewerTest {
protected:
    // Starts the viewer on a picture that arrives only in part, and returns once its window
    // has the keyboard.
    void startLoading(size_t bytesAtOnce)
    {
        const std::vector<uint8_t> png = noisePng(1024, 512);
        slowFile_ = std::make_unique<SlowFile>(fixtures_.file("slow.png"), png,
                                               static_cast<size_t>(png.size() * bytesAtOnce / 100));
        ASSERT_TRUE(slowFile_->made()) << "cannot make a named pipe";
        std::string error;
        ASSERT_TRUE(viewer_.start(viewerPath, viewerOptions({"slow.png"}), &error)) << error;
        window_ = x_->waitForViewableWindow(windowTitle, windowTimeout);
        ASSERT_NE(window_, 0u) << "no window appeared; viewer " << viewer_.describeEnd();
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout)) << "the window never got the keyboard";
    }

    std::unique_ptr<SlowFile> slowFile_;
};

struct QuitWhileLoadingCase {
    const char* name;
    bool (*quit)(XClient& x, XWindowId window);
};

class QuitWhileLoadingTableTest : public LoadingTest,
                                  public ::testing::WithParamInterface<QuitWhileLoadingCase> {};

// The user need not wait for a picture that takes long to arrive: the quit takes effect at
// once, and nothing is said of the file left unread.
TEST_P(QuitWhileLoadingTableTest, EndsAtOnceWithStatus0AndNothingPrinted)
{
    ASSERT_NO_FATAL_FAILURE(startLoading(30));
    std::this_thread::sleep_for(300ms);  // well into the load, which waits for the rest
    ASSERT_TRUE(viewer_.running())
        << "the viewer ended before the picture had arrived: " << viewer_.describeEnd();
    ASSERT_TRUE(GetParam().quit(*x_, window_));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(viewer_.waitForExit(quitTimeout)) << "the viewer went on loading";
    const auto took = std::chrono::steady_clock::now() - asked;
    expectCleanExit(viewer_.finish(0ms), GetParam().name);
    EXPECT_LT(took, 1s) << "the quit took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitWhileLoadingTableTest,
                         ::testing::Values(QuitWhileLoadingCase{"EscapePressedAndReleased",
                                                                [](XClient& x, XWindowId) {
                                                                    return x.tapKey("Escape");
                                                                }},
                                           QuitWhileLoadingCase{"WindowClosed",
                                                                [](XClient& x, XWindowId window) {
                                                                    return x.requestClose(window);
                                                                }}),
                         caseName<QuitWhileLoadingCase>);

// The decoding starts before the window opens; without a window the run ends at once, with
// the picture still waiting to arrive.
TEST(NoWindowWhileLoading, EndsWithoutWaitingForThePicture)
{
    TempDir dir;
    const std::vector<uint8_t> png = noisePng(1024, 512);
    SlowFile slowFile(dir.file("slow.png"), png, png.size() / 10);
    ASSERT_TRUE(slowFile.made()) << "cannot make a named pipe";
    ChildOptions options;
    options.args = {dir.file("slow.png")};
    options.env =
        withoutVariable(withoutVariable(currentEnvironment(), "DISPLAY"), "WAYLAND_DISPLAY");
    const ChildResult result = runChild(viewerPath, options, quitTimeout);
    EXPECT_TRUE(result.exitedWith(1)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "celorama: Unable to open a full-screen window: X11: The DISPLAY "
                          "environment variable is missing\n");
}

// At rest the view shows the middle of the picture, which has not arrived: the bar tells how far
// the load is, and looking straight up shows the top rows, which have.
TEST_F(LoadingTest, ProgressFramesShowTheTopOfThePictureBeforeTheFileHasAllArrived)
{
    ASSERT_NO_FATAL_FAILURE(startLoading(40));
    const int barRow = screenSize.height - 1;
    const bool barShown = waitUntil(
        [&] {
            lastShot_ = x_->screenshot();
            return !lastShot_.empty() && lastShot_.at(screenSize.width - 3, barRow).red > 32;
        },
        firstFrameTimeout, 20ms);
    ASSERT_TRUE(barShown) << "no progress bar; viewer " << viewer_.describeEnd();
    x_->movePointerBy(0, -screenSize.height / 2);
    const bool shown = waitUntil(
        [&] {
            lastShot_ = x_->screenshot();
            return !lastShot_.empty() && isReddish(lastShot_.at(centreX, centreY)) &&
                   lastShot_.at(2, barRow).red > 200 &&
                   lastShot_.at(screenSize.width - 3, barRow).red < 100;
        },
        firstFrameTimeout, 50ms);
    ASSERT_TRUE(shown) << "looking up shows " << describe(lastShot_.at(centreX, centreY))
                       << "; the bar's ends are " << describe(lastShot_.at(2, barRow)) << " and "
                       << describe(lastShot_.at(screenSize.width - 3, barRow));
    ASSERT_TRUE(viewer_.running()) << viewer_.describeEnd();

    slowFile_->release();
    const bool complete = waitUntil(
        [&] {
            lastShot_ = x_->screenshot();
            return !lastShot_.empty() && isReddish(lastShot_.at(screenSize.width - 3, barRow));
        },
        firstFrameTimeout, 50ms);
    EXPECT_TRUE(complete) << "once the file arrived the bar's end still shows "
                          << describe(lastShot_.at(screenSize.width - 3, barRow));
    ASSERT_TRUE(x_->tapKey("Escape"));
    expectCleanExit(viewer_.finish(quitTimeout), "after the load");
}

// --- Idling -----------------------------------------------------------------------------------

// What the user did last before leaving the viewer alone.
struct IdleCase {
    const char* name;
    void (*act)(XClient& x);
};

constexpr auto idleMeasurement = 2s;
constexpr long idleCpuLimitMs = 20;

using IdleTest = ViewerTestWithParam<IdleCase>;

TEST_P(IdleTest, UsesNoCpuWhileNothingHappens)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    GetParam().act(*x_);
    // Whatever the last event caused is over once the CPU counter stands still a while.
    long before = viewer_.cpuTimeMs();
    const bool settled = waitUntil(
        [&] {
            const long start = viewer_.cpuTimeMs();
            std::this_thread::sleep_for(300ms);
            before = viewer_.cpuTimeMs();
            return before == start;
        },
        10s, 0ms);
    ASSERT_TRUE(settled) << "the viewer kept using CPU; it has used " << before << " ms";
    ASSERT_TRUE(viewer_.running()) << "the viewer " << viewer_.describeEnd();

    std::this_thread::sleep_for(idleMeasurement);
    const long after = viewer_.cpuTimeMs();
    ASSERT_TRUE(viewer_.running()) << "the viewer " << viewer_.describeEnd();
    EXPECT_LT(after - before, idleCpuLimitMs)
        << "CPU time used over " << idleMeasurement.count() << " s with no input";
    x_->tapKey("Escape");
    expectCleanExit(viewer_.finish(quitTimeout), "after Escape");
}

INSTANTIATE_TEST_SUITE_P(Events, IdleTest,
                         ::testing::Values(IdleCase{"AfterTheFirstFrame", [](XClient&) {}},
                                           IdleCase{"AfterPointerMotion",
                                                    [](XClient& x) {
                                                        for (int step = 0; step < 10; ++step)
                                                            x.movePointerBy(3, 1);
                                                    }},
                                           IdleCase{"AfterAnArrowKey",
                                                    [](XClient& x) { x.tapKey("Right"); }}),
                         caseName<IdleCase>);

// --- The picture ------------------------------------------------------------------------------

struct PictureFormat {
    const char* name;
    const char* fileName;
    bool (*write)(const std::string& path, std::string* error);
};

// A screen point, or the first picture colour met going sideways from it.
struct RestCase {
    const char* name;
    int dy;    // from the screen centre
    int scan;  // 0: the point itself; 1: look rightwards; -1: leftwards
    StripeColour expected;
};

// The first colour of the test picture, other than the one at (x, y), met going along the
// row in `direction` and holding for a few pixels: filtering in linear light, as high dynamic
// range pictures are filtered, blends two stripes through colours near a third for a pixel.
std::optional<StripeColour> firstOtherColour(const Screenshot& shot, int x, int y, int direction)
{
    constexpr int steadyPixels = 4;
    const std::optional<StripeColour> start = classify(shot.at(x, y));
    std::optional<StripeColour> candidate;
    int run = 0;
    for (int scanX = x; scanX >= 0 && scanX < shot.width; scanX += direction) {
        const std::optional<StripeColour> seen = classify(shot.at(scanX, y));
        run = sameColour(seen, candidate) ? run + 1 : 1;
        candidate = seen;
        if (seen && !sameColour(seen, start) && run == steadyPixels)
            return seen;
    }
    return std::nullopt;
}

using PictureAtRestTest = ViewerTestWithParam<std::tuple<PictureFormat, RestCase>>;

TEST_P(PictureAtRestTest, ShowsTheQuarterPointUnmirrored)
{
    const PictureFormat& format = std::get<0>(GetParam());
    const RestCase& probe = std::get<1>(GetParam());
    const std::string path = fixtures_.file(format.fileName);
    std::string error;
    ASSERT_TRUE(format.write(path, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));

    const int y = centreY + probe.dy;
    const std::optional<StripeColour> seen =
        probe.scan == 0 ? classify(lastShot_.at(centreX, y))
                        : firstOtherColour(lastShot_, centreX, y, probe.scan);
    EXPECT_TRUE(sameColour(seen, probe.expected))
        << "expected " << describe(probe.expected) << ", saw " << describe(seen)
        << " (screen centre is " << describe(lastShot_.at(centreX, centreY)) << ", probe row " << y
        << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Stripes, PictureAtRestTest,
    ::testing::Combine(
        ::testing::Values(PictureFormat{"Png", "stripes.png", writeStripesPng},
                          PictureFormat{"Tga", "stripes.tga", writeStripesTga},
                          PictureFormat{"Jpeg", "stripes.jpg", writeStripesJpeg},
                          PictureFormat{"Exr", "stripes.exr", writeStripesExr},
                          PictureFormat{"Radiance", "stripes.hdr", writeStripesRadiance},
                          PictureFormat{"WebP", "stripes.webp", writeStripesWebP},
                          PictureFormat{"Heic", "stripes.heic", writeStripesHeic},
                          PictureFormat{"Avif", "stripes.avif", writeStripesAvif},
                          // Read as its content says, whatever its name.
                          PictureFormat{"JpegNamedPng", "stripes.png", writeStripesJpeg}),
        ::testing::Values(
            RestCase{"AboveCentreIsTheQuarterStripesUpperHalf", -probeOffset, 0, {2, true}},
            RestCase{"BelowCentreIsTheQuarterStripesLowerHalf", probeOffset, 0, {2, false}},
            RestCase{"RightOfCentreIsTheNextStripe", -probeOffset, 1, {3, true}},
            RestCase{"LeftOfCentreIsThePreviousStripe", -probeOffset, -1, {1, true}},
            RestCase{"RightOfCentreBelowIsTheNextStripe", probeOffset, 1, {3, false}},
            RestCase{"LeftOfCentreBelowIsThePreviousStripe", probeOffset, -1, {1, false}})),
    [](const ::testing::TestParamInfo<std::tuple<PictureFormat, RestCase>>& test) {
        return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
    });

// On a bare X server the first focus change reads to GLFW as the pointer leaving, and it warps
// the pointer; a viewer that captured the pointer by then would take that for a turn.
TEST_F(ViewerTest, StartsAtRestFromTheServersOwnPointerRootFocus)
{
    x_->setFocusPointerRoot();
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const Screenshot& shot = lastShot_;
    const int above = centreY - probeOffset;
    const int below = centreY + probeOffset;
    const StripeColour upper{2, true};
    const StripeColour lower{2, false};
    const StripeColour right{3, true};
    const StripeColour left{1, true};
    const std::optional<StripeColour> seenAbove = classify(shot.at(centreX, above));
    const std::optional<StripeColour> seenBelow = classify(shot.at(centreX, below));
    const std::optional<StripeColour> seenRight = firstOtherColour(shot, centreX, above, 1);
    const std::optional<StripeColour> seenLeft = firstOtherColour(shot, centreX, above, -1);
    EXPECT_TRUE(sameColour(seenAbove, upper)) << "above the centre: " << describe(seenAbove);
    EXPECT_TRUE(sameColour(seenBelow, lower)) << "below the centre: " << describe(seenBelow);
    EXPECT_TRUE(sameColour(seenRight, right)) << "right of the centre: " << describe(seenRight);
    EXPECT_TRUE(sameColour(seenLeft, left)) << "left of the centre: " << describe(seenLeft);
}

// --- Looking around ---------------------------------------------------------------------------

struct LookCase {
    const char* name;
    int dx;  // pointer motion a step, or
    int dy;
    const char* keysym;     // a key tapped a step
    int probeDy;            // screen point watched, from the centre
    StripeColour expected;  // the first new colour it shows
};

using LookAroundTest = ViewerTestWithParam<LookCase>;

// Turns the view a little at a time, however sensitive the viewer is, until the watched point
// changes colour: the colour it changes to tells which way the view turned.
TEST_P(LookAroundTest, TurnsTheWayTheUserMeans)
{
    const LookCase& look = GetParam();
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    x_->setKeyAutoRepeat(false);
    const int y = centreY + look.probeDy;
    const std::optional<StripeColour> atRest = classify(lastShot_.at(centreX, y));

    constexpr int maxSteps = 120;
    std::optional<StripeColour> seen = atRest;
    for (int step = 0; step < maxSteps && sameColour(seen, atRest); ++step) {
        if (look.keysym) {
            ASSERT_TRUE(x_->tapKey(look.keysym)) << "no key for keysym " << look.keysym;
        } else {
            x_->movePointerBy(look.dx, look.dy);
        }
        // Colours between two of the picture's (filtering at a border) are looked past.
        waitUntil(
            [&] {
                lastShot_ = x_->screenshot();
                const std::optional<StripeColour> now = classify(lastShot_.at(centreX, y));
                if (now)
                    seen = now;
                return now && !sameColour(now, atRest);
            },
            150ms, 20ms);
        ASSERT_TRUE(viewer_.running()) << "the viewer " << viewer_.describeEnd();
    }
    EXPECT_TRUE(sameColour(seen, look.expected))
        << "from " << describe(atRest) << " the view should have turned to "
        << describe(look.expected) << ", but showed " << describe(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Input, LookAroundTest,
    ::testing::Values(LookCase{"PointerRightTurnsRight", 4, 0, nullptr, -probeOffset, {3, true}},
                      LookCase{"PointerLeftTurnsLeft", -4, 0, nullptr, -probeOffset, {1, true}},
                      LookCase{"PointerUpLooksUp", 0, -2, nullptr, probeOffset, {2, true}},
                      LookCase{"PointerDownLooksDown", 0, 2, nullptr, -probeOffset, {2, false}},
                      LookCase{"RightArrowTurnsRight", 0, 0, "Right", -probeOffset, {3, true}},
                      LookCase{"LeftArrowTurnsLeft", 0, 0, "Left", -probeOffset, {1, true}},
                      LookCase{"UpArrowLooksUp", 0, 0, "Up", probeOffset, {2, true}},
                      LookCase{"DownArrowLooksDown", 0, 0, "Down", -probeOffset, {2, false}}),
    caseName<LookCase>);

// The screen once it has stopped changing: two screenshots alike, taken further apart than the
// moment after which a view that has stopped moving is drawn once more, at its sharpest.
Screenshot settledShot(XClient& x)
{
    constexpr auto apart = 250ms;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    Screenshot shot = x.screenshot();
    for (;;) {
        std::this_thread::sleep_for(apart);
        Screenshot next = x.screenshot();
        if ((!next.empty() && next.rgb == shot.rgb) || std::chrono::steady_clock::now() > deadline)
            return next;
        shot = std::move(next);
    }
}

// A motion as long as the window is high turns half a turn: half of it to the right faces the
// middle of the picture.
TEST_F(ViewerTest, PointerMovedHalfTheHeightRightTurnsAQuarter)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    x_->movePointerBy(screenSize.height / 2, 0);
    const StripeColour middle{stripeCount / 2, true};
    Screenshot shot;
    const bool turned = waitUntil(
        [&] {
            shot = x_->screenshot();
            return sameColour(classify(shot.at(centreX, centreY - probeOffset)), middle);
        },
        5s, 50ms);
    EXPECT_TRUE(turned) << "the centre shows "
                        << describe(classify(shot.at(centreX, centreY - probeOffset)));
}

// Half the height downwards looks straight down, where every stripe's lower half meets.
TEST_F(ViewerTest, PointerMovedHalfTheHeightDownLooksStraightDown)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    x_->movePointerBy(0, screenSize.height / 2);
    const bool turned = waitUntil(
        [&] {
            const std::optional<StripeColour> colour =
                classify(x_->screenshot().at(centreX, centreY - probeOffset));
            return colour && !colour->upper;
        },
        5s, 50ms);
    ASSERT_TRUE(turned) << "the view never turned down";
    const Screenshot shot = settledShot(*x_);
    bool seen[stripeCount] = {};
    constexpr int radius = 30;
    for (int degrees = 0; degrees < 360; degrees += 5) {
        const double angle = degrees * 3.14159265358979 / 180.0;
        const int x = centreX + static_cast<int>(radius * std::cos(angle));
        const int y = centreY + static_cast<int>(radius * std::sin(angle));
        const std::optional<StripeColour> colour = classify(shot.at(x, y));
        if (colour) {
            EXPECT_FALSE(colour->upper) << "the upper half shows at " << x << ", " << y;
            seen[colour->stripe] = true;
        }
    }
    for (int stripe = 0; stripe < stripeCount; ++stripe)
        EXPECT_TRUE(seen[stripe]) << "stripe " << stripe << " is not around the screen centre";
}

// --- Zoom ------------------------------------------------------------------------------------

// The screen width of the stripe at the centre of `shot` (the screen, or a window's part of
// it), on the row `y`: between the first pixels, either way, from which another stripe holds
// steady.
int centreStripeWidth(const Screenshot& shot, int y)
{
    const int middle = shot.width / 2;
    const std::optional<StripeColour> centre = classify(shot.at(middle, y));
    int edges[2] = {0, shot.width};
    for (const int direction : {-1, 1}) {
        int run = 0;
        for (int x = middle; x >= 0 && x < shot.width; x += direction) {
            run = sameColour(classify(shot.at(x, y)), centre) ? 0 : run + 1;
            if (run == 4) {
                edges[direction > 0 ? 1 : 0] = x - 3 * direction;
                break;
            }
        }
    }
    return edges[1] - edges[0];
}

// A stripe spans 45 degrees about the view's centre: tan(22.5) of the screen's focal length
// either way, which is half the screen's height over tan(half the field of view).
double expectedStripeWidth(double fieldOfView)
{
    const double radians = 3.14159265358979 / 180.0;
    return screenSize.height * std::tan(22.5 * radians) / std::tan(fieldOfView / 2 * radians);
}

struct ZoomCase {
    const char* name;
    int wheelNotches;    // away from the user: in
    const char* keysym;  // pressed three times, or null
    double fieldOfView;  // after the three steps
};

using ZoomTest = ViewerTestWithParam<ZoomCase>;

TEST_P(ZoomTest, ThreeStepsScaleTheCentreByTheFieldOfView)
{
    const ZoomCase& zoom = GetParam();
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const int y = centreY - probeOffset;
    const int before = centreStripeWidth(settledShot(*x_), y);
    // The sphere's facets, flat between meridians, make every stripe a little narrower.
    EXPECT_NEAR(before, expectedStripeWidth(65.0), expectedStripeWidth(65.0) * 0.04) << "at rest";
    if (zoom.keysym) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(x_->tapKey(zoom.keysym)) << "no key for keysym " << zoom.keysym;
    } else {
        x_->turnWheel(zoom.wheelNotches);
    }
    // The facets narrow the stripe alike at every zoom: the factor is what must hold.
    const double factor = expectedStripeWidth(zoom.fieldOfView) / expectedStripeWidth(65.0);
    double seen = 1.0;
    waitUntil(
        [&] {
            seen = centreStripeWidth(settledShot(*x_), y) / static_cast<double>(before);
            return std::abs(seen - factor) <= 0.02 * factor;
        },
        5s, 50ms);
    EXPECT_NEAR(seen, factor, 0.02 * factor)
        << "the centre stripe grew by that factor from " << before << " pixels";
}

// Three sixths of an octave: 65 / 2^(1/2) degrees in, 65 * 2^(1/2) out.
INSTANTIATE_TEST_SUITE_P(Steps, ZoomTest,
                         ::testing::Values(ZoomCase{"WheelAwayZoomsIn", 3, nullptr, 45.962},
                                           ZoomCase{"WheelTowardsZoomsOut", -3, nullptr, 91.924},
                                           ZoomCase{"PlusKeyZoomsIn", 0, "plus", 45.962},
                                           ZoomCase{"MinusKeyZoomsOut", 0, "minus", 91.924},
                                           ZoomCase{"KeypadPlusZoomsIn", 0, "KP_Add", 45.962},
                                           ZoomCase{"KeypadMinusZoomsOut", 0, "KP_Subtract",
                                                    91.924}),
                         caseName<ZoomCase>);

// Zoomed in to half the field of view, half the height rightwards turns an eighth, not a quarter.
TEST_F(ViewerTest, ZoomedInThePointerTurnsInProportion)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    x_->turnWheel(6);
    const int y = centreY - probeOffset;
    waitUntil([&] { return centreStripeWidth(settledShot(*x_), y) > screenSize.width / 2; }, 5s,
              50ms);
    x_->movePointerBy(screenSize.height / 2, 0);
    const StripeColour next{3, true};
    Screenshot shot;
    const bool turned = waitUntil(
        [&] {
            shot = x_->screenshot();
            return sameColour(classify(shot.at(centreX, y)), next);
        },
        5s, 50ms);
    EXPECT_TRUE(turned) << "the centre shows " << describe(classify(shot.at(centreX, y)));
}

// The field of view stops at its limits: far past the widest, one step back in is one step from
// the limit.
TEST_F(ViewerTest, ZoomStopsAtItsWidestField)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const int y = centreY - probeOffset;
    const double atRest = centreStripeWidth(settledShot(*x_), y);
    const auto factorReaches = [&](double factor) {
        double seen = 0.0;
        waitUntil(
            [&] {
                seen = centreStripeWidth(settledShot(*x_), y) / atRest;
                return std::abs(seen - factor) <= 0.02 * factor;
            },
            5s, 50ms);
        return seen;
    };
    x_->turnWheel(-30);
    const double widest = expectedStripeWidth(100.0) / expectedStripeWidth(65.0);
    EXPECT_NEAR(factorReaches(widest), widest, 0.02 * widest) << "zoomed far out";
    x_->turnWheel(1);
    const double oneIn =
        expectedStripeWidth(100.0 / std::exp2(1.0 / 6.0)) / expectedStripeWidth(65.0);
    EXPECT_NEAR(factorReaches(oneIn), oneIn, 0.02 * oneIn) << "one step in from the widest";
}

// An OpenGL error raised while drawing is found before the next frame, which the viewer draws
// by itself once the view has been still for a moment: the error is printed and the run fails.
TEST_F(ViewerTest, OpenGLErrorWhileDrawingEndsTheRunWithStatus1)
{
    extraVariables_ = {{"LD_PRELOAD", CELORAMA_GL_ERROR_SHIM_PATH}};
    std::string error;
    ASSERT_TRUE(viewer_.start(viewerPath, viewerOptions({stripesPng()}), &error)) << error;
    ASSERT_TRUE(viewer_.waitForExit(exitTimeout)) << "the viewer went on after the error";
    const ChildResult result = viewer_.finish(0ms);
    EXPECT_TRUE(result.exitedWith(1)) << result.describe();
    EXPECT_EQ(result.err, "celorama: OpenGL Error: invalid enumerant\n");
}

// The picture's left and right edges meet a quarter turn to the left; edge texels blended with
// a border colour there once drew a dark line down the seam. The picture is flat grey but for
// a dark band ahead at rest, which shows when the view has turned away from it.
TEST_F(ViewerTest, SeamOfAFlatPictureIsInvisible)
{
    const std::string path = fixtures_.file("grey.png");
    PngSpec spec;
    spec.width = 256;  // texels several pixels wide, so a blend at the edge cannot slip between
    spec.height = 128;
    spec.colorType = pngGrey;
    const auto grey = [](int x, int) {
        return PngPixel{static_cast<uint16_t>(x > 50 && x < 78 ? 50 : 200), 0, 0, 0};
    };
    std::string error;
    ASSERT_TRUE(writePng(path, spec, grey, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    x_->movePointerBy(-screenSize.height / 2, 0);
    const auto bandGone = [&] {
        const Screenshot shot = x_->screenshot();
        for (int x = 0; x < shot.width; ++x) {
            if (shot.at(x, centreY).red < 100)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(bandGone, 5s, 50ms)) << "the view never turned away from the band";
    const Screenshot shot = settledShot(*x_);
    for (int x = 0; x < shot.width; ++x) {
        const Rgb seen = shot.at(x, centreY);
        ASSERT_NEAR(seen.red, 200, 2) << "column " << x << " shows " << describe(seen);
    }
}

// Six tiles of distinct colours in three columns and two rows: a cube's faces.
Rgb tileColour(int x, int y, int tileSide)
{
    return palette[(y / tileSide) * 3 + x / tileSide];
}

constexpr int tileSide = 64;

bool writeTilesPng(const std::string& path, std::string* error)
{
    PngSpec spec;
    spec.width = 3 * tileSide;
    spec.height = 2 * tileSide;
    return writePng(
        path, spec,
        [](int x, int y) {
            const Rgb rgb = tileColour(x, y, tileSide);
            return PngPixel{rgb.red, rgb.green, rgb.blue, 0};
        },
        error);
}

bool writeTilesJpeg(const std::string& path, std::string* error)
{
    return writeRgbJpeg(
        path, 3 * tileSide, 2 * tileSide, [](int x, int y) { return tileColour(x, y, tileSide); },
        error);
}

Rgb tilesColour(int x, int y)
{
    return tileColour(x, y, tileSide);
}

bool writeTilesExr(const std::string& path, std::string* error)
{
    return writeLinearExr(path, 3 * tileSide, 2 * tileSide, tilesColour, error);
}

bool writeTilesRadiance(const std::string& path, std::string* error)
{
    return writeLinearRadiance(path, 3 * tileSide, 2 * tileSide, tilesColour, error);
}

bool writeTilesWebP(const std::string& path, std::string* error)
{
    return writeWebP(path, rgbSpec(3 * tileSide, 2 * tileSide), pixelsOf(tilesColour),
                     {"-lossless"}, error);
}

bool writeTilesHeic(const std::string& path, std::string* error)
{
    return writeHeifFixture(path, rgbSpec(3 * tileSide, 2 * tileSide), pixelsOf(tilesColour),
                            HeifEncoder::heifEnc, {"-q", "90"}, error);
}

bool writeTilesAvif(const std::string& path, std::string* error)
{
    return writeHeifFixture(path, rgbSpec(3 * tileSide, 2 * tileSide), pixelsOf(tilesColour),
                            HeifEncoder::avifenc, {"-s", "10"}, error);
}

// Run-length encoded, top row first, so the enlarged TGA route is taken with its header honoured.
bool writeTilesTga(const std::string& path, std::string* error)
{
    const int width = 3 * tileSide;
    const int height = 2 * tileSide;
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 10;
    bytes[12] = static_cast<uint8_t>(width);
    bytes[14] = static_cast<uint8_t>(height);
    bytes[16] = 24;
    bytes[17] = 0x20;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += tileSide / 2) {
            const Rgb rgb = tileColour(x, y, tileSide);
            bytes.insert(bytes.end(), {static_cast<uint8_t>(0x80 | (tileSide / 2 - 1)), rgb.blue,
                                       rgb.green, rgb.red});
        }
    }
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

using CubeAtRestTest = ViewerTestWithParam<PictureFormat>;

TEST_P(CubeAtRestTest, ShowsTheBottomRightTileAhead)
{
    const PictureFormat& format = GetParam();
    const std::string path = fixtures_.file(format.fileName);
    std::string error;
    ASSERT_TRUE(format.write(path, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    const Rgb expected = palette[5];
    for (const int dy : {-probeOffset, 0, probeOffset}) {
        const Rgb seen = lastShot_.at(centreX, centreY + dy);
        EXPECT_TRUE(std::abs(seen.red - expected.red) < 16 &&
                    std::abs(seen.green - expected.green) < 16 &&
                    std::abs(seen.blue - expected.blue) < 16)
            << "expected the bottom-right tile's " << describe(expected) << ", saw "
            << describe(seen) << " at row " << centreY + dy;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, CubeAtRestTest,
                         ::testing::Values(PictureFormat{"Png", "tiles.png", writeTilesPng},
                                           PictureFormat{"Tga", "tiles.tga", writeTilesTga},
                                           PictureFormat{"Jpeg", "tiles.jpg", writeTilesJpeg},
                                           PictureFormat{"Exr", "tiles.exr", writeTilesExr},
                                           PictureFormat{"Radiance", "tiles.hdr",
                                                         writeTilesRadiance},
                                           PictureFormat{"WebP", "tiles.webp", writeTilesWebP},
                                           PictureFormat{"Heic", "tiles.heic", writeTilesHeic},
                                           PictureFormat{"Avif", "tiles.avif", writeTilesAvif}),
                         caseName<PictureFormat>);

// The tiles beside a face in the picture are mostly not beside it on the cube. Filtered as one
// texture, or enlarged as one picture, each face took in a little of its neighbours in the
// picture: a thin line of wrong colours down every edge of the cube. With a texture of its own
// for each face, every pixel of the screen is one of the six colours, wherever the view turns.
struct CubeSeamCase {
    const char* name;
    const char* fileName;
    int tileSide;
    bool (*write)(const std::string& path, int tileSide, std::string* error);
};

bool writeCubePng(const std::string& path, int side, std::string* error)
{
    PngSpec png;
    png.width = 3 * side;
    png.height = 2 * side;
    return writePng(
        path, png,
        [side](int x, int y) {
            const Rgb rgb = tileColour(x, y, side);
            return PngPixel{rgb.red, rgb.green, rgb.blue, 0};
        },
        error);
}

// Uncompressed, bottom row first. Widths that are no power of two make the viewer enlarge each
// tile to one.
bool writeCubeTga(const std::string& path, int side, std::string* error)
{
    const int width = 3 * side;
    const int height = 2 * side;
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width & 0xff);
    bytes[13] = static_cast<uint8_t>(width >> 8);
    bytes[14] = static_cast<uint8_t>(height & 0xff);
    bytes[15] = static_cast<uint8_t>(height >> 8);
    bytes[16] = 24;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb rgb = tileColour(x, y, side);
            bytes.insert(bytes.end(), {rgb.blue, rgb.green, rgb.red});
        }
    }
    if (!writeFile(path, bytes)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The tile whose colour `rgb` is, to within the screen's rounding; -1 for any other colour.
int tileShown(Rgb rgb)
{
    constexpr int rounding = 2;
    for (int tile = 0; tile < 6; ++tile) {
        const Rgb& p = palette[tile];
        if (std::abs(p.red - rgb.red) <= rounding && std::abs(p.green - rgb.green) <= rounding &&
            std::abs(p.blue - rgb.blue) <= rounding)
            return tile;
    }
    return -1;
}

// A view direction and the tiles that fill the screen there: one ahead along each axis, three
// where the view faces a corner of the cube.
struct CubeView {
    const char* name;
    int yaw;    // degrees, right of the start
    int pitch;  // degrees, downwards
    std::vector<int> tiles;
};

const CubeView cubeViews[] = {
    {"at rest", 0, 0, {5}},
    {"right", 90, 0, {2}},
    {"behind", 180, 0, {1}},
    {"left", 270, 0, {0}},
    {"up", 270, -90, {4}},
    {"down", 270, 90, {3}},
    {"behind, left and below", 225, 30, {0, 1, 3}},
    {"right, behind and below", 135, 30, {1, 2, 3}},
    {"ahead, right and below", 45, 30, {2, 3, 5}},
    {"left, ahead and below", -45, 30, {0, 3, 5}},
    {"left, ahead and above", -45, -30, {0, 4, 5}},
    {"ahead, right and above", 45, -30, {2, 4, 5}},
    {"right, behind and above", 135, -30, {1, 2, 4}},
    {"behind, left and above", 225, -30, {0, 1, 4}},
};

// Moves the captured pointer by (dx, dy) in steps that stay on the screen. After each the
// viewer puts the pointer back at the centre, which shows it has taken the step in.
bool moveCapturedPointer(XClient& x, int dx, int dy)
{
    constexpr int longestStep = 60;
    const auto atCentre = [&] {
        const PointerPosition p = x.pointerPosition();
        return p.x == centreX && p.y == centreY;
    };
    while (dx != 0 || dy != 0) {
        if (!waitUntil(atCentre, focusTimeout))
            return false;
        const int stepX = std::clamp(dx, -longestStep, longestStep);
        const int stepY = std::clamp(dy, -longestStep, longestStep);
        x.movePointerBy(stepX, stepY);
        dx -= stepX;
        dy -= stepY;
    }
    return waitUntil(atCentre, focusTimeout);
}

using CubeSeamTest = ViewerTestWithParam<CubeSeamCase>;

TEST_P(CubeSeamTest, EveryPixelIsOneTilesColourInEveryDirection)
{
    const CubeSeamCase& cube = GetParam();
    const std::string path = fixtures_.file(cube.fileName);
    std::string error;
    ASSERT_TRUE(cube.write(path, cube.tileSide, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));

    // 180 degrees a screen height of motion.
    const auto pixels = [](int degrees) { return degrees * screenSize.height / 180; };
    int yaw = 0;
    int pitch = 0;
    for (const CubeView& view : cubeViews) {
        ASSERT_TRUE(moveCapturedPointer(*x_, pixels(view.yaw - yaw), pixels(view.pitch - pitch)))
            << "the viewer never took in the pointer's motion towards " << view.name;
        yaw = view.yaw;
        pitch = view.pitch;

        // Which tiles show, and how many of their pixels: a few hundred each at least.
        std::vector<int> shown;
        const auto tilesOnScreen = [&](const Screenshot& shot) {
            int count[6] = {};
            for (int y = 0; y < shot.height; ++y) {
                for (int x = 0; x < shot.width; ++x) {
                    const int tile = tileShown(shot.at(x, y));
                    if (tile >= 0)
                        ++count[tile];
                }
            }
            std::vector<int> tiles;
            for (int tile = 0; tile < 6; ++tile) {
                if (count[tile] >= 300)
                    tiles.push_back(tile);
            }
            return tiles;
        };
        waitUntil(
            [&] {
                shown = tilesOnScreen(x_->screenshot());
                return shown == view.tiles;
            },
            5s, 50ms);
        const Screenshot shot = settledShot(*x_);
        shown = tilesOnScreen(shot);
        std::string tileList;
        for (const int tile : shown)
            tileList += " " + std::to_string(tile);
        ASSERT_EQ(shown, view.tiles)
            << "looking " << view.name << " the screen shows tiles" << tileList;

        int strays = 0;
        std::string first;
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                if (tileShown(shot.at(x, y)) >= 0)
                    continue;
                if (strays++ == 0)
                    first = describe(shot.at(x, y)) + " at (" + std::to_string(x) + ", " +
                            std::to_string(y) + ")";
            }
        }
        ASSERT_EQ(strays, 0) << "looking " << view.name << ", " << strays
                             << " pixels show no tile's colour, the first " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, CubeSeamTest,
                         ::testing::Values(CubeSeamCase{"Png", "cube.png", 64, writeCubePng},
                                           // Tiles of 48 are enlarged to 64 each.
                                           CubeSeamCase{"TgaOfTilesNoPowerOfTwo", "cube.tga", 48,
                                                        writeCubeTga}),
                         caseName<CubeSeamCase>);

// --- Full screen and a window -----------------------------------------------------------------

// f leaves full screen for a window of two thirds of the screen's size, centred on it.
constexpr WindowGeometry fullScreen{0, 0, screenSize.width, screenSize.height};
constexpr WindowGeometry twoThirds{(screenSize.width - screenSize.width * 2 / 3) / 2,
                                   (screenSize.height - screenSize.height * 2 / 3) / 2,
                                   screenSize.width * 2 / 3, screenSize.height * 2 / 3};

constexpr double degree = 3.14159265358979 / 180.0;

std::string describe(const WindowGeometry& geometry)
{
    return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " at (" +
           std::to_string(geometry.x) + ", " + std::to_string(geometry.y) + ")";
}

// In pixels, for a view `height` pixels high at the start's field of view: a point `a` off the
// view's axis shows focalLength * tan(a) from the view's centre.
double focalLength(int height)
{
    return height / 2.0 / std::tan(65.0 / 2.0 * degree);
}

// Where one colour of the test picture gives way to another along a row or a column of
// pixels, `at` pixels from its start (pixel i spans i to i + 1): midway across any blend.
struct ColourChange {
    double at;
    StripeColour before;
    StripeColour after;
};

std::string describe(const std::vector<ColourChange>& changes)
{
    if (changes.empty())
        return "none";
    std::string text;
    for (const ColourChange& change : changes) {
        char at[32];
        std::snprintf(at, sizeof at, "%.1f", change.at);
        text += std::string(text.empty() ? "" : "; ") + describe(change.before) + " to " +
                describe(change.after) + " at " + at;
    }
    return text;
}

// A colour counts once it holds for a few pixels, so that blends at a border are looked past.
std::vector<ColourChange> colourChanges(const std::vector<Rgb>& line)
{
    constexpr int steadyPixels = 4;
    std::vector<ColourChange> changes;
    std::optional<StripeColour> steady;
    int steadyEnd = 0;  // just past the last pixel of the colour that held last
    std::optional<StripeColour> run;
    int runStart = 0;
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
        const std::optional<StripeColour> seen = classify(line[static_cast<size_t>(i)]);
        if (!sameColour(seen, run)) {
            run = seen;
            runStart = i;
        }
        if (!run || i + 1 - runStart < steadyPixels)
            continue;
        if (steady && !sameColour(run, steady))
            changes.push_back({(steadyEnd + runStart) / 2.0, *steady, *run});
        steady = run;
        steadyEnd = i + 1;
    }
    return changes;
}

std::vector<ColourChange> changesAlongRow(const Screenshot& shot, int y)
{
    std::vector<Rgb> row;
    for (int x = 0; x < shot.width; ++x)
        row.push_back(shot.at(x, y));
    return colourChanges(row);
}

std::vector<ColourChange> changesDownColumn(const Screenshot& shot, int x)
{
    std::vector<Rgb> column;
    for (int y = 0; y < shot.height; ++y)
        column.push_back(shot.at(x, y));
    return colourChanges(column);
}

// The stripes' borders along a row above the horizon (`upper`) or below it, in a level view
// `yaw` degrees right of the start, `width` x `height` pixels: stripe s spans 45 degrees about
// (s - 2) * 45.
std::vector<ColourChange> expectedBorders(double yaw, int width, int height, bool upper)
{
    std::vector<ColourChange> borders;
    for (int stripe = 0; stripe < stripeCount; ++stripe) {
        const double off = std::remainder((stripe - 2) * 45.0 - 22.5 - yaw, 360.0);
        if (std::abs(off) >= 85.0)
            continue;
        const double at = width / 2.0 + focalLength(height) * std::tan(off * degree);
        if (at > 0.0 && at < width)
            borders.push_back(
                {at, {(stripe + stripeCount - 1) % stripeCount, upper}, {stripe, upper}});
    }
    std::sort(borders.begin(), borders.end(),
              [](const ColourChange& a, const ColourChange& b) { return a.at < b.at; });
    return borders;
}

// Whether the changes are those expected, each within a pixel or two.
bool sameChanges(const std::vector<ColourChange>& seen, const std::vector<ColourChange>& expected)
{
    constexpr double tolerance = 2.0;
    if (seen.size() != expected.size())
        return false;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!sameColour(seen[i].before, expected[i].before) ||
            !sameColour(seen[i].after, expected[i].after) ||
            std::abs(seen[i].at - expected[i].at) > tolerance)
            return false;
    }
    return true;
}

// Where the view of the test picture looks, in degrees: level and turned right of the start, or
// turned down from it, never both.
struct ExpectedView {
    double yaw;
    double pitch;
};

// What tells a view's direction: the stripes' borders above and below the horizon, and the
// horizon down the centre's column.
struct SeenView {
    std::vector<ColourChange> above;
    std::vector<ColourChange> below;
    std::vector<ColourChange> down;
};

SeenView seenView(const Screenshot& shot)
{
    return {changesAlongRow(shot, shot.height / 2 - probeOffset),
            changesAlongRow(shot, shot.height / 2 + probeOffset),
            changesDownColumn(shot, shot.width / 2)};
}

// Level views show the stripes' borders where the yaw puts them; pitched ones, only ever
// looked at with the picture's middle ahead, the horizon f * tan(pitch) above the centre.
SeenView expectedView(ExpectedView view, int width, int height)
{
    const double horizon = height / 2.0 - focalLength(height) * std::tan(view.pitch * degree);
    const StripeColour ahead = stripeAt(
        static_cast<int>(std::lround(pictureWidth / 4 + view.yaw / 360.0 * pictureWidth)), 0);
    SeenView expected;
    if (view.pitch == 0.0) {
        expected.above = expectedBorders(view.yaw, width, height, true);
        expected.below = expectedBorders(view.yaw, width, height, false);
    }
    expected.down = {{horizon, {ahead.stripe, true}, {ahead.stripe, false}}};
    return expected;
}

bool showsView(const Screenshot& shot, ExpectedView view)
{
    const SeenView seen = seenView(shot);
    const SeenView expected = expectedView(view, shot.width, shot.height);
    return sameChanges(seen.down, expected.down) &&
           (view.pitch != 0.0 ||
            (sameChanges(seen.above, expected.above) && sameChanges(seen.below, expected.below)));
}

std::string describeView(const Screenshot& shot, ExpectedView view)
{
    const SeenView seen = seenView(shot);
    const SeenView expected = expectedView(view, shot.width, shot.height);
    std::string text =
        "down the centre: " + describe(seen.down) + " (expected " + describe(expected.down) + ")";
    if (view.pitch == 0.0) {
        text += "\nabove the horizon: " + describe(seen.above) + " (expected " +
                describe(expected.above) + ")\nbelow it: " + describe(seen.below) + " (expected " +
                describe(expected.below) + ")";
    }
    return text;
}

// Where the picture does not reach: black pixels, counted, and the first of them.
std::string blackPixels(const Screenshot& shot)
{
    int count = 0;
    std::string first;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (isBlack(shot.at(x, y)) && count++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return count == 0 ? std::string()
                      : std::to_string(count) + " black pixels, the first at " + first;
}

class WindowModeTest : public ViewerTest {
protected:
    // Presses f, then waits for the viewer's window to be `expected`, to have the keyboard,
    // and to show `view` of the picture all over.
    void switchWindowMode(const WindowGeometry& expected, ExpectedView view)
    {
        ASSERT_TRUE(x_->tapKey("f"));
        ASSERT_NO_FATAL_FAILURE(waitForWindow(expected, view, "after f"));
        ASSERT_TRUE(x_->waitForFocus(window_, focusTimeout))
            << "after f the focus is on 0x" << std::hex << x_->focusedWindow()
            << ", the window is 0x" << window_;
    }

    // Waits for the window to be `expected` and to show `view` all over it.
    void waitForWindow(const WindowGeometry& expected, ExpectedView view, const char* when)
    {
        WindowGeometry seen;
        const bool shown = waitUntil(
            [&] {
                seen = x_->geometry(window_);
                lastShot_ = x_->screenshot().within(seen);
                return seen == expected && blackPixels(lastShot_).empty() &&
                       showsView(lastShot_, view);
            },
            windowTimeout, 50ms);
        ASSERT_EQ(describe(seen), describe(expected))
            << when << "; viewer " << viewer_.describeEnd();
        const std::string black = blackPixels(lastShot_);
        ASSERT_TRUE(shown) << when << " the window shows "
                           << (black.empty() ? "the picture in every pixel" : black) << "\n"
                           << describeView(lastShot_, view);
    }

    // Drags with the left button by (dx, dy) from where the pointer is, and releases the
    // button once the window shows `view`.
    void drag(int dx, int dy, ExpectedView view)
    {
        const WindowGeometry window = x_->geometry(window_);
        x_->buttonDown(1);
        x_->movePointerBy(dx, dy);
        const bool turned = waitUntil(
            [&] {
                lastShot_ = x_->screenshot().within(window);
                return showsView(lastShot_, view);
            },
            10s, 50ms);
        x_->buttonUp(1);
        ASSERT_TRUE(turned) << "after dragging by (" << dx << ", " << dy << "):\n"
                            << describeView(lastShot_, view);
    }

    bool pointerIn(const WindowGeometry& window)
    {
        const PointerPosition p = x_->pointerPosition();
        return p.x >= window.x && p.x < window.x + window.width && p.y >= window.y &&
               p.y < window.y + window.height;
    }
};

constexpr ExpectedView atRest{0.0, 0.0};

// The view a drag by (dx, dy) from the pointer's place `from` leaves in `window`, from rest at
// the start's field of view: the point grabbed stays under the pointer. Along the middle row
// or column, which these drags keep to, the turn is the difference of the two pixels' angles
// from the middle.
ExpectedView grabbed(const WindowGeometry& window, PointerPosition from, int dx, int dy)
{
    const double focal = window.height / 2.0 / std::tan(65.0 * degree / 2);
    const auto angle = [&](double offset) { return std::atan(offset / focal) / degree; };
    const double x = from.x - window.x + 0.5 - window.width / 2.0;
    const double y = from.y - window.y + 0.5 - window.height / 2.0;
    return {-(angle(x + dx) - angle(x)), -(angle(y + dy) - angle(y))};
}

// Into the window and back: each time the picture is as it was, upright and unmirrored, every
// pixel of the window showing it, and the keyboard the viewer's. Back in full screen the
// pointer is captured again: a quarter of the screen's height turns an eighth of a turn.
TEST_F(WindowModeTest, FSwitchesToACentredWindowAndBackToFullScreen)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    ASSERT_TRUE(showsView(lastShot_, atRest)) << "at the start\n"
                                              << describeView(lastShot_, atRest);
    ASSERT_NO_FATAL_FAILURE(switchWindowMode(twoThirds, atRest));
    ASSERT_NO_FATAL_FAILURE(switchWindowMode(fullScreen, atRest));

    const int eighthTurn = screenSize.height / 4;
    x_->movePointerBy(eighthTurn, 0);
    const ExpectedView turned{45.0, 0.0};
    const bool shown = waitUntil(
        [&] {
            lastShot_ = x_->screenshot();
            return showsView(lastShot_, turned);
        },
        10s, 50ms);
    EXPECT_TRUE(shown) << "after the pointer moved " << eighthTurn << " pixels right:\n"
                       << describeView(lastShot_, turned);
}

struct DragCase {
    const char* name;
    int dx;
    int dy;
};

class WindowDragTableTest : public WindowModeTest,
                            public ::testing::WithParamInterface<DragCase> {};

// In a window the pointer is free: only a drag with the left button turns the view, grabbing
// the picture, so that what was under the pointer stays under it. Then
// the pointer moves back without the button, which leaves the view as the drag left it; and
// Escape quits from a window as from full screen.
TEST_P(WindowDragTableTest, PictureFollowsTheDragAndOnlyTheDrag)
{
    const DragCase& test = GetParam();
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    ASSERT_NO_FATAL_FAILURE(switchWindowMode(twoThirds, atRest));
    ASSERT_TRUE(pointerIn(twoThirds)) << "the pointer is at (" << x_->pointerPosition().x << ", "
                                      << x_->pointerPosition().y << "), outside the window";

    x_->movePointerTo(twoThirds.x + twoThirds.width / 2, twoThirds.y + twoThirds.height / 2);
    const ExpectedView dragged = grabbed(twoThirds, x_->pointerPosition(), test.dx, test.dy);
    ASSERT_NO_FATAL_FAILURE(drag(test.dx, test.dy, dragged));

    const Screenshot afterDrag = settledShot(*x_);
    x_->movePointerBy(-test.dx, -test.dy);
    const bool changed =
        waitUntil([&] { return x_->screenshot().rgb != afterDrag.rgb; }, stillRunningWindow, 50ms);
    EXPECT_FALSE(changed) << "moving the pointer with no button held changed the view:\n"
                          << describeView(x_->screenshot().within(twoThirds), dragged);

    ASSERT_TRUE(x_->tapKey("Escape"));
    expectCleanExit(viewer_.finish(quitTimeout), "after Escape in a window");
}

INSTANTIATE_TEST_SUITE_P(Pointer, WindowDragTableTest,
                         ::testing::Values(DragCase{"RightTurnsLeft", 44, 0},
                                           DragCase{"LeftTurnsRight", -30, 0},
                                           DragCase{"DownLooksUp", 0, 10},
                                           DragCase{"UpLooksDown", 0, -16}),
                         caseName<DragCase>);

struct ResizeCase {
    const char* name;
    int width;
    int height;
};

class WindowResizeTableTest : public WindowModeTest,
                              public ::testing::WithParamInterface<ResizeCase> {};

// The window resized as a window manager would: the picture fills it all, at the scale its
// height gives with the field of view unchanged, so neither stretched nor squeezed; and a drag
// a quarter of the new height long keeps grabbing the picture at the new scale. The pointer is
// moved in first, without the button, which turns nothing.
TEST_P(WindowResizeTableTest, PictureFillsTheWindowAtTheScaleOfItsHeight)
{
    const ResizeCase& size = GetParam();
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const int fullScreenStripe = centreStripeWidth(settledShot(*x_), centreY - probeOffset);
    ASSERT_NO_FATAL_FAILURE(switchWindowMode(twoThirds, atRest));

    const WindowGeometry resized{twoThirds.x, twoThirds.y, size.width, size.height};
    x_->movePointerTo(resized.x + size.width / 2, resized.y + size.height / 2);
    x_->resizeWindow(window_, size.width, size.height);
    ASSERT_NO_FATAL_FAILURE(waitForWindow(resized, atRest, "resized"));
    const double scale = centreStripeWidth(lastShot_, size.height / 2 - probeOffset) /
                         static_cast<double>(size.height);
    const double fullScreenScale = fullScreenStripe / static_cast<double>(screenSize.height);
    EXPECT_NEAR(scale, fullScreenScale, 0.03 * fullScreenScale)
        << "a stripe's width over the height: " << fullScreenStripe << " of " << screenSize.height
        << " pixels in full screen";

    ASSERT_TRUE(pointerIn(resized));
    const int dx = size.height / 4;
    ASSERT_NO_FATAL_FAILURE(drag(dx, 0, grabbed(resized, x_->pointerPosition(), dx, 0)));
}

// Within the screen, from the window's corner at (53, 40).
INSTANTIATE_TEST_SUITE_P(Window, WindowResizeTableTest,
                         ::testing::Values(ResizeCase{"WiderAndLower", 260, 120},
                                           ResizeCase{"NarrowerAndTaller", 160, 200}),
                         caseName<ResizeCase>);

// --- Saving the view and going back to the start -----------------------------------------------

// The files the viewer's lines so far say it saved, in order.
std::vector<std::string> savedFiles(const std::string& out)
{
    static const std::regex line("celorama: Saved the view as \"([^\"]+)\"\n");
    std::vector<std::string> names;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

// Whether `name` is that of a view of the stripes saved at a second from `from` to `to`, as
// the first save within that second or a later one.
bool isSavedViewOfStripes(const std::string& name, std::time_t from, std::time_t to)
{
    static const std::regex form("stripes-([0-9]{8}-[0-9]{6})(-[0-9]+)?\\.png");
    std::smatch match;
    if (!std::regex_match(name, match, form))
        return false;
    for (std::time_t second = from; second <= to; ++second) {
        std::tm local{};
        localtime_r(&second, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        if (match[1] == stamp)
            return true;
    }
    return false;
}

// The largest difference of any channel of any pixel; 256 for pictures of different sizes.
int largestDifference(const Screenshot& shot, const std::vector<uint8_t>& rgb, int width,
                      int height)
{
    if (width != shot.width || height != shot.height || rgb.size() != shot.rgb.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < rgb.size(); ++i)
        largest = std::max(largest, std::abs(rgb[i] - shot.rgb[i]));
    return largest;
}

// Each press of S saves a file of its own, of exactly what the window shows: twice in full
// screen, within a second as a rule, and once in a window 213 pixels wide, whose rows of 639
// bytes OpenGL would pad to 640 unless told not to.
TEST_F(WindowModeTest, SSavesWhatTheWindowShowsAsAPngNamedAfterThePictureAndTheTime)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const std::time_t from = std::time(nullptr);
    std::vector<Screenshot> shown;
    std::vector<std::string> saved;
    for (const bool windowed : {false, false, true}) {
        if (windowed) {
            ASSERT_NO_FATAL_FAILURE(switchWindowMode(twoThirds, atRest));
        }
        shown.push_back(settledShot(*x_).within(x_->geometry(window_)));
        ASSERT_TRUE(x_->tapKey("s"));
        const bool said = waitUntil(
            [&] {
                saved = savedFiles(writtenSoFar(viewer_.pid(), 1));
                return saved.size() == shown.size();
            },
            10s, 20ms);
        ASSERT_TRUE(said) << "press " << shown.size() << ": the viewer " << viewer_.describeEnd()
                          << " and said it saved " << saved.size() << " files";
    }
    const std::time_t to = std::time(nullptr);
    for (size_t i = 0; i < saved.size(); ++i) {
        const std::string& name = saved[i];
        EXPECT_TRUE(isSavedViewOfStripes(name, from, to)) << name;
        int width = 0;
        int height = 0;
        const std::vector<uint8_t> rgb = readRgbPng(fixtures_.file(name), &width, &height);
        EXPECT_LE(largestDifference(shown[i], rgb, width, height), 1)
            << name << " is " << width << "x" << height << ", the window " << shown[i].width << "x"
            << shown[i].height;
    }
    EXPECT_NE(saved[0], saved[1]);
    ASSERT_TRUE(x_->tapKey("Escape"));
    const ChildResult& result = viewer_.finish(quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(savedFiles(result.out), saved) << result.out;
}

// The viewer's working folder removed from under it, which not even root can write in.
TEST_F(ViewerTest, FolderThatCannotBeWrittenSaysWhyAndTheViewerGoesOn)
{
    workingDir_ = fixtures_.file("gone");
    ASSERT_EQ(mkdir(workingDir_.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    ASSERT_EQ(rmdir(workingDir_.c_str()), 0);
    ASSERT_TRUE(x_->tapKey("s"));
    const bool said = waitUntil([&] { return !writtenSoFar(viewer_.pid(), 2).empty(); }, 10s, 20ms);
    EXPECT_TRUE(said) << "the viewer " << viewer_.describeEnd() << " and said nothing";
    ASSERT_TRUE(x_->tapKey("Escape"));
    const ChildResult& result = viewer_.finish(quitTimeout);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_TRUE(
        std::regex_match(result.err, std::regex("celorama: \"stripes-[0-9]{8}-[0-9]{6}\\.png\": No "
                                                "such file or directory; the view is not saved\n")))
        << result.err;
    EXPECT_EQ(result.out, "");
}

// The cases are keys by name and keysym, as OtherKeyTest has them.
using BackToStartTest = ViewerTestWithParam<OtherKeyCase>;

// Turned and zoomed, the view comes back to exactly the screen the picture opened on.
TEST_P(BackToStartTest, ShowsTheStartScreenAgain)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const Screenshot start = settledShot(*x_);
    for (const char* keysym : {"Right", "Right", "Down", "plus", "plus"})
        ASSERT_TRUE(x_->tapKey(keysym)) << keysym;
    ASSERT_FALSE(settledShot(*x_).rgb == start.rgb) << "the view did not move";
    ASSERT_TRUE(x_->tapKey(GetParam().keysym));
    Screenshot back;
    const bool returned = waitUntil(
        [&] {
            back = settledShot(*x_);
            return back.rgb == start.rgb;
        },
        5s, 50ms);
    EXPECT_TRUE(returned) << "the centre shows " << describe(back.at(centreX, centreY))
                          << ", at the start " << describe(start.at(centreX, centreY));
}

// The keypad's 0 with Num Lock off, as a fresh server has it, types nothing: its key goes back.
INSTANTIATE_TEST_SUITE_P(Keyboard, BackToStartTest,
                         ::testing::Values(OtherKeyCase{"Zero", "0"},
                                           OtherKeyCase{"KeypadZero", "KP_0"}),
                         caseName<OtherKeyCase>);

// --- Fine detail ------------------------------------------------------------------------------

// Every screen pixel spans several of the picture's one-pixel columns, black and white by
// turns. Through the smaller levels, which the viewer draws with once it has built them, each
// shows their mean grey; sampled from the picture itself, each showed whichever column it fell
// on, in broad false bands (moire).
TEST_F(ViewerTest, FineStripesShowTheirMeanGreyOnceTheSmallerLevelsAreUp)
{
    const std::string path = fixtures_.file("fine.png");
    std::string error;
    ASSERT_TRUE(writeFineStripesPng(path, 8192, 4096, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));

    // The middle half of the rows: towards the poles the columns crowd together.
    constexpr int mean = 128;
    constexpr int tolerance = 4;
    int worst = 0;
    std::string worstAt;
    const auto grey = [&] {
        const Screenshot shot = x_->screenshot();
        worst = 0;
        for (int y = shot.height / 4; y < shot.height * 3 / 4; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const Rgb rgb = shot.at(x, y);
                for (const int value : {rgb.red, rgb.green, rgb.blue}) {
                    if (std::abs(value - mean) > worst) {
                        worst = std::abs(value - mean);
                        worstAt = describe(rgb) + " at (" + std::to_string(x) + ", " +
                                  std::to_string(y) + ")";
                    }
                }
            }
        }
        return worst <= tolerance;
    };
    EXPECT_TRUE(waitUntil(grey, 60s, 200ms)) << "the screen shows " << worstAt;
}

// --- Exposure ---------------------------------------------------------------------------------

// A flat picture of one linear colour, written in a high dynamic range format.
struct FlatHdrCase {
    const char* name;
    const char* fileName;
    bool (*write)(const std::string& path, const std::vector<float>& rgb, std::string* error);
    double written[3];
    // The colour as the file stores it exactly, which the screen must show through the formula.
    double stored[3];
};

constexpr int flatWidth = 128;
constexpr int flatHeight = 64;

std::vector<float> flatPixels(const double (&rgb)[3])
{
    std::vector<float> pixels;
    for (int i = 0; i < flatWidth * flatHeight; ++i) {
        for (const double v : rgb)
            pixels.push_back(static_cast<float>(v));
    }
    return pixels;
}

bool writeFlatExr(const std::string& path, const std::vector<float>& rgb, std::string* error)
{
    ExrSpec spec;
    spec.width = flatWidth;
    spec.height = flatHeight;
    return writeExr(path, spec, rgb, error);
}

bool writeFlatRadiance(const std::string& path, const std::vector<float>& rgb, std::string* error)
{
    RadianceSpec spec;
    spec.width = flatWidth;
    spec.height = flatHeight;
    if (!writeRadiance(path, spec, rgb)) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// 255 * srgb(clamp(v * 2^EV, 0, 1)), before the rounding to the screen's byte.
double shownBeforeRounding(double linear, int halfStops)
{
    const double v = std::clamp(linear * std::exp2(halfStops / 2.0), 0.0, 1.0);
    const double encoded = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return 255.0 * encoded;
}

Rgb shown(const double (&linear)[3], int halfStops)
{
    const auto byte = [&](int i) {
        return static_cast<uint8_t>(std::lround(shownBeforeRounding(linear[i], halfStops)));
    };
    return Rgb{byte(0), byte(1), byte(2)};
}

// What a step of the keys does, and the exposure it leaves, in half stops.
struct ExposureStep {
    const char* keys;
    bool shift;
    const char* keysym;
    int halfStops;
};

constexpr ExposureStep exposureSteps[] = {{"E", false, "e", 1},       {"E again", false, "e", 2},
                                          {"Shift+E", true, "e", 1},  {"Shift+E", true, "e", 0},
                                          {"Shift+E", true, "e", -1}, {"R", false, "r", 0}};

using ExposureTest = ViewerTestWithParam<FlatHdrCase>;

// The picture's values are chosen away from the screen's rounding, so that its bytes can be
// expected exactly.
TEST_P(ExposureTest, KeysChangeTheCentreExactlyAsTheExposureFormulaSays)
{
    const FlatHdrCase& flat = GetParam();
    for (int halfStops = -1; halfStops <= 2; ++halfStops) {
        for (const double v : flat.stored) {
            const double shownValue = shownBeforeRounding(v, halfStops);
            ASSERT_GT(std::abs(shownValue - std::floor(shownValue) - 0.5), 0.1)
                << v << " at " << halfStops << " half stops is too close to a rounding edge";
        }
    }
    const std::string path = fixtures_.file(flat.fileName);
    std::string error;
    ASSERT_TRUE(flat.write(path, flatPixels(flat.written), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(startViewer(path));
    Rgb seen = lastShot_.at(centreX, centreY);
    EXPECT_EQ(describe(seen), describe(shown(flat.stored, 0))) << "at the start";
    for (const ExposureStep& step : exposureSteps) {
        if (step.shift) {
            ASSERT_TRUE(x_->keyDown("Shift_L"));
        }
        ASSERT_TRUE(x_->tapKey(step.keysym));
        if (step.shift) {
            ASSERT_TRUE(x_->keyUp("Shift_L"));
        }
        const Rgb expected = shown(flat.stored, step.halfStops);
        waitUntil(
            [&] {
                seen = x_->screenshot().at(centreX, centreY);
                return describe(seen) == describe(expected);
            },
            5s, 50ms);
        EXPECT_EQ(describe(seen), describe(expected))
            << "after " << step.keys << ", at " << step.halfStops << " half stops";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flat, ExposureTest,
    ::testing::Values(
        // Half floats hold these exactly.
        FlatHdrCase{"Exr",
                    "flat.exr",
                    writeFlatExr,
                    {0.265625, 0.0625, 0.765625},
                    {0.265625, 0.0625, 0.765625}},
        // A quarter above whole mantissa steps, so that a writer that rounds and one that cuts
        // store the same bytes; the format reads a mantissa m of exponent 128 as (m + 0.5) / 256.
        FlatHdrCase{"Radiance",
                    "flat.hdr",
                    writeFlatRadiance,
                    {(71 + 0.25) / 256, (18 + 0.25) / 256, (200 + 0.25) / 256},
                    {(71 + 0.5) / 256, (18 + 0.5) / 256, (200 + 0.5) / 256}}),
    caseName<FlatHdrCase>);

// The exposure keys belong to linear pictures; an 8-bit one shows as it is.
TEST_F(ViewerTest, ExposureKeysLeaveAnEightBitPictureAsItIs)
{
    ASSERT_NO_FATAL_FAILURE(startViewer(stripesPng()));
    const Screenshot before = settledShot(*x_);
    ASSERT_TRUE(x_->tapKey("e"));
    ASSERT_TRUE(x_->tapKey("e"));
    const Screenshot after = settledShot(*x_);
    EXPECT_EQ(describe(after.at(centreX, centreY)), describe(before.at(centreX, centreY)));
    EXPECT_TRUE(after.rgb == before.rgb) << "the screen changed";
}

}  // namespace
}  // namespace celorama_test
