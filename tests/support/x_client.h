#pragma once

#include "xvfb_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Xlib's headers stay out of this one: their macros (None, Bool, Status...) clash with test code.
struct _XDisplay;

namespace celorama_test {

using XWindowId = unsigned long;

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Where a window is on the screen and how large it is, in pixels: its inside, borders left out.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowGeometry& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

struct PointerPosition {
    int x;
    int y;
};

// The screen's pixels, top row first, three bytes a pixel.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool empty() const
    {
        return rgb.empty();
    }
    Rgb at(int x, int y) const;
    // The pixels inside `area`, as far as it is on the screen.
    Screenshot within(const WindowGeometry& area) const;
    bool savePng(const std::string& path, std::string* error) const;
};

// A test's own connection to an X server, acting as the user at the keyboard and mouse and as
// the window manager or taskbar that would otherwise be there.
class XClient {
public:
    // Null, with `error` set, when the display cannot be opened. Installs an X error handler
    // that only ignores errors, so a window vanishing while it is queried cannot end the test.
    static std::unique_ptr<XClient> connect(const std::string& display, std::string* error);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Takes the input focus away from everything. A fresh Xvfb's PointerRoot focus makes the
    // first focus change look like the pointer leaving, which GLFW answers by warping it.
    void setFocusNone();
    // Gives the focus back to whatever window the pointer is in, as a fresh X server has it.
    void setFocusPointerRoot();
    XWindowId focusedWindow();

    // A top-level window whose WM_NAME or _NET_WM_NAME holds `title` ("celorama 0.6" finds the
    // viewer's, which names its picture too); 0 when there is none.
    XWindowId findWindowByTitle(const std::string& title);
    // The window's title: its _NET_WM_NAME, or its WM_NAME where it has none; empty when it has
    // neither or is gone.
    std::string title(XWindowId window);
    // Polls for such a window being mapped and viewable; 0 at the deadline.
    XWindowId waitForViewableWindow(const std::string& title, std::chrono::milliseconds timeout);
    bool waitForFocus(XWindowId window, std::chrono::milliseconds timeout);
    bool exists(XWindowId window);
    // All zero when the window is gone.
    WindowGeometry geometry(XWindowId window);
    // Sets the window's size, its top left corner staying put, as a window manager does when
    // the user drags a corner; the window sees it as a configure event.
    void resizeWindow(XWindowId window, int width, int height);

    // Real key events through XTest, by keysym name ("Escape", "q", "KP_Enter"); false when
    // the name or its key is unknown on this server.
    bool keyDown(const std::string& keysymName);
    bool keyUp(const std::string& keysymName);
    // Press, hold, release: a press and release in one batch reach a program as no key at all.
    bool tapKey(const std::string& keysymName);
    void setKeyAutoRepeat(bool on);

    // Moves the pointer as a mouse would, by a relative amount.
    void movePointerBy(int dx, int dy);
    // Moves it to a point of the screen, as a tablet or touch screen would.
    void movePointerTo(int x, int y);
    // Where the pointer is on the screen, as the server has it once every request so far has
    // been handled.
    PointerPosition pointerPosition();

    // A mouse button pressed or released: 1 is the left button.
    void buttonDown(unsigned int button);
    void buttonUp(unsigned int button);

    // Turns the wheel by `notches`: positive away from the user (button 4), negative towards.
    void turnWheel(int notches);

    // Asks `window` to close the way a window manager's close button does (WM_DELETE_WINDOW).
    // False when the window does not take part in that protocol, so no manager would ask.
    bool requestClose(XWindowId window);

    // From now on, counts windows mapped directly on the root window.
    void watchTopLevelWindows();
    int topLevelWindowsMapped();

    Screenshot screenshot();

private:
    explicit XClient(_XDisplay* display);
    void flush();

    _XDisplay* display_;
    XWindowId root_;
    int mappedSeen_ = 0;
};

// Starts `server` from `program` with one screen of `size` and connects to it, the focus taken
// away from everything (see setFocusNone); null, with `error` set, when either fails.
std::unique_ptr<XClient> startPrivateDisplay(XvfbServer* server, const std::string& program,
                                             ScreenSize size, std::chrono::milliseconds timeout,
                                             std::string* error);

}  // namespace celorama_test
