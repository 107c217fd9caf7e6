#pragma once

#include "picture_folder.h"

#include <string>
#include <vector>

// What a key does to the input record.
enum class KeyCommand {
    quit,
    raiseExposure,
    lowerExposure,
    resetExposure,
    switchWindow,
    nextPicture,
    previousPicture,
    firstPicture,
    lastPicture,
    saveView,
    backToStart,
};

// A key and what it does: a named key, or the key that types a letter on the user's keyboard
// layout, so that Q quits where the key marked Q types q, whatever its position.
struct KeyBinding {
    int key;       // GLFW_KEY_*; for a letter, its key once found (GLFW_KEY_UNKNOWN for none)
    char letter;   // the lowercase letter the key types, or 0 for a named key
    int mods;      // GLFW_MOD_* bits that must be held, others may be too
    bool repeats;  // whether a held key's repeats act as presses of their own
    KeyCommand command;
};

// The viewer's key bindings, in the order they are tried, each letter bound to the key that
// `keyTyping` finds types it on the user's layout (GLFW_KEY_UNKNOWN where none does).
std::vector<KeyBinding> bindKeys(int (*keyTyping)(char letter));

// What the input callbacks record: a quit key pressed at any time, also while the picture
// loads and between two looks at the keys; the exposure the keys have set, in half stops; the
// zoom steps of the wheel and the keys, the switches between full screen and a window, and the
// steps through the picture's folder, not yet taken in; the file last dropped on the window;
// the saves of the view and the return to its start asked for and not yet done.
struct KeyEvents {
    std::vector<KeyBinding> bindings;  // none until bound (see bindKeys)
    bool quit = false;
    int exposure = 0;
    double zoomSteps = 0.0;
    int windowSwitches = 0;
    bool stepping = false;  // whether the folder holds other pictures to step to
    std::vector<FolderStep> steps;
    std::string dropped;  // empty when none is waiting
    // The pointer as its motion last came, and where the left button last went down, not yet
    // taken in: by the time the frame loop looks, a quick drag has moved on.
    double pointerX = 0.0;
    double pointerY = 0.0;
    bool pressed = false;
    double pressX = 0.0;
    double pressY = 0.0;
    int viewSaves = 0;
    bool backToStart = false;
};

// Records a key's press, repeat or release (GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE) with the
// modifiers held, as the first of the record's bindings that matches says; releases and
// unbound keys change nothing.
void recordKey(KeyEvents* events, int key, int action, int mods);

// Records the pointer's motion to (x, y) in the window, and the left button going down
// (GLFW_PRESS) or up.
void recordPointer(KeyEvents* events, double x, double y);
void recordLeftButton(KeyEvents* events, int action);

// Records the paths of files dropped on the window: the first is the one to open.
void recordDrop(KeyEvents* events, int count, const char** paths);

// Whether the user has asked for another picture, by a step or a drop, since they were last
// taken in.
bool wantsAnotherPicture(const KeyEvents& events);

// Records a typed character (a Unicode code point): + and = zoom in a step, - out; 0 goes back
// to the start view.
void recordCharacter(KeyEvents* events, unsigned int character);

// Records the wheel turned by `notches`, positive away from the user, which zooms in.
void recordScroll(KeyEvents* events, double notches);
