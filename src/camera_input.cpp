#include "camera_input.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

CameraInput::CameraInput(int windowHeight)
    : degreesPerPixel(180.0f / static_cast<float>(windowHeight))
{
}

void CameraInput::resize(int windowWidth, int windowHeight)
{
    degreesPerPixel = 180.0f / static_cast<float>(windowHeight);
    aspect = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    // A narrower window shows a photo sphere's narrow picture wider across.
    if (sphere.present)
        fieldOfView = std::min(fieldOfView, widestFieldOfView(sphere, aspect));
}

void CameraInput::place(const PhotoSphere& photoSphere)
{
    sphere = photoSphere;
    if (!sphere.present)
        return;
    ViewAngles view{yaw, pitch, std::min(fieldOfView, widestFieldOfView(sphere, aspect))};
    view = userMoved ? withinCover(sphere, view) : startView(sphere, aspect);
    yaw = view.yaw;
    pitch = view.pitch;
    fieldOfView = view.fieldOfView;
}

void CameraInput::backToStart()
{
    const ViewAngles start =
        sphere.present ? startView(sphere, aspect) : ViewAngles{0.0f, 0.0f, startFieldOfView};
    yaw = start.yaw;
    pitch = start.pitch;
    fieldOfView = start.fieldOfView;
    // Metadata that comes later starts the view where it says, as it would have at the start.
    userMoved = false;
}

void CameraInput::forgetPointer()
{
    hasLastMouse = false;
}

bool CameraInput::checkForInput(GLFWwindow* window)
{
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    const ArrowKeys keys{glfwGetKey(window, GLFW_KEY_UP) == GLFW_PRESS,
                         glfwGetKey(window, GLFW_KEY_DOWN) == GLFW_PRESS,
                         glfwGetKey(window, GLFW_KEY_RIGHT) == GLFW_PRESS,
                         glfwGetKey(window, GLFW_KEY_LEFT) == GLFW_PRESS};
    Pointer pointer = Pointer::free;
    if (glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED)
        pointer = Pointer::captured;
    else if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS)
        pointer = Pointer::dragging;
    return turn(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), pointer, keys);
}

bool CameraInput::turn(int x, int y, Pointer pointer, ArrowKeys keys)
{
    const int dx = hasLastMouse ? x - lastMouseX : 0;
    const int dy = hasLastMouse ? y - lastMouseY : 0;
    lastMouseX = x;
    lastMouseY = y;
    hasLastMouse = true;

    const float zoomed = fieldOfView / startFieldOfView;
    const float sign = pointer == Pointer::captured   ? 1.0f
                       : pointer == Pointer::dragging ? -1.0f
                                                      : 0.0f;
    const float perPixel = sign * degreesPerPixel * zoomed;
    const float step = keyStep * zoomed;
    const float before[] = {yaw, pitch};
    yaw += static_cast<float>(dx) * perPixel;
    pitch += static_cast<float>(dy) * perPixel;
    if (keys.up)
        pitch -= step;
    if (keys.down)
        pitch += step;
    if (keys.right)
        yaw += step;
    if (keys.left)
        yaw -= step;

    if (pitch < -90.0f)
        pitch = -90.0f;
    else if (pitch > 90.0f)
        pitch = 90.0f;
    userMoved = userMoved || yaw != before[0] || pitch != before[1];
    if (sphere.present) {
        const ViewAngles kept = withinCover(sphere, {yaw, pitch, fieldOfView});
        yaw = kept.yaw;
        pitch = kept.pitch;
    }
    // Wrapping by whole turns keeps the view continuous however far it turns.
    if (yaw > 360.0f || yaw < -360.0f)
        yaw = std::fmod(yaw, 360.0f);
    return dx != 0 || dy != 0;
}

void CameraInput::zoom(double steps)
{
    const double narrowed = fieldOfView * std::exp2(-steps / 6.0);
    const float widest = sphere.present ? widestFieldOfView(sphere, aspect) : maxFieldOfView;
    const float before = fieldOfView;
    fieldOfView = static_cast<float>(std::clamp(narrowed, double{minFieldOfView}, double{widest}));
    userMoved = userMoved || fieldOfView != before;
}

void CameraInput::apply_glRotatef() const
{
    glRotatef(pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(yaw, 0.0f, 0.0f, 1.0f);
}
