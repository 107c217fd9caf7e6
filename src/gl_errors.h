#pragma once

// Takes one pending OpenGL error, if any, and prints it on stderr under `msg`, with a hint on
// texture sizes after GL_INVALID_VALUE. Returns true when an error was found and printed.
bool printOpenGLError(const char* msg);
