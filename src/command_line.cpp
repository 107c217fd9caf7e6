#include "command_line.h"

#include "format_names.h"

#include <cstdio>
#include <cstring>

// CELORAMA_VERSION, the project's version, comes from the build.
const char nameAndVersion[] = "celorama " CELORAMA_VERSION;

namespace {

// The formats' names go between the two parts.
const char usageBeforeFormats[] =
    "Usage: celorama IMAGE_FILE\n"
    "\n"
    "celorama is an OpenGL viewer for panoramic environment map images.\n"
    "Use the mouse or keyboard arrow keys to look around.\n"
    "Press ESC, ENTER, Q, or X to quit.\n"
    "\n"
    "Supported panoramic formats are:\n"
    "  1) 360 degree rectangular, (such as output by\n"
    "\t\t Luxrender's \"environment\" camera:\n"
    "\t\t https://www.luxrender.net/wiki/LuxRender_Cameras#Environment)\n"
    "  2) Cubic 3/2 aspect ratio, (such as output by\n"
    "\t\t Blender's \"EnvMap\" texture render:\n"
    "\t\t https://docs.blender.org/manual/en/2.79/render/blender_render/textures/types/"
    "environment_map.html)\n"
    "\n"
    "celorama will assume cubic format if the given image has\n"
    "an aspect ratio of 3/2.\tOtherwise 360 rectangular is\n"
    "used, (normally 2/1 aspect).\n"
    "\n"
    "Supported image formats are ";
const char usageAfterFormats[] =
    "\n"
    "\n"
    "Please report bugs and feature requests to celorama-dev@lists.example.org.\n"
    "Version: " CELORAMA_VERSION;

void printUsage()
{
    std::fprintf(stderr, "%s%s and %s%s\n", usageBeforeFormats, formatsButTheLast, lastFormat,
                 usageAfterFormats);
}

}  // namespace

const char* readCommandLine(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        printUsage();
        return nullptr;
    }
    return argv[1];
}
