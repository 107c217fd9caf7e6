#pragma once

#include "photo_sphere.h"
#include "sphere_placement.h"
#include "view_reach.h"

#include <cstdint>

struct GLFWwindow;

struct ArrowKeys {
    bool up;
    bool down;
    bool right;
    bool left;
};

// What pointer motion does: turn the view as the captured pointer moves, drag the picture
// along with it while the button is held in a window, or nothing.
enum class Pointer { captured, dragging, free };

// Turns pointer motion and the arrow keys into the view's two angles, in degrees, and zooming
// into its field of view; for a photo sphere, within what its picture covers.
class CameraInput {
public:
    // `windowHeight` (at least 1) sets the sensitivity: at the start's field of view, a motion
    // that long turns 180 degrees.
    explicit CameraInput(int windowHeight);

    // Follows a change of the window's size: its height sets the sensitivity, its shape how
    // wide a photo sphere's view may be.
    void resize(int windowWidth, int windowHeight);

    // Keeps the view within what the photo sphere's picture covers from now on (see
    // withinCover and widestFieldOfView), and starts it where startView says unless the user has
    // turned or zoomed already: metadata that comes only once a picture has loaded must not
    // take the view away from where the user has turned it. Nothing for a sphere not present.
    void place(const PhotoSphere& photoSphere);

    // Turns and zooms the view back to where it started, as if the picture had just opened:
    // for a photo sphere where startView says, otherwise level at yaw 0 and the start's field
    // of view. A drag under way goes on from there.
    void backToStart();

    // Reads the pointer, its left button and the arrow keys as the window last recorded them
    // and turns the view; true when the pointer moved since the previous call.
    bool checkForInput(GLFWwindow* window);

    // The arithmetic of checkForInput: pointer position (x, y) in the window's pixels, y growing
    // downwards, what its motion does, and the arrow keys held. Dragging grabs the picture: the
    // point under the pointer as the drag starts stays under it as far as the view can turn
    // (straight up or down, a photo sphere's cover). The first call after construction or
    // forgetPointer only records the position.
    bool turn(int x, int y, Pointer pointer, ArrowKeys keys);

    // The direction the pixel at (x, y) of the window shows, as the view now is.
    Direction directionAt(int x, int y) const;

    // Starts a drag that grabs what the pixel at (x, y) shows, where the button went down.
    void grabAt(int x, int y);

    // Takes the pointer's next position as a new start, with no motion before it: the pointer
    // jumps where it is captured or set free.
    void forgetPointer();

    // Narrows the field of view by `steps` steps of a sixth of an octave each (widens it for
    // negative steps), within the range, and for a photo sphere no wider than its widest. The
    // pointer and the arrow keys turn in proportion to the field of view, so that the picture moves
    // under them by the same screen distance at any zoom.
    void zoom(double steps);

    // Multiplies the current matrix by the view's pitch, then its yaw.
    void apply_glRotatef() const;

    float degreesPerPixel;  // at the start's field of view
    float keyStep = 2.5f;   // likewise
    float fieldOfView = startFieldOfView;
    int32_t lastMouseX = 0;
    int32_t lastMouseY = 0;
    float yaw = 0.0f;    // about world Z, positive turns right, 0 facing a photo sphere's
                         // compass heading 0; kept within [-360, 360]
    float pitch = 0.0f;  // about X, positive looks down; kept within [-90, 90]
    bool hasLastMouse = false;
    float aspect = 1.0f;     // the window's width over its height
    int height = 1;          // the window's, in pixels
    bool userMoved = false;  // whether the user has turned or zoomed the view
    PhotoSphere sphere;      // what the view keeps within, where present
    bool grabbing = false;   // whether a drag holds `grabbed` under the pointer
    Direction grabbed{0, 1, 0};

private:
    // Turns the view so that the pixel at (x, y) shows `grabbed`, or as near as the view turns.
    void grab(int x, int y);
};
