#pragma once

// Exit statuses, as the manual page lists them.
enum ExitStatus : int {
    exitSuccess = 0,  // the viewer was quit or its window closed
    exitFailure = 1,  // no window, a picture that cannot be shown, or an OpenGL error
    exitUsage = 2,    // the command line was not one path
};

// The program's name and the project's version, as "celorama 0.6", which the window's title
// shows.
extern const char nameAndVersion[];

// The picture's path: the one argument (not owned). nullptr after printing the usage text on
// stderr, when there is not exactly one argument or it is --help; the caller then exits with
// exitUsage.
const char* readCommandLine(int argc, char** argv);
