// The shader entry points are OpenGL 2.0's, which libGL exports but gl.h declares only on request.
#define GL_GLEXT_PROTOTYPES 1

#include "exposure_shader.h"

#include <GL/glext.h>

#include <cstdio>

namespace {

// The sRGB transfer function, applied after the exposure. A texel of +Inf makes filtering give
// NaN beside it (infinity times a zero weight): that light is as bright as any, so it shows
// white; the texels themselves hold no NaN.
const char fragmentSource[] = R"(#version 130
uniform sampler2D picture;
uniform float scale;

void main()
{
    vec3 v = texture(picture, gl_TexCoord[0].st).rgb * scale;
    v = clamp(mix(v, vec3(1.0), isnan(v)), 0.0, 1.0);
    vec3 encoded = mix(12.92 * v, 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055,
                       greaterThanEqual(v, vec3(0.0031308)));
    gl_FragColor = vec4(encoded, 1.0);
}
)";

void reportBuildFailure(const char* what, const char* log)
{
    std::fprintf(stderr, "celorama: OpenGL Error: cannot %s the exposure shader: %s\n", what,
                 log[0] ? log : "no reason given");
}

}  // namespace

GLuint makeExposureProgram()
{
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    if (!shader) {
        reportBuildFailure("make", "");
        return 0;
    }
    const char* source = fragmentSource;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    char log[512] = "";
    if (!compiled) {
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        reportBuildFailure("compile", log);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        reportBuildFailure("link", log);
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUseProgram(0);
    return program;
}

void useExposureProgram(GLuint program, float scale)
{
    glUseProgram(program);
    if (program)
        glUniform1f(glGetUniformLocation(program, "scale"), scale);
}

void deleteExposureProgram(GLuint program)
{
    glDeleteProgram(program);
}
