#pragma once

#include "child_process.h"
#include "polling.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace celorama_test {

// A test with an X server of its own, started from `xvfbPath` with one screen of `size`, the
// test's connection to it (the focus on nothing) and a fixture directory, so that tests run side
// by side (ctest -j) without meeting.
class PrivateDisplayTest : public ::testing::Test {
protected:
    PrivateDisplayTest(std::string xvfbPath, ScreenSize size)
        : xvfbPath_(std::move(xvfbPath)), size_(size)
    {
    }

    void SetUp() override
    {
        // Generous: ctest -j starts many servers at once.
        constexpr std::chrono::seconds serverStartTimeout(10);
        ASSERT_FALSE(fixtures_.path().empty()) << "cannot make a temporary directory";
        std::string error;
        x_ = startPrivateDisplay(&server_, xvfbPath_, size_, serverStartTimeout, &error);
        ASSERT_TRUE(x_) << error;
    }

    // Ends `viewer` with Escape (killing it if that does nothing) and waits for its `window` to
    // go, so that the next run's window is the only one with its title; how it ended.
    ChildResult endWithEscape(ChildProcess* viewer, XWindowId window,
                              std::chrono::milliseconds quitTimeout)
    {
        if (viewer->running())
            x_->tapKey("Escape");
        const ChildResult result = viewer->finish(quitTimeout);
        EXPECT_TRUE(waitUntil([&] { return !x_->exists(window); }, std::chrono::seconds(30)))
            << "the viewer's window outlived it";
        return result;
    }

    TempDir fixtures_;
    XvfbServer server_;
    std::unique_ptr<XClient> x_;

private:
    std::string xvfbPath_;
    ScreenSize size_;
};

}  // namespace celorama_test
