#include "gl_errors.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>

bool takeOpenGLError(const char* msg, Failure* failure)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return false;

    char line[512];
    const GLubyte* text = gluErrorString(error);
    if (text)
        std::snprintf(line, sizeof line, "celorama: %s: %s", msg,
                      reinterpret_cast<const char*>(text));
    else
        std::snprintf(line, sizeof line, "celorama: %s: %d", msg, static_cast<int>(error));

    if (error != GL_INVALID_VALUE) {
        recordFailure(failure, FailureKind::refusedByOpenGL, "%s", line);
        return true;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    recordFailure(failure, FailureKind::refusedByOpenGL,
                  "%s\ncelorama: This error might mean that the image is too large for your "
                  "graphics card, (max supported size is %dx%d), or it might just need to have "
                  "power-of-two dimensions.",
                  line, maxSize, maxSize);
    return true;
}

bool printOpenGLError(const char* msg)
{
    Failure failure;
    if (!takeOpenGLError(msg, &failure))
        return false;
    reportFailure(failure);
    return true;
}
