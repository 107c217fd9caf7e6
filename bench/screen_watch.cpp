#include "screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace celorama_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int patch = 8;
constexpr int tolerance = 24;
// How often a wait looks at whether the program it waits for still runs.
constexpr int aliveCheckMs = 20;
// The viewer's progress bar: 0.25 grey where it is still to fill, 0.9 grey where filled, at
// least 3 pixels high; two rows are looked at.
constexpr int barShades[] = {64, 230};
constexpr int barShadeTolerance = 3;
constexpr int barRows = 2;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

int channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}

int mean(XImage* image, unsigned long mask)
{
    long sum = 0;
    for (int y = 0; y < patch; ++y) {
        for (int x = 0; x < patch; ++x)
            sum += channel(XGetPixel(image, x, y), mask);
    }
    return static_cast<int>(sum / (patch * patch));
}

bool isBarShade(int red, int green, int blue)
{
    for (int shade : barShades) {
        if (std::abs(red - shade) <= barShadeTolerance &&
            std::abs(green - shade) <= barShadeTolerance &&
            std::abs(blue - shade) <= barShadeTolerance)
            return true;
    }
    return false;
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

bool ScreenWatch::showsBarShade(int x, int y)
{
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, patch, barRows, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const Visual* visual = DefaultVisualOfScreen(DefaultScreenOfDisplay(display_));
    bool flat = true;
    for (int row = 0; row < barRows && flat; ++row) {
        for (int column = 0; column < patch && flat; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            flat = isBarShade(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                              channel(pixel, visual->blue_mask));
        }
    }
    XDestroyImage(image);
    return flat;
}

bool ScreenWatch::showsProgressBar()
{
    const Screen* screen = DefaultScreenOfDisplay(display_);
    const int bottom = screen->height - barRows;
    return showsBarShade(0, bottom) && showsBarShade(screen->width - patch, bottom);
}

void ScreenWatch::forgetWindows()
{
    XSync(display_, False);
    while (XPending(display_) > 0)
        handleEvent();
    fresh_.clear();
}

bool ScreenWatch::handleEvent()
{
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display_)) {
        // Watched from its creation, before it can draw anything. The damage object goes with
        // the window.
        fresh_.push_back(
            XDamageCreate(display_, event.xcreatewindow.window, XDamageReportRawRectangles));
        return false;
    }
    if (event.type == ConfigureNotify && event.xconfigure.event == DefaultRootWindow(display_)) {
        const XConfigureEvent& configured = event.xconfigure;
        const int geometry[] = {configured.x, configured.y, configured.width, configured.height};
        std::copy(std::begin(geometry), std::end(geometry), lastConfigured_);
        return false;
    }
    if (event.type != damageEventBase_ + XDamageNotify)
        return false;
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    lastDamage_ = notify.damage;
    // The rectangles of one request come together; the last says no more follow.
    if (notify.more)
        return false;
    if (lastDamage_ == counted_)
        ++frames_;
    return true;
}

bool ScreenWatch::isFresh(unsigned long damage) const
{
    return std::find(fresh_.begin(), fresh_.end(), damage) != fresh_.end();
}

bool ScreenWatch::waitForEvents(std::chrono::milliseconds timeout,
                                const std::function<bool()>& alive,
                                const std::function<bool(bool, Clock::time_point)>& done)
{
    const auto deadline = Clock::now() + timeout;
    XFlush(display_);
    for (;;) {
        while (XPending(display_) > 0) {
            const bool drawing = handleEvent();
            if (done(drawing, Clock::now()))
                return true;
        }
        if (Clock::now() > deadline || !alive())
            return false;
        struct pollfd connection {
            ConnectionNumber(display_), POLLIN, 0
        };
        ::poll(&connection, 1, aliveCheckMs);
    }
}

bool ScreenWatch::waitForDrawing(std::chrono::milliseconds timeout,
                                 const std::function<bool()>& alive,
                                 const std::function<bool(unsigned long, Clock::time_point)>& done)
{
    return waitForEvents(timeout, alive, [&](bool drawing, Clock::time_point seen) {
        return drawing && done(lastDamage_, seen);
    });
}

bool ScreenWatch::waitForWindowGeometry(int x, int y, int width, int height,
                                        std::chrono::milliseconds timeout, Clock::time_point* seen)
{
    std::fill(std::begin(lastConfigured_), std::end(lastConfigured_), 0);
    const int wanted[] = {x, y, width, height};
    return waitForEvents(
        timeout, [] { return true; },
        [&](bool, Clock::time_point when) {
            if (!std::equal(std::begin(wanted), std::end(wanted), lastConfigured_))
                return false;
            *seen = when;
            return true;
        });
}

bool ScreenWatch::waitForFirstFrame(std::chrono::milliseconds timeout,
                                    const std::function<bool()>& alive, Clock::time_point* drawn)
{
    return waitForDrawing(timeout, alive, [&](unsigned long damage, Clock::time_point seen) {
        if (!isFresh(damage))
            return false;
        *drawn = seen;
        return true;
    });
}

bool ScreenWatch::waitForPicture(const int rgb[3], std::chrono::milliseconds timeout,
                                 const std::function<bool()>& alive, Clock::time_point* firstDrawn)
{
    bool first = true;
    const bool shown =
        waitForDrawing(timeout, alive, [&](unsigned long damage, Clock::time_point seen) {
            if (!isFresh(damage))
                return false;
            if (first)
                *firstDrawn = seen;
            first = false;
            return showsColour(rgb) && !showsProgressBar();
        });
    if (shown) {
        counted_ = lastDamage_;
        frames_ = 0;
    }
    return shown;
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
    while (XPending(display_) > 0)
        handleEvent();
    return frames_;
}

bool ScreenWatch::waitForFrame(std::chrono::milliseconds timeout, Clock::time_point* drawn)
{
    return waitForDrawing(
        timeout, [] { return true; },
        [&](unsigned long damage, Clock::time_point seen) {
            if (damage != counted_)
                return false;
            *drawn = seen;
            return true;
        });
}

}  // namespace celorama_bench
