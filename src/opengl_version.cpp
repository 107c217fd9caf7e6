#include "opengl_version.h"

#include <GL/gl.h>

#include <cstdio>

namespace {

// Every frame switches the exposure program on or off (glUseProgram), and a picture of any
// size goes up as it is: both OpenGL 2.0's. What else the viewer draws with, edge clamping,
// BGR pixels and a texture's highest level, is 1.2's.
constexpr int neededMajor = 2;
constexpr int neededMinor = 0;

const char* versionText()
{
    return reinterpret_cast<const char*>(glGetString(GL_VERSION));
}

}  // namespace

bool hasOpenGLVersion(int wantedMajor, int wantedMinor)
{
    const char* version = versionText();
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
}

bool offersNeededOpenGL()
{
    if (hasOpenGLVersion(neededMajor, neededMinor))
        return true;
    const char* version = versionText();
    std::fprintf(stderr, "celorama: OpenGL %d.%d or later is needed; this driver offers %s%s\n",
                 neededMajor, neededMinor, version ? "OpenGL " : "no version it names",
                 version ? version : "");
    return false;
}
