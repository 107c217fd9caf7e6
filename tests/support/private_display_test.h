#pragma once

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

    TempDir fixtures_;
    XvfbServer server_;
    std::unique_ptr<XClient> x_;

private:
    std::string xvfbPath_;
    ScreenSize size_;
};

}  // namespace celorama_test
