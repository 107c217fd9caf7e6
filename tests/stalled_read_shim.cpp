// Preloaded into the viewer by the stalled-read tests: the first read of the picture file at or
// beyond a given offset stops for a while inside the C library, holding the stream's lock, as a
// read from a network mount that has stopped answering does. The PNG and JPEG readers read their
// files through fread alone (getc serves only the OpenEXR reader's header).
//
// CELORAMA_STALL_FILE names the picture file, CELORAMA_STALL_OFFSET the offset in bytes,
// CELORAMA_STALL_MS how long the read stops; the file named by CELORAMA_STALL_MARK is made as
// the stop begins, so that the test knows when it does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Stall {
    bool asked;
    dev_t device;
    ino_t inode;
    off_t offset;
    long ms;
    const char* mark;
};

Stall stallAsked()
{
    Stall stall{};
    const char* path = std::getenv("CELORAMA_STALL_FILE");
    const char* offset = std::getenv("CELORAMA_STALL_OFFSET");
    const char* ms = std::getenv("CELORAMA_STALL_MS");
    stall.mark = std::getenv("CELORAMA_STALL_MARK");
    struct stat file {};
    if (!path || !offset || !ms || !stall.mark || ::stat(path, &file) != 0)
        return stall;
    stall.asked = true;
    stall.device = file.st_dev;
    stall.inode = file.st_ino;
    stall.offset = std::strtoll(offset, nullptr, 10);
    stall.ms = std::strtol(ms, nullptr, 10);
    return stall;
}

// Whichever name the viewer opened it by.
bool isStalledFile(std::FILE* stream, const Stall& stall)
{
    struct stat file {};
    return ::fstat(::fileno(stream), &file) == 0 && file.st_dev == stall.device &&
           file.st_ino == stall.inode;
}

void stallFor(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

extern "C" size_t fread(void* buffer, size_t size, size_t count, std::FILE* stream)
{
    using Read = size_t (*)(void*, size_t, size_t, std::FILE*);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    static const Stall stall = stallAsked();
    static std::atomic<bool> stalled{false};
    if (!stall.asked || stalled.load() || !isStalledFile(stream, stall))
        return real(buffer, size, count, stream);
    ::flockfile(stream);
    if (::ftello(stream) >= stall.offset && !stalled.exchange(true)) {
        ::close(::open(stall.mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        stallFor(stall.ms);
    }
    const size_t got = real(buffer, size, count, stream);
    ::funlockfile(stream);
    return got;
}
