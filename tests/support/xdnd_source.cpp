#include "xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace celorama_test {
namespace {

// The protocol version spoken, the newest there is; a target that is aware of an older one is
// spoken to in its own.
constexpr long xdndVersion = 5;

struct Atoms {
    Atom aware;
    Atom selection;
    Atom enter;
    Atom position;
    Atom status;
    Atom drop;
    Atom finished;
    Atom leave;
    Atom actionCopy;
    Atom uriList;
};

Atoms internAtoms(Display* display)
{
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    return {atom("XdndAware"),    atom("XdndSelection"), atom("XdndEnter"),
            atom("XdndPosition"), atom("XdndStatus"),    atom("XdndDrop"),
            atom("XdndFinished"), atom("XdndLeave"),     atom("XdndActionCopy"),
            atom("text/uri-list")};
}

// The XDND version `window` says it takes drops in; 0 when it takes none.
long awareVersion(Display* display, Window window, const Atoms& atoms)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                           &count, &remaining, &data) == Success &&
        data && type == XA_ATOM && format == 32 && count == 1)
        version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return version;
}

// `path` as a text/uri-list entry: bytes other than unreserved ones and '/' percent-encoded.
std::string fileUri(const std::string& path)
{
    std::string uri = "file://";
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
            c == '~') {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "\r\n";
}

// One drag from `source` over `target`, the selection held by `source`.
class Drag {
public:
    Drag(Display* display, Window source, Window target, const Atoms& atoms, std::string uris)
        : display_(display), source_(source), target_(target), atoms_(atoms), uris_(std::move(uris))
    {
    }

    void send(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target_;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source_);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display_, target_, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Handles events until the target sends a message of `type`, answering its requests for
    // the selection meanwhile; the message's second value, or -1 at the deadline.
    long awaitMessage(Atom type, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event{};
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
                else if (event.type == ClientMessage && event.xclient.message_type == type &&
                         static_cast<Window>(event.xclient.data.l[0]) == target_)
                    return event.xclient.data.l[1];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

private:
    // Hands the file's URI to the target when it asks for text/uri-list; refuses anything else.
    void answer(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.selection == atoms_.selection && request.target == atoms_.uriList &&
            request.property != None) {
            XChangeProperty(display_, request.requestor, request.property, atoms_.uriList, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(uris_.data()),
                            static_cast<int>(uris_.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    Display* display_;
    Window source_;
    Window target_;
    Atoms atoms_;
    std::string uris_;
};

bool drag(Display* display, Window source, Window target, const std::string& path, int x, int y,
          std::chrono::milliseconds timeout, std::string* error)
{
    const Atoms atoms = internAtoms(display);
    const long aware = awareVersion(display, target, atoms);
    if (aware < 1) {
        *error = "the window takes no drops: it has no XdndAware property";
        return false;
    }
    const long version = aware < xdndVersion ? aware : xdndVersion;
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
    if (XGetSelectionOwner(display, atoms.selection) != source) {
        *error = "cannot own XdndSelection";
        return false;
    }
    Drag drag(display, source, target, atoms, fileUri(path));
    drag.send(atoms.enter, version << 24, static_cast<long>(atoms.uriList), 0, 0);
    drag.send(atoms.position, 0, (static_cast<long>(x) << 16) | y, CurrentTime,
              static_cast<long>(atoms.actionCopy));
    const long status = drag.awaitMessage(atoms.status, timeout);
    if (status < 0 || !(status & 1)) {
        drag.send(atoms.leave, 0, 0, 0, 0);
        *error = status < 0 ? "the window never answered XdndPosition"
                            : "the window does not accept the file";
        return false;
    }
    drag.send(atoms.drop, 0, CurrentTime, 0, 0);
    const long finished = drag.awaitMessage(atoms.finished, timeout);
    // Whether the target took the file is not judged by XdndFinished: GLFW 3.3 sends the
    // length of what it read where the protocol has the flag, which an even length clears.
    if (finished < 0) {
        *error = "the window never finished the drop";
        return false;
    }
    return true;
}

}  // namespace

bool dropFile(const std::string& display, XWindowId target, const std::string& path, int x, int y,
              std::chrono::milliseconds timeout, std::string* error)
{
    Display* opened = XOpenDisplay(display.c_str());
    if (!opened) {
        *error = "cannot open display " + display;
        return false;
    }
    const Window source =
        XCreateSimpleWindow(opened, DefaultRootWindow(opened), 0, 0, 1, 1, 0, 0, 0);
    const bool dropped = drag(opened, source, target, path, x, y, timeout, error);
    XDestroyWindow(opened, source);
    XCloseDisplay(opened);
    return dropped;
}

}  // namespace celorama_test
