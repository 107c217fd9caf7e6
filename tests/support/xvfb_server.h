#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace celorama_test {

struct ScreenSize {
    int width = 320;
    int height = 240;
};

// A private Xvfb for one test or suite. Xvfb picks a free display number itself and reports it
// on a pipe, so any number of servers can run side by side (ctest -j) without guessing.
class XvfbServer {
public:
    XvfbServer() = default;
    // Stops the server and reaps it.
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb from `program` with one 24-bit screen and waits up to `timeout` until it
    // accepts clients. False with `error` set (including what Xvfb printed) otherwise.
    bool start(const std::string& program, ScreenSize size, std::chrono::milliseconds timeout,
               std::string* error);

    // ":N", for DISPLAY; empty until started.
    const std::string& display() const
    {
        return display_;
    }
    ScreenSize size() const
    {
        return size_;
    }

private:
    void stop();
    std::string serverLog() const;

    pid_t pid_ = -1;
    int logFd_ = -1;
    std::string display_;
    ScreenSize size_;
};

}  // namespace celorama_test
