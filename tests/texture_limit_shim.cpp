// Preloaded into the viewer by the tests and benchmarks of pictures split over several textures:
// OpenGL reports CELORAMA_MAX_TEXTURE_SIZE as its largest texture side, as a graphics card with
// a smaller limit than the software renderer's would, so that small pictures are split too.
//
// With CELORAMA_NO_ANISOTROPY set, every texture is filtered without anisotropy, still frames
// too. llvmpipe's anisotropic filter picks its samples by the texture's own size and shape, so
// one picture drawn from one texture and from several differs by dozens of levels in bands far
// from any tile's edge; without it the two agree to a level, and what is left to compare is
// what the tiles themselves draw.
#include <GL/gl.h>
#include <GL/glext.h>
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

extern "C" void glTexParameterf(GLenum target, GLenum name, GLfloat value)
{
    using TexParameterf = void (*)(GLenum, GLenum, GLfloat);
    static const auto real = reinterpret_cast<TexParameterf>(dlsym(RTLD_NEXT, "glTexParameterf"));
    static const bool noAnisotropy = std::getenv("CELORAMA_NO_ANISOTROPY") != nullptr;
    if (name == GL_TEXTURE_MAX_ANISOTROPY_EXT && noAnisotropy)
        value = 1.0f;
    real(target, name, value);
}
