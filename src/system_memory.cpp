#include "system_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each file read here is at most a few KiB; /proc/meminfo is under 2.
constexpr size_t fileTextBytes = 8192;

// The text of the file at `path`, up to fileTextBytes - 1 bytes; false when it cannot be read.
bool readText(const std::string& path, char (&text)[fileTextBytes])
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    const bool read = !std::ferror(file);
    std::fclose(file);
    text[got] = '\0';
    return read;
}

bool parseBytes(const char* text, double* bytes)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || (*end != '\n' && *end != '\0'))
        return false;
    *bytes = double(value);
    return true;
}

// What the control group at `directory` and those above it leave under their limits, the
// least of them; false where none sets one.
bool cgroupRoom(std::string directory, double* bytes)
{
    const std::string root = "/sys/fs/cgroup";
    bool limited = false;
    for (;;) {
        char max[fileTextBytes];
        char current[fileTextBytes];
        double room = 0;
        if (readText(directory + "/memory.max", max) &&
            readText(directory + "/memory.current", current) &&
            parseCgroupRoom(max, current, &room)) {
            *bytes = limited ? std::min(*bytes, room) : room;
            limited = true;
        }
        if (directory.size() <= root.size())
            return limited;
        directory.erase(directory.rfind('/'));
    }
}

}  // namespace

bool parseMemAvailable(const char* meminfo, double* bytes)
{
    const char* line = std::strstr(meminfo, "MemAvailable:");
    if (!line || (line != meminfo && line[-1] != '\n'))
        return false;
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(line + std::strlen("MemAvailable:"), &end, 10);
    if (std::strncmp(end, " kB", 3) != 0)
        return false;
    *bytes = double(kib) * 1024;
    return true;
}

bool parseCgroupRoom(const char* max, const char* current, double* bytes)
{
    double limit = 0;
    double used = 0;
    if (!parseBytes(max, &limit) || !parseBytes(current, &used))
        return false;
    *bytes = std::max(limit - used, 0.0);
    return true;
}

bool parseCgroupPath(const char* selfCgroup, const char** path, int* length)
{
    const char* line = std::strstr(selfCgroup, "0::/");
    if (!line || (line != selfCgroup && line[-1] != '\n'))
        return false;
    *path = line + 3;
    *length = static_cast<int>(std::strcspn(*path, "\n"));
    return true;
}

bool availableMemory(double* bytes)
{
    char text[fileTextBytes];
    double room = 0;
    const bool reported = readText("/proc/meminfo", text) && parseMemAvailable(text, &room);
    const char* path = nullptr;
    int length = 0;
    double cgroup = 0;
    // The root group's own path, "/", needs no separator of its own.
    const bool inCgroup =
        readText("/proc/self/cgroup", text) && parseCgroupPath(text, &path, &length) &&
        cgroupRoom("/sys/fs/cgroup" + std::string(path, length > 1 ? length : 0), &cgroup);
    if (!reported && !inCgroup)
        return false;
    *bytes = reported && inCgroup ? std::min(room, cgroup) : reported ? room : cgroup;
    return true;
}
