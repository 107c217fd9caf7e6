#include "camera_input.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double degree = M_PI / 180.0;

// The nearest to `near` of the angles `angle` plus whole turns, in degrees.
double nearestTurn(double angle, double near)
{
    return angle - 360.0 * std::round((angle - near) / 360.0);
}

// The ray through the middle of the window's pixel (x, y) in the eye, where the eye looks along
// -Z with Y up on the screen, at the window's `height` and `aspect` and the view's vertical
// `fieldOfView`; not of unit length.
Direction eyeRay(int x, int y, int height, float aspect, float fieldOfView)
{
    const double width = double(height) * double(aspect);
    const double across = std::tan(double(fieldOfView) * degree / 2.0);
    return {(2.0 * (x + 0.5) / width - 1.0) * across * double(aspect),
            (1.0 - 2.0 * (y + 0.5) / double(height)) * across, -1.0};
}

}  // namespace

CameraInput::CameraInput(int windowHeight)
    : degreesPerPixel(180.0f / static_cast<float>(windowHeight)), height(windowHeight)
{
}

void CameraInput::resize(int windowWidth, int windowHeight)
{
    degreesPerPixel = 180.0f / static_cast<float>(windowHeight);
    aspect = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);
    height = windowHeight;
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
    // A drag under way goes on from the start, holding what the pointer is over there, rather
    // than turning the view back to what it grabbed before.
    if (grabbing)
        grabbed = directionAt(lastMouseX, lastMouseY);
}

void CameraInput::forgetPointer()
{
    hasLastMouse = false;
    grabbing = false;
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

// The modelview matrix the scene sets turns the world by Rx(pitch - 90) Rz(yaw), so a direction
// seen in the eye is Rz(-yaw) Rx(90 - pitch) of it in the world.
Direction CameraInput::directionAt(int x, int y) const
{
    const auto [ex, ey, ez] = eyeRay(x, y, height, aspect, fieldOfView);
    const double tilt = (90.0 - double(pitch)) * degree;
    const double turn = -double(yaw) * degree;
    const double ty = ey * std::cos(tilt) - ez * std::sin(tilt);
    const double tz = ey * std::sin(tilt) + ez * std::cos(tilt);
    const double wx = ex * std::cos(turn) - ty * std::sin(turn);
    const double wy = ex * std::sin(turn) + ty * std::cos(turn);
    const double length = std::sqrt(wx * wx + wy * wy + tz * tz);
    return {wx / length, wy / length, tz / length};
}

// Solved in two turns: the tilt that brings the pixel's ray to the grabbed direction's height,
// then the turn about Z that brings it round to it. Of the two tilts that do, the one nearer
// the view's own; where none does (the direction too high or low for that pixel at any tilt)
// the nearest one.
void CameraInput::grab(int x, int y)
{
    const auto [ex, ey, ez] = eyeRay(x, y, height, aspect, fieldOfView);
    const double length = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double radius = std::hypot(ey, ez) / length;
    const double phase = std::atan2(ey, ez);
    const double reach = std::acos(std::clamp(grabbed.z / radius, -1.0, 1.0));
    const double tiltNow = (90.0 - double(pitch)) * degree;
    double tilt = phase + reach;
    if (std::abs(std::remainder(phase - reach - tiltNow, 2 * M_PI)) <
        std::abs(std::remainder(tilt - tiltNow, 2 * M_PI)))
        tilt = phase - reach;
    const double solvedPitch = nearestTurn(90.0 - tilt / degree, double(pitch));
    pitch = static_cast<float>(std::clamp(solvedPitch, -90.0, 90.0));
    const double kept = (90.0 - double(pitch)) * degree;
    const double vx = ex;
    const double vy = ey * std::cos(kept) - ez * std::sin(kept);
    const double solvedYaw = (std::atan2(vy, vx) - std::atan2(grabbed.y, grabbed.x)) / degree;
    yaw = static_cast<float>(nearestTurn(solvedYaw, double(yaw)));
}

void CameraInput::grabAt(int x, int y)
{
    grabbed = directionAt(x, y);
    grabbing = true;
    lastMouseX = x;
    lastMouseY = y;
    hasLastMouse = true;
}

bool CameraInput::turn(int x, int y, Pointer pointer, ArrowKeys keys)
{
    const int dx = hasLastMouse ? x - lastMouseX : 0;
    const int dy = hasLastMouse ? y - lastMouseY : 0;
    lastMouseX = x;
    lastMouseY = y;
    hasLastMouse = true;

    const float zoomed = fieldOfView / startFieldOfView;
    const float perPixel = pointer == Pointer::captured ? degreesPerPixel * zoomed : 0.0f;
    const float step = keyStep * zoomed;
    const float before[] = {yaw, pitch};
    if (pointer == Pointer::dragging && grabbing && (dx != 0 || dy != 0))
        grab(x, y);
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
    // Where the view stopped short of the grabbed point, or the keys turned it, the drag holds
    // what is under the pointer now.
    grabbing = pointer == Pointer::dragging;
    if (grabbing)
        grabbed = directionAt(x, y);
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
