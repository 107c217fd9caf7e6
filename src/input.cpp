#include "input.h"

#include "exposure.h"

// For the key constants alone: nothing here calls GLFW.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <iterator>

namespace {

// Tried in this order; the first binding that matches acts. The keypad's Enter is deliberately
// not a quit key. A key held since before the window opened counts from its first repeat, as a
// press of its own; a held f switches only once, a held s saves only once. The keypad's 0 goes
// back to the start view as the typed 0 does, for when Num Lock is off and it types nothing.
const KeyBinding keyTable[] = {
    // key, letter, mods, repeats, command
    {GLFW_KEY_ESCAPE, 0, 0, true, KeyCommand::quit},
    {GLFW_KEY_ENTER, 0, 0, true, KeyCommand::quit},
    {GLFW_KEY_UNKNOWN, 'q', 0, true, KeyCommand::quit},
    {GLFW_KEY_UNKNOWN, 'x', 0, true, KeyCommand::quit},
    {GLFW_KEY_UNKNOWN, 'e', GLFW_MOD_SHIFT, true, KeyCommand::lowerExposure},
    {GLFW_KEY_UNKNOWN, 'e', 0, true, KeyCommand::raiseExposure},
    {GLFW_KEY_UNKNOWN, 'r', 0, true, KeyCommand::resetExposure},
    {GLFW_KEY_UNKNOWN, 'f', 0, false, KeyCommand::switchWindow},
    {GLFW_KEY_PAGE_DOWN, 0, 0, true, KeyCommand::nextPicture},
    {GLFW_KEY_SPACE, 0, 0, true, KeyCommand::nextPicture},
    {GLFW_KEY_PAGE_UP, 0, 0, true, KeyCommand::previousPicture},
    {GLFW_KEY_BACKSPACE, 0, 0, true, KeyCommand::previousPicture},
    {GLFW_KEY_HOME, 0, 0, false, KeyCommand::firstPicture},
    {GLFW_KEY_END, 0, 0, false, KeyCommand::lastPicture},
    {GLFW_KEY_UNKNOWN, 's', 0, false, KeyCommand::saveView},
    {GLFW_KEY_KP_0, 0, 0, false, KeyCommand::backToStart},
};

// A step where the folder holds no other picture would only start the same picture over.
void step(KeyEvents* events, FolderStep step)
{
    if (events->stepping)
        events->steps.push_back(step);
}

void apply(KeyCommand command, KeyEvents* events)
{
    switch (command) {
    case KeyCommand::quit:
        events->quit = true;
        break;
    case KeyCommand::raiseExposure:
        events->exposure = stepExposure(events->exposure, 1);
        break;
    case KeyCommand::lowerExposure:
        events->exposure = stepExposure(events->exposure, -1);
        break;
    case KeyCommand::resetExposure:
        events->exposure = 0;
        break;
    case KeyCommand::switchWindow:
        ++events->windowSwitches;
        break;
    case KeyCommand::nextPicture:
        step(events, FolderStep::next);
        break;
    case KeyCommand::previousPicture:
        step(events, FolderStep::previous);
        break;
    case KeyCommand::firstPicture:
        step(events, FolderStep::first);
        break;
    case KeyCommand::lastPicture:
        step(events, FolderStep::last);
        break;
    case KeyCommand::saveView:
        ++events->viewSaves;
        break;
    case KeyCommand::backToStart:
        events->backToStart = true;
        break;
    }
}

}  // namespace

std::vector<KeyBinding> bindKeys(int (*keyTyping)(char letter))
{
    std::vector<KeyBinding> bindings(std::begin(keyTable), std::end(keyTable));
    for (KeyBinding& binding : bindings) {
        if (binding.letter)
            binding.key = keyTyping(binding.letter);
    }
    return bindings;
}

void recordKey(KeyEvents* events, int key, int action, int mods)
{
    // A letter that no key types is bound to the unknown key, which must not act.
    if (action == GLFW_RELEASE || key == GLFW_KEY_UNKNOWN)
        return;
    for (const KeyBinding& binding : events->bindings) {
        if (binding.key == key && (mods & binding.mods) == binding.mods &&
            (action == GLFW_PRESS || binding.repeats)) {
            apply(binding.command, events);
            return;
        }
    }
}

void recordPointer(KeyEvents* events, double x, double y)
{
    events->pointerX = x;
    events->pointerY = y;
}

void recordLeftButton(KeyEvents* events, int action)
{
    if (action != GLFW_PRESS)
        return;
    events->pressed = true;
    events->pressX = events->pointerX;
    events->pressY = events->pointerY;
}

void recordDrop(KeyEvents* events, int count, const char** paths)
{
    if (count > 0)
        events->dropped = paths[0];
}

bool wantsAnotherPicture(const KeyEvents& events)
{
    return !events.steps.empty() || !events.dropped.empty();
}

// Typed characters rather than keys, so that whichever key types + or - zooms, the keypad's
// included; = is the key that types + on many layouts. Likewise 0, which on some layouts (French
// AZERTY) only the shifted key of the top row types: no key is named 0 there.
void recordCharacter(KeyEvents* events, unsigned int character)
{
    if (character == '+' || character == '=')
        events->zoomSteps += 1.0;
    else if (character == '-')
        events->zoomSteps -= 1.0;
    else if (character == '0')
        events->backToStart = true;
}

// A notch of the wheel away from the user zooms in, as web panorama viewers do.
void recordScroll(KeyEvents* events, double notches)
{
    events->zoomSteps += notches;
}
