#include "viewer_session.h"

#include "polling.h"

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

// Generous: ctest -j runs several software-rendered viewers and compilers at once.
constexpr auto serverStartTimeout = 10s;
constexpr auto windowTimeout = 20s;
constexpr auto firstFrameTimeout = 20s;
constexpr auto focusTimeout = 10s;
constexpr auto exitTimeout = 10s;

bool isBlack(Rgb rgb)
{
    return rgb.red < 16 && rgb.green < 16 && rgb.blue < 16;
}

}  // namespace

bool ViewerSession::start(const std::string& xvfbPath, ScreenSize size,
                          const std::string& viewerPath, const std::string& picture,
                          std::string* error)
{
    if (!server_.start(xvfbPath, size, serverStartTimeout, error))
        return false;
    x_ = XClient::connect(server_.display(), error);
    if (!x_)
        return false;
    x_->setFocusNone();

    ChildOptions options;
    options.args = {picture};
    options.env = withoutVariable(withVariable(currentEnvironment(), "DISPLAY", server_.display()),
                                  "WAYLAND_DISPLAY");
    if (!viewer_.start(viewerPath, options, error))
        return false;
    window_ = x_->waitForViewableWindow("celorama 0.6", windowTimeout);
    if (window_ == 0) {
        *error = "no viewer window appeared; the viewer " + viewerEnd();
        return false;
    }

    // A picture in the middle of the screen that a second look still shows: the whole frame.
    Screenshot shot;
    const bool drawn = waitUntil(
        [&] {
            firstFrame_ = std::move(shot);
            shot = x_->screenshot();
            return !shot.empty() && !isBlack(shot.at(shot.width / 2, shot.height / 2)) &&
                   shot.rgb == firstFrame_.rgb;
        },
        firstFrameTimeout, 50ms);
    if (!drawn) {
        *error = "the screen centre stayed black; the viewer " + viewerEnd();
        return false;
    }
    if (!x_->waitForFocus(window_, focusTimeout)) {
        *error = "the viewer's window never got the keyboard focus";
        return false;
    }
    return true;
}

const ChildResult& ViewerSession::quitWithEscape()
{
    if (x_)
        x_->tapKey("Escape");
    return viewer_.finish(exitTimeout);
}

std::string ViewerSession::viewerEnd()
{
    if (viewer_.running())
        return "is still running";
    return viewer_.finish(0ms).describe();
}

}  // namespace celorama_test
