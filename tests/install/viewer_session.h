#pragma once

#include "child_process.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <memory>
#include <string>

namespace celorama_test {

// A viewer binary on a private Xvfb, started as a user starts it and waited for as a user waits:
// until its picture is on the screen and it has the keyboard.
class ViewerSession {
public:
    // False, with `error` saying what went wrong and how the viewer ended, when that never came.
    bool start(const std::string& xvfbPath, ScreenSize size, const std::string& viewerPath,
               const std::string& picture, std::string* error);

    // The first frame, once two screenshots in a row agreed on it.
    const Screenshot& firstFrame() const
    {
        return firstFrame_;
    }

    // Presses Escape and waits for the viewer to end; how it ended.
    const ChildResult& quitWithEscape();

private:
    std::string viewerEnd();

    XvfbServer server_;
    std::unique_ptr<XClient> x_;
    ChildProcess viewer_;
    XWindowId window_ = 0;
    Screenshot firstFrame_;
};

}  // namespace celorama_test
