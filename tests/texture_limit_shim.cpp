// Preloaded into the viewer by the tests and benchmarks of pictures split over several textures:
// OpenGL reports CELORAMA_MAX_TEXTURE_SIZE as its largest texture side, as a graphics card with
// a smaller limit than the software renderer's would, so that small pictures are split too.
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdlib>

extern "C" void glGetIntegerv(GLenum name, GLint* values)
{
    using GetIntegerv = void (*)(GLenum, GLint*);
    static const auto real = reinterpret_cast<GetIntegerv>(dlsym(RTLD_NEXT, "glGetIntegerv"));
    static const char* const limit = std::getenv("CELORAMA_MAX_TEXTURE_SIZE");
    real(name, values);
    if (name == GL_MAX_TEXTURE_SIZE && limit)
        *values = static_cast<GLint>(std::atoi(limit));
}
