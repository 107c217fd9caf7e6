#include "window.h"

#include "camera_input.h"
#include "command_line.h"
#include "input.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// The key that types `letter` on the user's keyboard layout.
int keyTyping(char letter)
{
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key) {
        const char* name = glfwGetKeyName(key, 0);
        if (name && name[0] == letter && name[1] == '\0')
            return key;
    }
    return GLFW_KEY_UNKNOWN;
}

KeyEvents* eventsOf(GLFWwindow* window)
{
    return static_cast<KeyEvents*>(glfwGetWindowUserPointer(window));
}

void keyCallback(GLFWwindow* window, int key, int, int action, int mods)
{
    recordKey(eventsOf(window), key, action, mods);
}

void characterCallback(GLFWwindow* window, unsigned int character)
{
    recordCharacter(eventsOf(window), character);
}

void scrollCallback(GLFWwindow* window, double, double notches)
{
    recordScroll(eventsOf(window), notches);
}

void cursorCallback(GLFWwindow* window, double x, double y)
{
    recordPointer(eventsOf(window), x, y);
}

void buttonCallback(GLFWwindow* window, int button, int action, int)
{
    if (button == GLFW_MOUSE_BUTTON_LEFT)
        recordLeftButton(eventsOf(window), action);
}

void dropCallback(GLFWwindow* window, int count, const char** paths)
{
    recordDrop(eventsOf(window), count, paths);
}

// A window of about two thirds of the monitor, centred on it; the pointer is free in it.
void leaveFullScreen(const View& view)
{
    const GLFWvidmode* mode = glfwGetVideoMode(view.monitor);
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(view.monitor, &x, &y);
    const int width = mode->width * 2 / 3;
    const int height = mode->height * 2 / 3;
    glfwSetWindowMonitor(view.window, nullptr, x + (mode->width - width) / 2,
                         y + (mode->height - height) / 2, width, height, GLFW_DONT_CARE);
}

void enterFullScreen(const View& view)
{
    const GLFWvidmode* mode = glfwGetVideoMode(view.monitor);
    glfwSetWindowMonitor(view.window, view.monitor, 0, 0, mode->width, mode->height,
                         mode->refreshRate);
}

void switchWindowMode(const View& view)
{
    if (glfwGetWindowMonitor(view.window)) {
        glfwSetInputMode(view.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        leaveFullScreen(view);
        takeFocus(view.window);
    } else {
        enterFullScreen(view);
        takeFocus(view.window);
        glfwSetInputMode(view.window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    }
    // The pointer jumps as it is set free or captured, which is no motion of the user's.
    view.camera->forgetPointer();
}

}  // namespace

// GLFW keeps the last error of this thread.
void reportNoWindow()
{
    const char* description = nullptr;
    glfwGetError(&description);
    std::fprintf(stderr, "celorama: Unable to open a full-screen window: %s\n",
                 description ? description : "no monitor found");
}

GLFWwindow* openLoadingContext(GLFWwindow* share)
{
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* context = glfwCreateWindow(1, 1, "", nullptr, share);
    glfwDefaultWindowHints();
    return context;
}

GLFWwindow* openFullScreenWindow(GLFWmonitor* monitor, GLFWwindow* share)
{
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return nullptr;
    glfwWindowHint(GLFW_RED_BITS, mode->redBits);
    glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
    glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    return glfwCreateWindow(mode->width, mode->height, nameAndVersion, monitor, share);
}

// The focus events are handled before the pointer is captured: capturing it while they are
// pending makes GLFW read a jump to the window's corner as pointer motion.
void takeFocus(GLFWwindow* window)
{
    glfwFocusWindow(window);
    glfwPollEvents();
}

void recordInput(GLFWwindow* window, KeyEvents* events)
{
    events->bindings = bindKeys(keyTyping);
    glfwSetWindowUserPointer(window, events);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetCharCallback(window, characterCallback);
    glfwSetScrollCallback(window, scrollCallback);
    glfwSetDropCallback(window, dropCallback);
    glfwSetCursorPosCallback(window, cursorCallback);
    glfwSetMouseButtonCallback(window, buttonCallback);
    // Where the pointer is before it first moves.
    glfwGetCursorPos(window, &events->pointerX, &events->pointerY);
}

void followFramebuffer(View* view)
{
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(view->window, &width, &height);
    height = std::max(height, 1);
    if (width == view->width && height == view->height)
        return;
    view->width = width;
    view->height = height;
    glViewport(0, 0, width, height);
    view->camera->resize(width, height);
}

bool takeInput(View* view, KeyEvents* events)
{
    const CameraInput& camera = *view->camera;
    const float before[] = {camera.yaw, camera.pitch, camera.fieldOfView,
                            static_cast<float>(view->width), static_cast<float>(view->height)};
    for (; events->windowSwitches > 0; --events->windowSwitches)
        switchWindowMode(*view);
    followFramebuffer(view);
    if (events->backToStart)
        view->camera->backToStart();
    events->backToStart = false;
    // A drag grabs what was under the pointer as the button went down.
    if (events->pressed && !glfwGetWindowMonitor(view->window))
        view->camera->grabAt(static_cast<int>(std::floor(events->pressX)),
                             static_cast<int>(std::floor(events->pressY)));
    events->pressed = false;
    view->camera->checkForInput(view->window);
    view->camera->zoom(events->zoomSteps);
    events->zoomSteps = 0.0;
    const float after[] = {camera.yaw, camera.pitch, camera.fieldOfView,
                           static_cast<float>(view->width), static_cast<float>(view->height)};
    return !std::equal(std::begin(before), std::end(before), std::begin(after));
}
