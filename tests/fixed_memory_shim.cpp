// Preloaded into the viewer by the bad-input tests: /proc/meminfo says 4 GiB is available and
// no control group limits memory, so that a picture is refused for its memory, or not, alike on
// every machine. Every other file opens as it would.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

char meminfo[] = "MemTotal:        8388608 kB\n"
                 "MemFree:         4194304 kB\n"
                 "MemAvailable:    4194304 kB\n";
char noLimit[] = "max\n";

bool endsWith(const char* text, const char* suffix)
{
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode)
{
    if (std::strcmp(path, "/proc/meminfo") == 0)
        return fmemopen(meminfo, std::strlen(meminfo), "r");
    if (endsWith(path, "/memory.max"))
        return fmemopen(noLimit, std::strlen(noLimit), "r");
    using Open = FILE* (*)(const char*, const char*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
    return open(path, mode);
}
