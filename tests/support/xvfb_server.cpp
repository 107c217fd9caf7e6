#include "xvfb_server.h"

#include "polling.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace celorama_test {
namespace {

// The descriptor Xvfb writes its display number to; any number past stderr would do.
constexpr int displayFdInChild = 3;

int anonymousLog()
{
    const char* dir = ::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/celorama-xvfb-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.data());
    return fd;
}

// Reads up to a newline from `fd` before `deadline`; false on timeout or end of file.
bool readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string* line)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd waitFor {
            fd, POLLIN, 0
        };
        if (::poll(&waitFor, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

}  // namespace

XvfbServer::~XvfbServer()
{
    stop();
    if (logFd_ >= 0)
        ::close(logFd_);
}

bool XvfbServer::start(const std::string& program, ScreenSize size,
                       std::chrono::milliseconds timeout, std::string* error)
{
    size_ = size;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + ::strerror(errno);
        return false;
    }
    // Moved clear of the target number: dup2 onto itself would keep close-on-exec set.
    const int writeFd = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, displayFdInChild + 1);
    ::close(pipeFds[1]);
    logFd_ = anonymousLog();

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (logFd_ >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, logFd_, 1);
        ::posix_spawn_file_actions_adddup2(&actions, logFd_, 2);
    }
    ::posix_spawn_file_actions_adddup2(&actions, writeFd, displayFdInChild);

    const std::string screen =
        std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
    // -noreset keeps the server as it is when its last client leaves, between test steps.
    std::vector<std::string> args{program,     "-displayfd", std::to_string(displayFdInChild),
                                  "-screen",   "0",          screen,
                                  "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(writeFd);
    if (rc != 0) {
        pid_ = -1;
        ::close(pipeFds[0]);
        *error = "cannot start " + program + ": " + ::strerror(rc);
        return false;
    }

    std::string number;
    const bool gotNumber =
        readLine(pipeFds[0], std::chrono::steady_clock::now() + timeout, &number);
    ::close(pipeFds[0]);
    if (!gotNumber || number.empty()) {
        *error = "Xvfb did not report a display within " + std::to_string(timeout.count()) +
                 " ms; it printed: " + serverLog();
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::stop()
{
    if (pid_ <= 0)
        return;
    // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL only if it hangs.
    ::kill(pid_, SIGTERM);
    const pid_t pid = pid_;
    const bool ended = waitUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                                 std::chrono::milliseconds(5000), std::chrono::milliseconds(5));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    display_.clear();
}

std::string XvfbServer::serverLog() const
{
    std::string text;
    if (logFd_ < 0 || ::lseek(logFd_, 0, SEEK_SET) < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(logFd_, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace celorama_test
