#include "gl_errors.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>

bool printOpenGLError(const char* msg)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return false;

    const GLubyte* text = gluErrorString(error);
    if (text)
        std::fprintf(stderr, "celorama: %s: %s\n", msg, reinterpret_cast<const char*>(text));
    else
        std::fprintf(stderr, "celorama: %s: %d\n", msg, static_cast<int>(error));

    if (error == GL_INVALID_VALUE) {
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        std::fprintf(stderr,
                     "celorama: This error might mean that the image is too large for your "
                     "graphics card, (max supported size is %dx%d), or it might just need to "
                     "have power-of-two dimensions.\n",
                     maxSize, maxSize);
    }
    return true;
}
