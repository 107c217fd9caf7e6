#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace celorama_test {

// "NAME=value" strings, as a process environment.
using Environment = std::vector<std::string>;

// This process's environment.
Environment currentEnvironment();
// `env` with NAME set to `value`, replacing any earlier setting.
Environment withVariable(Environment env, const std::string& name, const std::string& value);
// `env` without NAME.
Environment withoutVariable(Environment env, const std::string& name);

// The line of /proc/PID/stat, or an empty string once the process has gone, which it may do
// while the line is read.
std::string processStat(pid_t pid);

// What the process has written so far to its open file `fd` (1 for the child's stdout, 2 for
// its stderr), read through /proc while it runs; empty once it has gone.
std::string writtenSoFar(pid_t pid, int fd);

struct ChildOptions {
    std::vector<std::string> args;  // after the program's own name
    Environment env = currentEnvironment();
    std::string workingDir;  // empty: this process's
};

// How a child ended, with all it wrote.
struct ChildResult {
    bool started = false;
    bool timedOut = false;  // killed by us at the deadline
    bool exited = false;
    int exitCode = -1;
    bool signalled = false;
    int signal = 0;
    long peakRssKiB = 0;
    std::string out;
    std::string err;

    bool exitedWith(int code) const
    {
        return exited && exitCode == code;
    }
    // One line for failure messages: how it ended and what it printed.
    std::string describe() const;
};

// A program run in the background with stdin from /dev/null and stdout and stderr caught in
// unlinked files, so a chatty child can never block on a full pipe while the test drives it.
class ChildProcess {
public:
    ChildProcess() = default;
    // Kills a child still running and reaps it, so no test leaves a viewer behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False with `error` set when the program could not be started.
    bool start(const std::string& program, const ChildOptions& options, std::string* error);

    pid_t pid() const
    {
        return pid_;
    }
    // Reaps the child if it has ended; true while it runs.
    bool running();
    // Waits up to `timeout` for the child to end by itself; true when it did.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Waits for the end like waitForExit, but kills the child at the deadline; then the result.
    const ChildResult& finish(std::chrono::milliseconds timeout);
    // User plus system CPU time spent so far, from /proc; -1 once the child is gone.
    long cpuTimeMs() const;
    // How the child ended, or that it still runs, for failure messages.
    std::string describeEnd();

private:
    bool reap(int flags);
    void collectOutput();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ChildResult result_;
};

// A field of /proc/PID/status given in KiB ("VmRSS", "VmHWM"); -1 once the process has gone.
long processStatusKiB(pid_t pid, const std::string& field);

// The anonymous memory `pid` holds (RssAnon), in KiB; -1 once the process has gone.
long anonymousResidentKiB(pid_t pid);

// How long the kernel takes to end a process holding `kib` of anonymous memory, in
// milliseconds from SIGKILL to reaped: freeing its pages, a floor under every process's end
// that grows with its memory (over 100 ms for a gigabyte). -1 when no such process can be made.
double reapTimeMs(long kib);

// Starts `program`, waits for it (killing it at the deadline) and returns how it ended.
ChildResult runChild(const std::string& program, const ChildOptions& options,
                     std::chrono::milliseconds timeout);

}  // namespace celorama_test
