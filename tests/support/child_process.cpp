#include "child_process.h"

#include "polling.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace celorama_test {
namespace {

std::string variableName(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// An unlinked read-write file: nothing to clean up, however the test ends.
int anonymousFile()
{
    const char* dir = ::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/celorama-out-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.data());
    return fd;
}

std::string readAll(int fd)
{
    std::string text;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void closeFd(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

}  // namespace

Environment currentEnvironment()
{
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry)
        env.emplace_back(*entry);
    return env;
}

Environment withVariable(Environment env, const std::string& name, const std::string& value)
{
    env = withoutVariable(std::move(env), name);
    env.push_back(name + "=" + value);
    return env;
}

Environment withoutVariable(Environment env, const std::string& name)
{
    Environment kept;
    for (std::string& entry : env) {
        if (variableName(entry) != name)
            kept.push_back(std::move(entry));
    }
    return kept;
}

std::string ChildResult::describe() const
{
    std::ostringstream text;
    if (!started)
        text << "never started";
    else if (timedOut)
        text << "did not end in time (killed)";
    else if (exited)
        text << "exited with status " << exitCode;
    else if (signalled)
        text << "killed by signal " << signal << " (" << ::strsignal(signal) << ")";
    else
        text << "still running";
    text << "; peak RSS " << peakRssKiB << " KiB; stdout: \"" << out << "\"; stderr: \"" << err
         << "\"";
    return text.str();
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    closeFd(&outFd_);
    closeFd(&errFd_);
}

bool ChildProcess::start(const std::string& program, const ChildOptions& options,
                         std::string* error)
{
    outFd_ = anonymousFile();
    errFd_ = anonymousFile();
    if (outFd_ < 0 || errFd_ < 0) {
        *error = std::string("cannot make capture files: ") + ::strerror(errno);
        return false;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
    ::posix_spawn_file_actions_adddup2(&actions, errFd_, 2);
    if (!options.workingDir.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<char*> argPointers = cStrings(argv);
    std::vector<char*> envPointers = cStrings(options.env);

    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argPointers.data(),
                                 envPointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        *error = "cannot start " + program + ": " + ::strerror(rc);
        return false;
    }
    result_.started = true;
    return true;
}

bool ChildProcess::reap(int flags)
{
    int status = 0;
    struct rusage usage {};
    const pid_t got = ::wait4(pid_, &status, flags, &usage);
    if (got != pid_)
        return false;
    result_.peakRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signalled = true;
        result_.signal = WTERMSIG(status);
    }
    pid_ = -1;
    collectOutput();
    return true;
}

void ChildProcess::collectOutput()
{
    result_.out = readAll(outFd_);
    result_.err = readAll(errFd_);
    closeFd(&outFd_);
    closeFd(&errFd_);
}

bool ChildProcess::running()
{
    if (pid_ <= 0)
        return false;
    return !reap(WNOHANG);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return !running(); }, timeout, std::chrono::milliseconds(2));
}

const ChildResult& ChildProcess::finish(std::chrono::milliseconds timeout)
{
    if (result_.started && !waitForExit(timeout)) {
        ::kill(pid_, SIGKILL);
        reap(0);
        result_.timedOut = true;
    }
    return result_;
}

std::string ChildProcess::describeEnd()
{
    return running() ? "is still running" : finish(std::chrono::milliseconds(0)).describe();
}

namespace {

// Plain reads: a stream's buffer throws when a read fails, as one of a process that has just
// been reaped does.
std::string processFile(pid_t pid, const char* name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

}  // namespace

std::string processStat(pid_t pid)
{
    return processFile(pid, "stat");
}

std::string writtenSoFar(pid_t pid, int fd)
{
    return processFile(pid, ("fd/" + std::to_string(fd)).c_str());
}

long ChildProcess::cpuTimeMs() const
{
    if (pid_ <= 0)
        return -1;
    const std::string stat = processStat(pid_);
    // The command name may hold spaces and parentheses; the fields after it never do.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    long utime = -1;
    long stime = -1;
    // After the name: state is field 3, utime field 14 and stime field 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::strtol(field.c_str(), nullptr, 10);
        else if (index == 15)
            stime = std::strtol(field.c_str(), nullptr, 10);
    }
    if (utime < 0 || stime < 0)
        return -1;
    return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

long processStatusKiB(pid_t pid, const std::string& field)
{
    const std::string status = processFile(pid, "status");
    const size_t at = status.find("\n" + field + ":");
    return at == std::string::npos
               ? -1
               : std::strtol(status.c_str() + at + field.size() + 2, nullptr, 10);
}

long anonymousResidentKiB(pid_t pid)
{
    return processStatusKiB(pid, "RssAnon");
}

double reapTimeMs(long kib)
{
    int ready[2];
    if (kib <= 0 || ::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Populated as the mapping is made, as if every page had been written.
        const void* memory =
            ::mmap(nullptr, static_cast<size_t>(kib) * 1024, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        const char made = memory != MAP_FAILED ? 1 : 0;
        if (::write(ready[1], &made, 1) == 1)
            ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char made = 0;
    const bool holding = pid > 0 && ::read(ready[0], &made, 1) == 1 && made == 1;
    ::close(ready[0]);
    if (pid <= 0)
        return -1;
    const auto killed = std::chrono::steady_clock::now();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto reaped = std::chrono::steady_clock::now();
    return holding ? std::chrono::duration<double, std::milli>(reaped - killed).count() : -1;
}

ChildResult runChild(const std::string& program, const ChildOptions& options,
                     std::chrono::milliseconds timeout)
{
    ChildProcess child;
    std::string error;
    if (!child.start(program, options, &error)) {
        ChildResult failed;
        failed.err = error;
        return failed;
    }
    return child.finish(timeout);
}

}  // namespace celorama_test
