// Preloaded into the viewer by one end-to-end test: every frame's clear also raises an OpenGL
// error, as a faulty driver or a drawing bug would, so that the frame loop's check meets one.
#include <GL/gl.h>
#include <dlfcn.h>

extern "C" void glClear(GLbitfield mask)
{
    using Clear = void (*)(GLbitfield);
    static const auto real = reinterpret_cast<Clear>(dlsym(RTLD_NEXT, "glClear"));
    real(mask);
    glEnable(0x1234);
}
