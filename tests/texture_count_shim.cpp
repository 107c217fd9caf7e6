// Preloaded into the viewer by the stepping soak: counts the textures alive on its contexts,
// which share one set of names, and writes "LIVE PEAK" to the file CELORAMA_TEXTURE_COUNT_FILE
// names after every change, replacing it whole, so that the test reads the counts at any moment
// and the last ones stay behind even where the process ends without its exit handlers.
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace {

struct Counts {
    std::mutex mutex;
    std::set<GLuint> live;
    size_t peak = 0;
};

Counts& counts()
{
    // Never destroyed: a thread still inside OpenGL may delete a texture as the process ends.
    static Counts* const made = new Counts;
    return *made;
}

void writeCounts(const Counts& made)
{
    static const char* const path = std::getenv("CELORAMA_TEXTURE_COUNT_FILE");
    if (!path)
        return;
    const std::string partial = std::string(path) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (!file)
        return;
    std::fprintf(file, "%zu %zu\n", made.live.size(), made.peak);
    if (std::fclose(file) == 0)
        std::rename(partial.c_str(), path);
}

}  // namespace

extern "C" void glGenTextures(GLsizei n, GLuint* names)
{
    using GenTextures = void (*)(GLsizei, GLuint*);
    static const auto real = reinterpret_cast<GenTextures>(dlsym(RTLD_NEXT, "glGenTextures"));
    real(n, names);
    Counts& made = counts();
    std::lock_guard<std::mutex> lock(made.mutex);
    made.live.insert(names, names + n);
    if (made.live.size() > made.peak)
        made.peak = made.live.size();
    writeCounts(made);
}

// Names that are 0 or no texture's are passed over, as OpenGL passes over them.
extern "C" void glDeleteTextures(GLsizei n, const GLuint* names)
{
    using DeleteTextures = void (*)(GLsizei, const GLuint*);
    static const auto real = reinterpret_cast<DeleteTextures>(dlsym(RTLD_NEXT, "glDeleteTextures"));
    real(n, names);
    Counts& made = counts();
    std::lock_guard<std::mutex> lock(made.mutex);
    for (GLsizei i = 0; i < n; ++i)
        made.live.erase(names[i]);
    writeCounts(made);
}
