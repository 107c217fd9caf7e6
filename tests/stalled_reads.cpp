#include "stalled_reads.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace celorama_test {
namespace {

// fread has no context to carry a test's wishes, so they wait here, for the whole program.
struct Stall {
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::condition_variable changed;
    pthread_t armedBy{};
    long offset = 0;
    std::chrono::milliseconds limit{};
    bool stalled = false;
    bool released = false;
};

Stall& theStall()
{
    static Stall stall;
    return stall;
}

// Whether this call is the one to stall; the first such call takes the stall.
bool takesTheStall(Stall* stall, FILE* file)
{
    if (!stall->armed.load())
        return false;
    std::lock_guard<std::mutex> lock(stall->mutex);
    if (!stall->armed.load() || pthread_equal(stall->armedBy, pthread_self()) ||
        ftell(file) < stall->offset)
        return false;
    stall->armed = false;
    stall->stalled = true;
    stall->changed.notify_all();
    return true;
}

void waitForRelease(Stall* stall)
{
    std::unique_lock<std::mutex> lock(stall->mutex);
    stall->changed.wait_for(lock, stall->limit, [&] { return stall->released; });
}

}  // namespace

void stallReadFrom(long offset, std::chrono::milliseconds limit)
{
    Stall& stall = theStall();
    std::lock_guard<std::mutex> lock(stall.mutex);
    stall.armedBy = pthread_self();
    stall.offset = offset;
    stall.limit = limit;
    stall.stalled = false;
    stall.released = false;
    stall.armed = true;
}

bool waitForStalledRead(std::chrono::milliseconds timeout)
{
    Stall& stall = theStall();
    std::unique_lock<std::mutex> lock(stall.mutex);
    return stall.changed.wait_for(lock, timeout, [&] { return stall.stalled; });
}

void releaseStalledRead()
{
    Stall& stall = theStall();
    std::lock_guard<std::mutex> lock(stall.mutex);
    stall.armed = false;
    stall.released = true;
    stall.changed.notify_all();
}

}  // namespace celorama_test

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* file)
{
    using Read = size_t (*)(void*, size_t, size_t, FILE*);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    celorama_test::Stall& stall = celorama_test::theStall();
    if (celorama_test::takesTheStall(&stall, file)) {
        flockfile(file);
        celorama_test::waitForRelease(&stall);
        funlockfile(file);
    }
    return real(buffer, size, count, file);
}
