#pragma once

#include <string>

struct GLFWmonitor;
struct GLFWwindow;
class CameraInput;
struct KeyEvents;

// Prints why there is no window, in GLFW's words: over ssh or in a container the user would
// otherwise get a bare failure status.
void reportNoWindow();

// Opens a hidden window for its OpenGL context alone, which a thread of its own fills the
// picture's textures on, sharing its objects with `share`'s where given. nullptr when GLFW
// cannot; reportNoWindow says why.
GLFWwindow* openLoadingContext(GLFWwindow* share = nullptr);

// Opens a window full screen on `monitor` at its current mode, so the desktop's resolution is
// never changed, its context sharing objects with the one of `share`. nullptr when GLFW cannot;
// reportNoWindow says why.
GLFWwindow* openFullScreenWindow(GLFWmonitor* monitor, GLFWwindow* share);

// Hands the window the keyboard, which without a window manager nobody else does, and takes in
// the focus events.
void takeFocus(GLFWwindow* window);

// Binds the keys on the user's layout into `events` and has the window's key, character, wheel
// and drop callbacks record into it; `events` (not owned) must outlive the window.
void recordInput(GLFWwindow* window, KeyEvents* events);

// The window the picture is shown in and the camera it is seen through.
struct View {
    GLFWwindow* window;
    GLFWmonitor* monitor;  // the one full screen is on
    CameraInput* camera;
    int width;  // of the framebuffer
    int height;
    std::string picture;  // the path of the picture shown, which names its saved views
};

// The viewport and the pointer's sensitivity follow the framebuffer's size.
void followFramebuffer(View* view);

// Switches between full screen and a window, follows the framebuffer, and turns and zooms the
// camera by what the pointer, the arrow keys, the wheel and the zoom keys did since the last
// frame, after taking it back to its start where the user asked. True when the view moved: it
// turned, zoomed or changed its size.
bool takeInput(View* view, KeyEvents* events);
