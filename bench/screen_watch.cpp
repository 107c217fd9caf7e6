#include "screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstdlib>

namespace celorama_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int patch = 8;
constexpr int tolerance = 24;
// How often a wait looks at whether the program it waits for still runs.
constexpr int aliveCheckMs = 20;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

int mean(XImage* image, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    long sum = 0;
    for (int y = 0; y < patch; ++y) {
        for (int x = 0; x < patch; ++x)
            sum += static_cast<long>(((XGetPixel(image, x, y) & mask) >> shift) * 255 / top);
    }
    return static_cast<int>(sum / (patch * patch));
}

}  // namespace

std::unique_ptr<ScreenWatch> ScreenWatch::connect(const std::string& display, std::string* error)
{
    XSetErrorHandler(ignoreXError);
    Display* opened = XOpenDisplay(display.c_str());
    if (!opened) {
        *error = "cannot open display " + display;
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XDamageQueryExtension(opened, &eventBase, &errorBase)) {
        XCloseDisplay(opened);
        *error = "display " + display + " has no DAMAGE extension";
        return nullptr;
    }
    XSelectInput(opened, DefaultRootWindow(opened), SubstructureNotifyMask);
    XSync(opened, False);
    return std::unique_ptr<ScreenWatch>(new ScreenWatch(opened, eventBase));
}

ScreenWatch::ScreenWatch(_XDisplay* display, int damageEventBase)
    : display_(display), damageEventBase_(damageEventBase)
{
}

ScreenWatch::~ScreenWatch()
{
    XCloseDisplay(display_);
}

bool ScreenWatch::centreColour(int rgb[3])
{
    const Window root = DefaultRootWindow(display_);
    const Screen* screen = DefaultScreenOfDisplay(display_);
    XImage* image = XGetImage(display_, root, screen->width / 2 - patch / 2,
                              screen->height / 2 - patch / 2, patch, patch, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const Visual* visual = DefaultVisualOfScreen(screen);
    rgb[0] = mean(image, visual->red_mask);
    rgb[1] = mean(image, visual->green_mask);
    rgb[2] = mean(image, visual->blue_mask);
    XDestroyImage(image);
    return true;
}

bool ScreenWatch::showsColour(const int rgb[3])
{
    int seen[3];
    if (!centreColour(seen))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (std::abs(seen[c] - rgb[c]) > tolerance)
            return false;
    }
    return true;
}

bool ScreenWatch::handleEvent()
{
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display_)) {
        // Watched from its creation, before it can draw anything. The damage object goes with
        // the window.
        XDamageCreate(display_, event.xcreatewindow.window, XDamageReportRawRectangles);
        return false;
    }
    if (event.type != damageEventBase_ + XDamageNotify)
        return false;
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    lastDamage_ = notify.damage;
    // The rectangles of one request come together; the last says no more follow.
    return !notify.more;
}

bool ScreenWatch::waitForColour(const int rgb[3], std::chrono::milliseconds timeout,
                                const std::function<bool()>& alive)
{
    const auto deadline = Clock::now() + timeout;
    XFlush(display_);
    for (;;) {
        while (XPending(display_) > 0) {
            if (handleEvent() && showsColour(rgb)) {
                counted_ = lastDamage_;
                frames_ = 0;
                return true;
            }
        }
        if (Clock::now() > deadline || !alive())
            return false;
        struct pollfd connection {
            ConnectionNumber(display_), POLLIN, 0
        };
        ::poll(&connection, 1, aliveCheckMs);
    }
}

bool ScreenWatch::watchFrames(unsigned long window)
{
    counted_ = XDamageCreate(display_, window, XDamageReportRawRectangles);
    XSync(display_, False);
    while (XPending(display_) > 0)
        handleEvent();
    frames_ = 0;
    return counted_ != 0;
}

long ScreenWatch::frames()
{
    XSync(display_, False);
    while (XPending(display_) > 0) {
        if (handleEvent() && lastDamage_ == counted_)
            ++frames_;
    }
    return frames_;
}

}  // namespace celorama_bench
