#include "x_client.h"

#include "png_fixtures.h"
#include "polling.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace celorama_test {
namespace {

// Long enough for the viewer to handle the press in one pass of its loop and the release in a
// later one.
constexpr std::chrono::milliseconds keyHold(100);

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::string plainTitle(Display* display, Window window)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

std::string utf8Title(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data)
        XFree(data);
    return title;
}

// Bit position and width of a visual's colour mask, to take 8 bits of it from a pixel.
struct Channel {
    int shift;
    int bits;
};

Channel channelOf(unsigned long mask)
{
    Channel channel{0, 0};
    if (mask == 0)
        return channel;
    while (!(mask & 1ul)) {
        mask >>= 1;
        ++channel.shift;
    }
    while (mask & 1ul) {
        mask >>= 1;
        ++channel.bits;
    }
    return channel;
}

uint8_t eightBits(unsigned long pixel, Channel channel)
{
    if (channel.bits == 0)
        return 0;
    const unsigned long value = (pixel >> channel.shift) & ((1ul << channel.bits) - 1ul);
    if (channel.bits >= 8)
        return static_cast<uint8_t>(value >> (channel.bits - 8));
    return static_cast<uint8_t>(value * 255ul / ((1ul << channel.bits) - 1ul));
}

}  // namespace

Rgb Screenshot::at(int x, int y) const
{
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

Screenshot Screenshot::within(const WindowGeometry& area) const
{
    Screenshot shot;
    const int left = std::max(area.x, 0);
    const int top = std::max(area.y, 0);
    const int right = std::min(area.x + area.width, width);
    const int bottom = std::min(area.y + area.height, height);
    if (right <= left || bottom <= top)
        return shot;
    shot.width = right - left;
    shot.height = bottom - top;
    shot.rgb.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3);
    for (int y = top; y < bottom; ++y) {
        const auto row = rgb.begin() + (static_cast<ptrdiff_t>(y) * width + left) * 3;
        shot.rgb.insert(shot.rgb.end(), row, row + static_cast<ptrdiff_t>(shot.width) * 3);
    }
    return shot;
}

bool Screenshot::savePng(const std::string& path, std::string* error) const
{
    return writeRgbPng(path, width, height, rgb, error);
}

std::unique_ptr<XClient> XClient::connect(const std::string& display, std::string* error)
{
    XSetErrorHandler(ignoreXError);
    Display* opened = XOpenDisplay(display.c_str());
    if (!opened) {
        *error = "cannot open display " + display;
        return nullptr;
    }
    int event = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(opened, &event, &errorBase, &major, &minor)) {
        XCloseDisplay(opened);
        *error = "display " + display + " has no XTEST extension";
        return nullptr;
    }
    return std::unique_ptr<XClient>(new XClient(opened));
}

XClient::XClient(_XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {}

XClient::~XClient()
{
    XCloseDisplay(display_);
}

void XClient::flush()
{
    XFlush(display_);
}

void XClient::setFocusNone()
{
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    XSync(display_, False);
}

void XClient::setFocusPointerRoot()
{
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

XWindowId XClient::focusedWindow()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

XWindowId XClient::findWindowByTitle(const std::string& title)
{
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (plainTitle(display_, children[i]).find(title) != std::string::npos ||
            utf8Title(display_, children[i]).find(title) != std::string::npos)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

std::string XClient::title(XWindowId window)
{
    const std::string utf8 = utf8Title(display_, window);
    return utf8.empty() ? plainTitle(display_, window) : utf8;
}

XWindowId XClient::waitForViewableWindow(const std::string& title,
                                         std::chrono::milliseconds timeout)
{
    XWindowId window = 0;
    waitUntil(
        [&] {
            window = findWindowByTitle(title);
            XWindowAttributes attributes{};
            return window && XGetWindowAttributes(display_, window, &attributes) &&
                   attributes.map_state == IsViewable;
        },
        timeout, std::chrono::milliseconds(20));
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(display_, window, &attributes) &&
        attributes.map_state == IsViewable)
        return window;
    return 0;
}

bool XClient::waitForFocus(XWindowId window, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return focusedWindow() == window; }, timeout);
}

bool XClient::exists(XWindowId window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0;
}

WindowGeometry XClient::geometry(XWindowId window)
{
    XWindowAttributes attributes{};
    Window child = 0;
    WindowGeometry geometry;
    if (!XGetWindowAttributes(display_, window, &attributes) ||
        !XTranslateCoordinates(display_, window, root_, 0, 0, &geometry.x, &geometry.y, &child))
        return WindowGeometry{};
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    return geometry;
}

void XClient::resizeWindow(XWindowId window, int width, int height)
{
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    flush();
}

bool XClient::keyDown(const std::string& keysymName)
{
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    flush();
    return true;
}

bool XClient::keyUp(const std::string& keysymName)
{
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    flush();
    return true;
}

bool XClient::tapKey(const std::string& keysymName)
{
    if (!keyDown(keysymName))
        return false;
    std::this_thread::sleep_for(keyHold);
    return keyUp(keysymName);
}

void XClient::setKeyAutoRepeat(bool on)
{
    if (on)
        XAutoRepeatOn(display_);
    else
        XAutoRepeatOff(display_);
    XSync(display_, False);
}

void XClient::movePointerBy(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    flush();
}

void XClient::movePointerTo(int x, int y)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    flush();
}

PointerPosition XClient::pointerPosition()
{
    Window rootReturn = 0;
    Window child = 0;
    PointerPosition position{0, 0};
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    XQueryPointer(display_, root_, &rootReturn, &child, &position.x, &position.y, &windowX,
                  &windowY, &buttons);
    return position;
}

void XClient::buttonDown(unsigned int button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    flush();
}

void XClient::buttonUp(unsigned int button)
{
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    flush();
}

void XClient::turnWheel(int notches)
{
    const unsigned int button = notches > 0 ? 4 : 5;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    flush();
}

bool XClient::requestClose(XWindowId window)
{
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Atom* listed = nullptr;
    int count = 0;
    bool takesPart = false;
    if (XGetWMProtocols(display_, window, &listed, &count)) {
        for (int i = 0; i < count; ++i)
            takesPart = takesPart || listed[i] == deleteWindow;
        XFree(listed);
    }
    if (!takesPart)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    flush();
    return true;
}

void XClient::watchTopLevelWindows()
{
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
    mappedSeen_ = 0;
}

int XClient::topLevelWindowsMapped()
{
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == MapNotify && event.xmap.event == root_)
            ++mappedSeen_;
    }
    return mappedSeen_;
}

Screenshot XClient::screenshot()
{
    Screenshot shot;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, root_, &attributes))
        return shot;
    XImage* image = XGetImage(display_, root_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    const Channel red = channelOf(attributes.visual->red_mask);
    const Channel green = channelOf(attributes.visual->green_mask);
    const Channel blue = channelOf(attributes.visual->blue_mask);
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.rgb.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.rgb.push_back(eightBits(pixel, red));
            shot.rgb.push_back(eightBits(pixel, green));
            shot.rgb.push_back(eightBits(pixel, blue));
        }
    }
    XDestroyImage(image);
    return shot;
}

std::unique_ptr<XClient> startPrivateDisplay(XvfbServer* server, const std::string& program,
                                             ScreenSize size, std::chrono::milliseconds timeout,
                                             std::string* error)
{
    if (!server->start(program, size, timeout, error))
        return nullptr;
    std::unique_ptr<XClient> client = XClient::connect(server->display(), error);
    if (client)
        client->setFocusNone();
    return client;
}

}  // namespace celorama_test
