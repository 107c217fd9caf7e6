// Preloaded into the viewer by the benchmark, to see how long its main thread (the one that
// started GLFW) goes without looking at input: from leaving one of GLFW's event calls
// (glfwPollEvents, glfwWaitEvents, glfwWaitEventsTimeout) to entering the next, less the frames
// drawn in between, each from its first glClear to the return of its glfwSwapBuffers; and how
// long each frame takes. Every new longest of either is appended to the file named by
// CELORAMA_MAIN_THREAD_LOG as a line "stretch END MS" or "frame END MS", END in nanoseconds of
// the monotonic clock when it ended: the longest up to any moment is the last line of its kind
// ended by then, which the benchmark reads at the first complete frame.
//
// The viewer calls GLFW and OpenGL through the dynamic linker, so these definitions stand in for
// the libraries' own and pass every call on. Their state is the file's own: an interposed call
// has no other place to keep it.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Written by the main thread alone, once `watching` says which thread that is.
struct MainThread {
    std::atomic<bool> watching{false};
    pthread_t thread{};
    int log = -1;
    int64_t leftEvents = -1;   // when the last event call returned; -1 before the first
    int64_t drawn = 0;         // drawing since then
    bool inFrame = false;      // between a frame's first glClear and its swap
    int64_t frameResumed = 0;  // when the frame's drawing began, or went on after an event call
    int64_t frameDrawn = 0;    // the frame's drawing before that
    int64_t longestStretch = 0;
    int64_t longestFrame = 0;
};

MainThread mainThread;

bool onMainThread()
{
    return mainThread.watching.load(std::memory_order_acquire) &&
           pthread_equal(pthread_self(), mainThread.thread);
}

void record(const char* kind, int64_t end, int64_t ns, int64_t* longest)
{
    if (ns <= *longest)
        return;
    *longest = ns;
    if (mainThread.log >= 0)
        dprintf(mainThread.log, "%s %lld %.3f\n", kind, static_cast<long long>(end),
                static_cast<double>(ns) / 1e6);
}

// The frame's drawing so far counts as drawing, not as work between looks at input.
void pauseFrame(int64_t now)
{
    if (!mainThread.inFrame)
        return;
    mainThread.frameDrawn += now - mainThread.frameResumed;
    mainThread.drawn += now - mainThread.frameResumed;
}

void enterEvents()
{
    if (!onMainThread())
        return;
    const int64_t now = nowNs();
    pauseFrame(now);
    if (mainThread.leftEvents >= 0)
        record("stretch", now, now - mainThread.leftEvents - mainThread.drawn,
               &mainThread.longestStretch);
}

void leaveEvents()
{
    if (!onMainThread())
        return;
    const int64_t now = nowNs();
    mainThread.leftEvents = now;
    mainThread.drawn = 0;
    mainThread.frameResumed = now;
}

}  // namespace

extern "C" int glfwInit()
{
    static const auto real = next<int (*)()>("glfwInit");
    mainThread.thread = pthread_self();
    if (const char* path = std::getenv("CELORAMA_MAIN_THREAD_LOG"))
        mainThread.log = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    mainThread.watching.store(true, std::memory_order_release);
    return real();
}

extern "C" void glfwPollEvents()
{
    static const auto real = next<void (*)()>("glfwPollEvents");
    enterEvents();
    real();
    leaveEvents();
}

extern "C" void glfwWaitEvents()
{
    static const auto real = next<void (*)()>("glfwWaitEvents");
    enterEvents();
    real();
    leaveEvents();
}

extern "C" void glfwWaitEventsTimeout(double timeout)
{
    static const auto real = next<void (*)(double)>("glfwWaitEventsTimeout");
    enterEvents();
    real(timeout);
    leaveEvents();
}

extern "C" void glClear(GLbitfield mask)
{
    static const auto real = next<void (*)(GLbitfield)>("glClear");
    if (onMainThread() && !mainThread.inFrame) {
        mainThread.inFrame = true;
        mainThread.frameDrawn = 0;
        mainThread.frameResumed = nowNs();
    }
    real(mask);
}

extern "C" void glfwSwapBuffers(GLFWwindow* window)
{
    static const auto real = next<void (*)(GLFWwindow*)>("glfwSwapBuffers");
    real(window);
    if (!onMainThread() || !mainThread.inFrame)
        return;
    const int64_t now = nowNs();
    pauseFrame(now);
    mainThread.inFrame = false;
    record("frame", now, mainThread.frameDrawn, &mainThread.longestFrame);
}
