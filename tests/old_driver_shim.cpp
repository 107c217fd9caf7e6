// Preloaded into the viewer, and linked into the render tests, to stand in for an older driver:
// OpenGL names CELORAMA_GL_VERSION as its version, and with CELORAMA_NO_TEXTURE_STORAGE set it
// has no texture storage: GL_ARB_texture_storage is missing from its extensions, and a call to
// glTexStorage2D, which such a driver has no entry point for, ends the process with a line on
// stderr, so that nothing that calls it anyway can pass.
#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

bool withoutTextureStorage()
{
    return std::getenv("CELORAMA_NO_TEXTURE_STORAGE") != nullptr;
}

std::string extensionsWithoutTextureStorage(const char* extensions)
{
    std::istringstream names(extensions);
    std::string kept;
    for (std::string name; names >> name;)
        if (name != "GL_ARB_texture_storage")
            kept += (kept.empty() ? "" : " ") + name;
    return kept;
}

}  // namespace

extern "C" const GLubyte* glGetString(GLenum name)
{
    using GetString = const GLubyte* (*)(GLenum);
    static const auto real = reinterpret_cast<GetString>(dlsym(RTLD_NEXT, "glGetString"));
    const char* version = std::getenv("CELORAMA_GL_VERSION");
    if (name == GL_VERSION && version)
        return reinterpret_cast<const GLubyte*>(version);
    const GLubyte* text = real(name);
    if (name != GL_EXTENSIONS || !text || !withoutTextureStorage())
        return text;
    // Each thread keeps its own copy for as long as OpenGL keeps the real string.
    thread_local std::string kept;
    kept = extensionsWithoutTextureStorage(reinterpret_cast<const char*>(text));
    return reinterpret_cast<const GLubyte*>(kept.c_str());
}

extern "C" void glTexStorage2D(GLenum target, GLsizei levels, GLenum format, GLsizei width,
                               GLsizei height)
{
    using TexStorage2D = void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
    static const auto real = reinterpret_cast<TexStorage2D>(dlsym(RTLD_NEXT, "glTexStorage2D"));
    if (withoutTextureStorage()) {
        std::fputs("glTexStorage2D called on a driver without texture storage\n", stderr);
        std::abort();
    }
    real(target, levels, format, width, height);
}
