#pragma once

// Whether the current context's OpenGL is `major`.`minor` or later, as its version string
// says; false where it names none.
bool hasOpenGLVersion(int major, int minor);

// Whether the current context offers the OpenGL the viewer needs, 2.0; otherwise prints on
// stderr, once, what is needed and the version the driver offers, and returns false.
bool offersNeededOpenGL();
