#pragma once

#include "picture.h"

// Takes one pending OpenGL error, if any, into `failure` as a refusal by OpenGL under `msg`:
// one line, and a second with a hint on texture sizes after GL_INVALID_VALUE, as
// printOpenGLError prints them. Returns true when an error was found.
bool takeOpenGLError(const char* msg, Failure* failure);

// Takes one pending OpenGL error, if any, and prints it on stderr under `msg`, with a hint on
// texture sizes after GL_INVALID_VALUE. Returns true when an error was found and printed.
bool printOpenGLError(const char* msg);
