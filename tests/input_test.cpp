// What keys, typed characters and the wheel do to the input record, on more than one layout.
#include "input.h"

#include "exposure.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GLFW names keys by their place on a US keyboard, where each letter's key bears its name.
int usLayout(char letter)
{
    return GLFW_KEY_A + (letter - 'a');
}

// French AZERTY: the keys in the US places of q and a type a and q.
int frenchLayout(char letter)
{
    if (letter == 'q')
        return GLFW_KEY_A;
    if (letter == 'a')
        return GLFW_KEY_Q;
    return usLayout(letter);
}

// Dvorak: the key in the US place of the semicolon types s; the one in the place of s types o.
int dvorakLayout(char letter)
{
    return letter == 's' ? GLFW_KEY_SEMICOLON : usLayout(letter);
}

// A layout on which no key types x.
int layoutWithoutX(char letter)
{
    return letter == 'x' ? GLFW_KEY_UNKNOWN : usLayout(letter);
}

enum class Source { key, character, wheel };

struct Input {
    Source source;
    int key;  // or the character typed
    int action;
    int mods;
    double notches;
};

Input press(int key, int mods = 0)
{
    return {Source::key, key, GLFW_PRESS, mods, 0.0};
}

Input repeat(int key, int mods = 0)
{
    return {Source::key, key, GLFW_REPEAT, mods, 0.0};
}

Input release(int key, int mods = 0)
{
    return {Source::key, key, GLFW_RELEASE, mods, 0.0};
}

Input typed(char character)
{
    return {Source::character, character, 0, 0, 0.0};
}

Input wheel(double notches)
{
    return {Source::wheel, 0, 0, 0, notches};
}

struct Record {
    bool quit;
    int exposure;
    double zoomSteps;
    int windowSwitches;
    std::vector<FolderStep> steps = {};
    int viewSaves = 0;
    bool backToStart = false;
};

struct InputCase {
    const char* name;
    int (*layout)(char letter);
    int exposure;  // before the inputs
    std::vector<Input> inputs;
    Record expected;
    bool stepping = false;  // whether the folder holds other pictures
};

void PrintTo(const InputCase& c, std::ostream* out)
{
    *out << c.name;
}

class InputRecord : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRecord, EndsAsTheInputsSay)
{
    const InputCase& c = GetParam();
    KeyEvents events;
    events.bindings = bindKeys(c.layout);
    events.exposure = c.exposure;
    events.stepping = c.stepping;
    for (const Input& input : c.inputs) {
        if (input.source == Source::key)
            recordKey(&events, input.key, input.action, input.mods);
        else if (input.source == Source::character)
            recordCharacter(&events, static_cast<unsigned int>(input.key));
        else
            recordScroll(&events, input.notches);
    }
    EXPECT_EQ(events.quit, c.expected.quit);
    EXPECT_EQ(events.exposure, c.expected.exposure);
    EXPECT_DOUBLE_EQ(events.zoomSteps, c.expected.zoomSteps);
    EXPECT_EQ(events.windowSwitches, c.expected.windowSwitches);
    EXPECT_EQ(events.steps, c.expected.steps);
    EXPECT_EQ(events.viewSaves, c.expected.viewSaves);
    EXPECT_EQ(events.backToStart, c.expected.backToStart);
}

const Record nothing{false, 0, 0.0, 0};
const Record quit{true, 0, 0.0, 0};
const Record backToStart{false, 0, 0.0, 0, {}, 0, true};
constexpr int maxEV = maxExposureHalfStops;

const InputCase cases[] = {
    {"EscapeQuits", usLayout, 0, {press(GLFW_KEY_ESCAPE)}, quit},
    {"EnterQuits", usLayout, 0, {press(GLFW_KEY_ENTER)}, quit},
    {"KeyTypingQQuits", usLayout, 0, {press(GLFW_KEY_Q)}, quit},
    {"KeyTypingXQuits", usLayout, 0, {press(GLFW_KEY_X)}, quit},
    {"ShiftQQuits", usLayout, 0, {press(GLFW_KEY_Q, GLFW_MOD_SHIFT)}, quit},
    {"KeypadEnterDoesNotQuit", usLayout, 0, {press(GLFW_KEY_KP_ENTER)}, nothing},
    // A quit key held since before the window opened quits at its first repeat.
    {"RepeatOfEscapeQuits", usLayout, 0, {repeat(GLFW_KEY_ESCAPE)}, quit},
    {"RepeatOfQQuits", usLayout, 0, {repeat(GLFW_KEY_Q)}, quit},
    {"FrenchKeyTypingQQuits", frenchLayout, 0, {press(GLFW_KEY_A)}, quit},
    {"FrenchKeyInTheUsPlaceOfQDoesNotQuit", frenchLayout, 0, {press(GLFW_KEY_Q)}, nothing},
    // A letter no key types is bound to the unknown key, which keys GLFW cannot name report.
    {"UnknownKeyDoesNothingWhereNoKeyTypesX",
     layoutWithoutX,
     0,
     {press(GLFW_KEY_UNKNOWN), repeat(GLFW_KEY_UNKNOWN)},
     nothing},
    {"OtherKeysDoNothing",
     usLayout,
     0,
     {press(GLFW_KEY_W), press(GLFW_KEY_LEFT), press(GLFW_KEY_KP_ADD)},
     nothing},
    {"ERaisesTheExposureHalfAStop", usLayout, 0, {press(GLFW_KEY_E)}, {false, 1, 0.0, 0}},
    {"ERepeatsRaiseItFurther",
     usLayout,
     0,
     {press(GLFW_KEY_E), repeat(GLFW_KEY_E), repeat(GLFW_KEY_E)},
     {false, 3, 0.0, 0}},
    {"ShiftELowersIt",
     usLayout,
     0,
     {press(GLFW_KEY_E, GLFW_MOD_SHIFT), repeat(GLFW_KEY_E, GLFW_MOD_SHIFT)},
     {false, -2, 0.0, 0}},
    {"ERaisesNoFurtherThanTwentyStops",
     usLayout,
     maxEV,
     {press(GLFW_KEY_E)},
     {false, maxEV, 0.0, 0}},
    {"ShiftELowersNoFurtherThanTwentyStops",
     usLayout,
     -maxEV,
     {press(GLFW_KEY_E, GLFW_MOD_SHIFT)},
     {false, -maxEV, 0.0, 0}},
    {"RResetsTheExposure", usLayout, 7, {press(GLFW_KEY_R)}, nothing},
    {"RRepeatResetsItToo", usLayout, -7, {repeat(GLFW_KEY_R)}, nothing},
    {"FrenchEAndRAreWhereTheUsOnesAre",
     frenchLayout,
     5,
     {press(GLFW_KEY_R), press(GLFW_KEY_E)},
     {false, 1, 0.0, 0}},
    {"FSwitchesTheWindow", usLayout, 0, {press(GLFW_KEY_F)}, {false, 0, 0.0, 1}},
    {"HeldFSwitchesOnlyOnce",
     usLayout,
     0,
     {press(GLFW_KEY_F), repeat(GLFW_KEY_F), repeat(GLFW_KEY_F)},
     {false, 0, 0.0, 1}},
    {"EachPressOfFSwitches",
     usLayout,
     0,
     {press(GLFW_KEY_F), release(GLFW_KEY_F), press(GLFW_KEY_F, GLFW_MOD_SHIFT)},
     {false, 0, 0.0, 2}},
    {"ReleasesDoNothing",
     usLayout,
     3,
     {release(GLFW_KEY_ESCAPE), release(GLFW_KEY_ENTER), release(GLFW_KEY_Q), release(GLFW_KEY_X),
      release(GLFW_KEY_E), release(GLFW_KEY_E, GLFW_MOD_SHIFT), release(GLFW_KEY_R),
      release(GLFW_KEY_F), release(GLFW_KEY_S), release(GLFW_KEY_KP_0)},
     {false, 3, 0.0, 0}},
    {"SSavesTheView", usLayout, 0, {press(GLFW_KEY_S)}, {false, 0, 0.0, 0, {}, 1}},
    {"HeldSSavesOnlyOnce",
     usLayout,
     0,
     {press(GLFW_KEY_S), repeat(GLFW_KEY_S), repeat(GLFW_KEY_S)},
     {false, 0, 0.0, 0, {}, 1}},
    // Every press saves a file of its own, also two before the next frame.
    {"EachPressOfSSaves",
     usLayout,
     0,
     {press(GLFW_KEY_S), release(GLFW_KEY_S), press(GLFW_KEY_S, GLFW_MOD_SHIFT)},
     {false, 0, 0.0, 0, {}, 2}},
    {"DvorakSIsTheKeyTypingIt",
     dvorakLayout,
     0,
     {press(GLFW_KEY_SEMICOLON)},
     {false, 0, 0.0, 0, {}, 1}},
    {"DvorakKeyInTheUsPlaceOfSDoesNotSave", dvorakLayout, 0, {press(GLFW_KEY_S)}, nothing},
    {"TypedZeroGoesBackToTheStart", usLayout, 0, {typed('0')}, backToStart},
    // With Num Lock off the keypad's 0 types nothing; with it on, it types 0 as well.
    {"KeypadZeroGoesBackToTheStart", usLayout, 0, {press(GLFW_KEY_KP_0)}, backToStart},
    {"KeypadZeroTypingZeroGoesBackOnce",
     usLayout,
     0,
     {press(GLFW_KEY_KP_0), typed('0')},
     backToStart},
    // On AZERTY the key in the US place of 0 types à: only what a key types goes back.
    {"KeyInTheUsPlaceOfZeroDoesNothingByItself", frenchLayout, 0, {press(GLFW_KEY_0)}, nothing},
    {"PageDownAndSpaceStepToTheNextPicture",
     usLayout,
     0,
     {press(GLFW_KEY_PAGE_DOWN), press(GLFW_KEY_SPACE)},
     {false, 0, 0.0, 0, {FolderStep::next, FolderStep::next}},
     true},
    {"PageUpAndBackSpaceStepBack",
     usLayout,
     0,
     {press(GLFW_KEY_PAGE_UP), press(GLFW_KEY_BACKSPACE)},
     {false, 0, 0.0, 0, {FolderStep::previous, FolderStep::previous}},
     true},
    {"HomeAndEndGoToTheEnds",
     usLayout,
     0,
     {press(GLFW_KEY_END), press(GLFW_KEY_HOME)},
     {false, 0, 0.0, 0, {FolderStep::last, FolderStep::first}},
     true},
    // A held PageDown goes on through the folder; a held Home stays on the first.
    {"HeldStepKeysRepeatButNotTheEnds",
     usLayout,
     0,
     {press(GLFW_KEY_PAGE_DOWN), repeat(GLFW_KEY_PAGE_DOWN), press(GLFW_KEY_HOME),
      repeat(GLFW_KEY_HOME), release(GLFW_KEY_HOME)},
     {false, 0, 0.0, 0, {FolderStep::next, FolderStep::next, FolderStep::first}},
     true},
    {"StepKeysDoNothingForALonePicture",
     usLayout,
     0,
     {press(GLFW_KEY_PAGE_DOWN), press(GLFW_KEY_SPACE), press(GLFW_KEY_PAGE_UP),
      press(GLFW_KEY_BACKSPACE), press(GLFW_KEY_HOME), press(GLFW_KEY_END)},
     nothing},
    {"PlusAndEqualsZoomIn", usLayout, 0, {typed('+'), typed('=')}, {false, 0, 2.0, 0}},
    {"MinusZoomsOut", usLayout, 0, {typed('-')}, {false, 0, -1.0, 0}},
    {"OtherCharactersDoNothing",
     usLayout,
     0,
     {typed('q'), typed('x'), typed('e'), typed('f'), typed('s'), typed('_')},
     nothing},
    {"WheelAwayZoomsInByItsNotches", usLayout, 0, {wheel(1.0), wheel(0.5)}, {false, 0, 1.5, 0}},
    {"WheelTowardsZoomsOut", usLayout, 0, {wheel(-2.0)}, {false, 0, -2.0, 0}},
    {"WheelAndCharactersAddUp",
     usLayout,
     0,
     {wheel(1.0), typed('-'), typed('-'), typed('+'), wheel(-0.25)},
     {false, 0, -0.25, 0}},
};

INSTANTIATE_TEST_SUITE_P(Events, InputRecord, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

// Where the left button went down is kept from the motion that came before it, not from where
// the pointer has gone since; a release leaves it.
TEST(PointerRecord, TheLeftButtonKeepsWhereItWentDown)
{
    KeyEvents events;
    recordPointer(&events, 10.5, 20.25);
    recordLeftButton(&events, GLFW_PRESS);
    recordPointer(&events, 300.0, 400.0);
    recordLeftButton(&events, GLFW_RELEASE);
    EXPECT_TRUE(events.pressed);
    EXPECT_DOUBLE_EQ(events.pressX, 10.5);
    EXPECT_DOUBLE_EQ(events.pressY, 20.25);
}

// The first file dropped is the one opened; a drop of none leaves the one waiting.
TEST(DroppedFiles, TheFirstOfTheLastDropIsOpened)
{
    KeyEvents events;
    EXPECT_FALSE(wantsAnotherPicture(events));
    const char* paths[] = {"/trip/pano2.jpg", "/trip/pano3.jpg"};
    recordDrop(&events, 2, paths);
    EXPECT_EQ(events.dropped, "/trip/pano2.jpg");
    EXPECT_TRUE(wantsAnotherPicture(events));
    recordDrop(&events, 0, nullptr);
    EXPECT_EQ(events.dropped, "/trip/pano2.jpg");
    const char* later[] = {"/other/pano.png"};
    recordDrop(&events, 1, later);
    EXPECT_EQ(events.dropped, "/other/pano.png");
}

}  // namespace
