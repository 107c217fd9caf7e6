// The camera's arithmetic, fed pointer positions and arrow keys as the frame loop reads them.
#include "camera_input.h"

#include <gtest/gtest.h>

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
    // In a window the picture follows a dragging pointer: the view turns against it.
    {"DraggingTurnsTheOtherWay",
     100,
     {{0, 0, none, Pointer::dragging}, {10, 20, none, Pointer::dragging}},
     {-18, -36, true}},
    {"FreePointerOnlyMoves",
     100,
     {{0, 0, none, Pointer::free}, {10, 20, none, Pointer::free}},
     {0, 0, true}},
    // A drag starts where the button went down, not where the pointer last turned the view.
    {"DragStartsWhereThePointerIs",
     100,
     {{0, 0, none, Pointer::free}, {50, 0, none, Pointer::free}, {60, 0, none, Pointer::dragging}},
     {-18, 0, true}},
    {"KeysTurnWithAFreePointer", 100, {{0, 0, right, Pointer::free}}, {2.5f, 0, false}},
};

INSTANTIATE_TEST_SUITE_P(Steps, CameraTurn, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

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

}  // namespace
