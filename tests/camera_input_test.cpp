// The camera's arithmetic, fed pointer positions and arrow keys as the frame loop reads them.
#include "camera_input.h"

#include "sphere_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

namespace {

struct Input {
    int x;
    int y;
    ArrowKeys keys;
    Pointer pointer = Pointer::captured;
};

struct Expected {
    float yaw;
    float pitch;
    bool moved;  // what the last call returned
};

struct CameraCase {
    const char* name;
    int windowHeight;
    std::vector<Input> inputs;
    Expected expected;
};

constexpr ArrowKeys none{false, false, false, false};
constexpr ArrowKeys up{true, false, false, false};
constexpr ArrowKeys down{false, true, false, false};
constexpr ArrowKeys right{false, false, true, false};
constexpr ArrowKeys left{false, false, false, true};
constexpr ArrowKeys all{true, true, true, true};

std::vector<Input> repeat(Input input, int times)
{
    return std::vector<Input>(static_cast<size_t>(times), input);
}

void PrintTo(const CameraCase& c, std::ostream* out)
{
    *out << c.name;
}

class CameraTurn : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraTurn, EndsAtTheExpectedAngles)
{
    const CameraCase& c = GetParam();
    CameraInput camera(c.windowHeight);
    bool moved = false;
    for (const Input& input : c.inputs) {
        moved = camera.turn(input.x, input.y, input.pointer, input.keys);
        ASSERT_GE(camera.pitch, -90.0f);
        ASSERT_LE(camera.pitch, 90.0f);
        ASSERT_GE(camera.yaw, -360.0f);
        ASSERT_LE(camera.yaw, 360.0f);
    }
    EXPECT_NEAR(camera.yaw, c.expected.yaw, 1e-3f);
    EXPECT_NEAR(camera.pitch, c.expected.pitch, 1e-3f);
    EXPECT_EQ(moved, c.expected.moved);
}

std::vector<Input> fullTurnsRight(int turns, int height)
{
    std::vector<Input> inputs;
    for (int step = 0; step <= turns * 8 + 1; ++step)
        inputs.push_back({step * height / 4, 0, none});  // 45 degrees a step, ending 45 past
    return inputs;
}

const CameraCase cases[] = {
    {"FirstCallOnlyRecords", 1080, {{500, 300, none}}, {0, 0, false}},
    {"OnePixelIsASixthOfADegree",
     1080,
     {{500, 300, none}, {501, 301, none}},
     {1 / 6.f, 1 / 6.f, true}},
    {"WindowHeightTurnsHalfATurn", 1080, {{0, 0, none}, {1080, 0, none}}, {180, 0, true}},
    {"RightAndDownArePositive", 100, {{0, 0, none}, {10, 20, none}}, {18, 36, true}},
    {"NoMotionReturnsFalse", 100, {{5, 5, none}, {5, 5, right}}, {2.5f, 0, false}},
    {"UpKey", 100, {{0, 0, up}}, {0, -2.5f, false}},
    {"DownKey", 100, {{0, 0, down}}, {0, 2.5f, false}},
    {"RightKey", 100, {{0, 0, right}, {0, 0, right}}, {5, 0, false}},
    {"LeftKey", 100, {{0, 0, left}}, {-2.5f, 0, false}},
    {"OppositeKeysCancel", 100, {{0, 0, all}}, {0, 0, false}},
    {"PitchStopsStraightDown", 100, repeat({0, 0, down}, 40), {0, 90, false}},
    {"PitchStopsStraightUp", 100, {{0, 0, none}, {0, -500, none}}, {0, -90, true}},
    {"PitchComesBackFromTheStop",
     100,
     {{0, 0, none}, {0, 500, none}, {0, 450, none}},
     {0, 0, true}},
    // A whole turn used to snap back to 0, jumping by the overshoot.
    {"YawWrapsPastPlus360", 100, {{0, 0, none}, {190, 0, none}, {210, 0, none}}, {18, 0, true}},
    {"YawWrapsPastMinus360", 100, {{0, 0, none}, {-210, 0, none}}, {-18, 0, true}},
    {"SeveralTurnsRight", 400, fullTurnsRight(3, 400), {45, 0, true}},
    // x = -1 once meant "no previous position", so motion there was lost.
    {"PointerAtMinusOneStillTurns",
     100,
     {{0, 0, none}, {-1, 0, none}, {-1, 10, none}, {9, 10, none}},
     {16.2f, 18, true}},
    {"FreePointerOnlyMoves",
     100,
     {{0, 0, none, Pointer::free}, {10, 20, none, Pointer::free}},
     {0, 0, true}},
    {"KeysTurnWithAFreePointer", 100, {{0, 0, right, Pointer::free}}, {2.5f, 0, false}},
};

INSTANTIATE_TEST_SUITE_P(Steps, CameraTurn, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

// How far apart two directions look, in pixels of a window `height` high showing
// `fieldOfView` degrees from top to bottom, at the middle of the view where pixels span most.
double pixelsApart(const Direction& a, const Direction& b, int height, float fieldOfView)
{
    const double dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0);
    const double perPixel = 2.0 * std::tan(fieldOfView * M_PI / 360.0) / height;
    return std::tan(std::acos(dot)) / perPixel;
}

struct DragCase {
    const char* name;
    float fieldOfView;
    float pitch;  // before the drag
    int fromX;
    int fromY;
    int toX;
    int toY;
};

void PrintTo(const DragCase& c, std::ostream* out)
{
    *out << c.name;
}

class CameraDrag : public ::testing::TestWithParam<DragCase> {};

// In a window the picture is grabbed: the point under the pointer as the button goes down stays
// under it all along the drag, at any zoom and anywhere in the window.
TEST_P(CameraDrag, KeepsThePointGrabbedUnderThePointer)
{
    const DragCase& c = GetParam();
    constexpr int width = 1280;
    constexpr int height = 720;
    CameraInput camera(height);
    camera.resize(width, height);
    camera.fieldOfView = c.fieldOfView;
    camera.pitch = c.pitch;
    camera.yaw = 30.0f;
    camera.turn(c.fromX - 40, c.fromY + 25, Pointer::free, none);
    camera.turn(c.fromX, c.fromY, Pointer::dragging, none);
    const Direction grabbed = camera.directionAt(c.fromX, c.fromY);
    constexpr int moves = 12;
    for (int i = 1; i <= moves; ++i) {
        const int x = c.fromX + (c.toX - c.fromX) * i / moves;
        const int y = c.fromY + (c.toY - c.fromY) * i / moves;
        camera.turn(x, y, Pointer::dragging, none);
        ASSERT_LT(pixelsApart(camera.directionAt(x, y), grabbed, height, c.fieldOfView), 0.5)
            << "at move " << i << " to " << x << "," << y;
    }
}

const DragCase drags[] = {
    {"RightAtTheMiddle", 65, 0, 640, 360, 940, 360},
    {"LeftAndUpFromACorner", 65, 0, 1200, 680, 300, 100},
    {"DownZoomedIn", 15, 10, 400, 100, 420, 650},
    {"DiagonalZoomedOut", 100, -20, 100, 600, 1100, 150},
    {"ShortLookingDown", 65, 60, 700, 300, 690, 320},
    {"AlongTheTopEdgeZoomedOut", 100, 0, 50, 10, 1230, 10},
};

INSTANTIATE_TEST_SUITE_P(Drags, CameraDrag, ::testing::ValuesIn(drags),
                         [](const auto& param) { return std::string(param.param.name); });

// By the time the frame loop first sees the button held, a quick drag has gone most of its way:
// what it grabs is what was under the pointer as the button went down.
TEST(CameraDrag, AQuickDragGrabsWhereTheButtonWentDown)
{
    CameraInput camera(720);
    camera.resize(1280, 720);
    camera.turn(300, 200, Pointer::free, none);
    const Direction pressed = camera.directionAt(300, 200);
    camera.grabAt(300, 200);
    camera.turn(900, 500, Pointer::dragging, none);
    EXPECT_LT(pixelsApart(camera.directionAt(900, 500), pressed, 720, camera.fieldOfView), 0.5);
}

// 0 pressed during a drag: the drag goes on from the start view, rather than turning the view
// back to the point it grabbed before.
TEST(CameraDrag, BackToTheStartHoldsWhatIsUnderThePointerThere)
{
    CameraInput camera(720);
    camera.resize(1280, 720);
    camera.turn(300, 200, Pointer::free, none);
    camera.grabAt(300, 200);
    camera.turn(900, 500, Pointer::dragging, none);
    camera.backToStart();
    EXPECT_FLOAT_EQ(camera.yaw, 0.0f);
    EXPECT_FLOAT_EQ(camera.pitch, 0.0f);
    const Direction held = camera.directionAt(900, 500);
    camera.turn(910, 505, Pointer::dragging, none);
    EXPECT_LT(pixelsApart(camera.directionAt(910, 505), held, 720, camera.fieldOfView), 0.5);
}

// Where the view cannot turn far enough, straight up being as far as it goes, the drag holds
// what is under the pointer from there, rather than jumping back as the pointer returns.
TEST(CameraDrag, StopsStraightUpAndHoldsWhatIsUnderThePointerThen)
{
    CameraInput camera(720);
    camera.resize(1280, 720);
    camera.pitch = -60.0f;
    camera.turn(640, 100, Pointer::dragging, none);
    camera.turn(640, 700, Pointer::dragging, none);
    EXPECT_FLOAT_EQ(camera.pitch, -90.0f);
    const Direction held = camera.directionAt(640, 700);
    camera.turn(640, 600, Pointer::dragging, none);
    EXPECT_LT(pixelsApart(camera.directionAt(640, 600), held, 720, camera.fieldOfView), 0.5);
}

// Zooming narrows the view in sixths of an octave, within its range, and the pointer and the keys
// turn in proportion, so the picture moves under them by the same screen distance at any zoom.
TEST(CameraZoom, StepsStayInTheRangeAndTurningFollowsTheFieldOfView)
{
    CameraInput camera(1080);
    camera.zoom(6);
    EXPECT_FLOAT_EQ(camera.fieldOfView, startFieldOfView / 2);
    camera.turn(0, 0, Pointer::captured, none);
    camera.turn(1080, 540, Pointer::captured, none);
    EXPECT_NEAR(camera.yaw, 90.0f, 1e-3f);
    EXPECT_NEAR(camera.pitch, 45.0f, 1e-3f);
    camera.turn(1080, 540, Pointer::captured, right);
    EXPECT_NEAR(camera.yaw, 91.25f, 1e-3f);

    camera.zoom(100);
    EXPECT_FLOAT_EQ(camera.fieldOfView, minFieldOfView);
    camera.zoom(-200);
    EXPECT_FLOAT_EQ(camera.fieldOfView, maxFieldOfView);
}

// A window's height sets the sensitivity after every resize, as it did at the start; a pointer
// set free or captured jumps, which is not motion.
TEST(CameraResize, SensitivityFollowsTheHeightAndAJumpDoesNotTurn)
{
    CameraInput camera(1080);
    camera.resize(1280, 720);
    camera.turn(0, 0, Pointer::captured, none);
    camera.turn(720, 0, Pointer::captured, none);
    EXPECT_NEAR(camera.yaw, 180.0f, 1e-3f);
    camera.forgetPointer();
    EXPECT_FALSE(camera.turn(5000, 5000, Pointer::captured, none));
    EXPECT_NEAR(camera.yaw, 180.0f, 1e-3f);
    EXPECT_NEAR(camera.pitch, 0.0f, 1e-3f);
}

// Photo spheres of a full panorama 3600 x 1800 (a tenth of a degree a pixel): parts of it,
// posed or not, and one running across the panorama's edge.
PhotoSphere sphereOf(int fromLeft, int fromTop, int width, int height, float pitch, float roll)
{
    PhotoSphere sphere;
    sphere.present = true;
    sphere.fullWidth = 3600;
    sphere.fullHeight = 1800;
    sphere.croppedLeft = fromLeft;
    sphere.croppedTop = fromTop;
    sphere.croppedWidth = width;
    sphere.croppedHeight = height;
    sphere.poseHeading = 40.0f;
    sphere.posePitch = pitch;
    sphere.poseRoll = roll;
    return sphere;
}

bool centreIsCovered(const CameraInput& camera)
{
    const double yaw = camera.yaw * M_PI / 180;
    const double pitch = camera.pitch * M_PI / 180;
    const Direction centre{std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch),
                           -std::sin(pitch)};
    const PanoramaPoint at = panoramaPointOf(camera.sphere, centre);
    const PanoramaCover cover = coverOf(camera.sphere);
    const double tolerance = 1e-5;
    // How far round from the cover's middle, either way.
    const double off = std::remainder(at.s - (cover.left + cover.right) / 2, 1.0);
    return at.t >= cover.bottom - tolerance && at.t <= cover.top + tolerance &&
           std::fabs(off) <= (cover.right - cover.left) / 2 + tolerance;
}

// However far the keys and the pointer turn it, and however far it zooms out, the centre of a
// photo sphere's view stays on the picture and the view no wider than the picture needs.
TEST(CameraCover, TurningAndZoomingFarNeverLeavesThePicture)
{
    const PhotoSphere spheres[] = {
        sphereOf(1200, 300, 1200, 600, 0, 0),    sphereOf(0, 0, 3600, 500, 0, 0),
        sphereOf(900, 400, 1800, 1000, 25, -15), sphereOf(3300, 600, 700, 600, 0, 0),
        sphereOf(1500, 1300, 600, 500, -40, 70), sphereOf(0, 0, 1800, 1800, 10, 5),
    };
    const ArrowKeys directions[] = {
        up, down, right, left, {true, false, true, false}, {false, true, false, true}};
    for (const PhotoSphere& sphere : spheres) {
        for (const ArrowKeys keys : directions) {
            CameraInput camera(1000);
            camera.resize(1600, 1000);
            camera.place(sphere);
            ASSERT_TRUE(centreIsCovered(camera)) << "at the start, crop " << sphere.croppedLeft;
            for (int step = 0; step < 400; ++step) {
                camera.turn(step * 7, -step * 3, Pointer::captured, keys);
                camera.zoom(step % 50 < 25 ? -1 : 0.5);
                ASSERT_TRUE(centreIsCovered(camera))
                    << "crop " << sphere.croppedLeft << ", " << sphere.croppedTop << " step "
                    << step << " yaw " << camera.yaw << " pitch " << camera.pitch;
                ASSERT_LE(camera.fieldOfView, widestFieldOfView(sphere, 1.6));
            }
        }
    }
}

// Metadata that comes once the picture has loaded starts the view where it says, unless the
// user has turned already: then the view only comes back within the picture.
TEST(CameraCover, LateMetadataStartsTheViewOnlyWhereTheUserHasNotTurned)
{
    PhotoSphere sphere = sphereOf(0, 0, 3600, 1800, 0, 0);
    sphere.hasInitialHeading = true;
    sphere.initialHeading = 200.0f;
    CameraInput still(1000);
    still.place(sphere);
    EXPECT_FLOAT_EQ(still.yaw, 200.0f);

    CameraInput turned(1000);
    turned.turn(0, 0, Pointer::captured, right);
    turned.place(sphere);
    EXPECT_FLOAT_EQ(turned.yaw, 2.5f);

    // Looking straight down, above a picture that covers only the sky.
    CameraInput lookingDown(1000);
    lookingDown.turn(0, 0, Pointer::captured, none);
    lookingDown.turn(0, 1000, Pointer::captured, none);
    lookingDown.place(sphereOf(0, 0, 3600, 600, 0, 0));
    EXPECT_NEAR(lookingDown.pitch, -30.0f, 1e-3f);
    EXPECT_TRUE(centreIsCovered(lookingDown));
}

}  // namespace
