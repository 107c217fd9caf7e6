#include "camera_input.h"
#include "command_line.h"
#include "input.h"
#include "opengl_version.h"
#include "picture_load.h"
#include "picture_steps.h"
#include "scene.h"
#include "window.h"

#include <GLFW/glfw3.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What the run shows and where it goes next.
struct Run {
    PictureSteps steps;
    PictureLoad current;
    KeyEvents* keys;
    std::string asked;   // the picture the user asked for, once showing the current one ends
    std::string origin;  // the picture last shown whole or left, while the ones after it fail
};

// The folder of `path` becomes the set stepped through.
void enterFolder(Run* run, const std::string& path)
{
    run->steps.folder = folderOf(path);
    run->steps.verdicts.clear();
    run->steps.names = listPictureFolder(run->steps.folder, &run->steps.verdicts);
    run->steps.direction = FolderStep::next;
    run->keys->stepping = run->steps.names.size() > 1;
}

void loadAheadOf(void* context)
{
    Run* run = static_cast<Run*>(context);
    loadAhead(&run->steps, run->current);
}

// Where a dropped file, or the steps waiting taken together, lead: a held key's repeats pass
// over pictures rather than start each one's load. A step back to the picture shown (Home on
// the first) leaves it as it is.
bool leaveFor(void* context)
{
    Run* run = static_cast<Run*>(context);
    KeyEvents* keys = run->keys;
    std::string asked = keys->dropped;
    if (!asked.empty())
        enterFolder(run, asked);
    else
        asked = stepFrom(&run->steps, run->current.path, keys->steps);
    keys->dropped.clear();
    keys->steps.clear();
    if (asked == run->current.path)
        return false;
    run->asked = asked;
    return true;
}

// The picture to show after the current one failed: the next that way from the one last shown,
// or that one again once every other has failed; "" when there is none.
std::string pastFailure(Run* run)
{
    if (run->origin.empty())
        return "";
    std::string next = stepPastFailure(&run->steps, run->origin, run->current.path);
    if (next.empty()) {
        next = run->origin;
        enterFolder(run, next);
        run->origin.clear();
    }
    return next;
}

// Shows picture after picture until the user quits, or a picture fails with no other to show:
// the one named on the command line, or one the user left that fails when it is shown again.
int view(GLFWwindow* window, GLFWmonitor* monitor, Run* run)
{
    glfwMakeContextCurrent(window);
    if (!offersNeededOpenGL())
        return exitFailure;
    glfwSwapInterval(1);
    KeyEvents keys;
    run->keys = &keys;
    recordInput(window, &keys);
    takeFocus(window);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    setFixedState();
    enterFolder(run, run->current.path);

    View shown{window, monitor, nullptr, 0, 0, ""};
    const ShowHooks hooks{loadAheadOf, leaveFor, run};
    for (;;) {
        glfwSetWindowTitle(window, pictureTitle(run->current.path, run->steps.names).c_str());
        // Each picture starts at its own start view, the window's state and the exposure kept.
        CameraInput camera(1);
        shown.camera = &camera;
        shown.picture = run->current.path;
        shown.width = 0;
        followFramebuffer(&shown);
        const ShowEnd end = showPicture(&shown, &keys, run->current.uploader.get(),
                                        run->current.stream.get(), hooks);
        if (end == ShowEnd::quit)
            return exitSuccess;
        std::string next = run->asked;
        if (end == ShowEnd::another)
            run->origin = run->current.path;
        else
            next = pastFailure(run);
        if (next.empty())
            return exitFailure;
        stopLoad(&run->steps, &run->current);
        run->current = loadFor(&run->steps, next);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = readCommandLine(argc, argv);
    if (!path)
        return exitUsage;
    // Every picture is decoded on threads of its own, and glibc would keep the large blocks
    // each thread's arena once held (strips, decoded pictures, smaller levels) for reuse that
    // never comes: stepping through a folder crept up by a quarter, and what it held after a
    // step wandered by arenas of 64 MiB. Blocks of a quarter mebibyte and more, a strip's
    // half mebibyte among them, go back to the system as they are freed.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    Run run{};
    // Decoding starts at once, while the window and OpenGL start up.
    run.current.path = path;
    run.current.stream = startPictureStream(path);
    // The textures are made, and the first strips go up, while the full-screen window opens.
    GLFWwindow* loadingContext = glfwInit() ? openLoadingContext() : nullptr;
    if (loadingContext) {
        run.current.uploader = startTextureUploader(run.current.stream, loadingContext);
        run.steps.contexts.push_back({loadingContext, run.current.uploader});
    }
    GLFWmonitor* monitor = loadingContext ? glfwGetPrimaryMonitor() : nullptr;
    GLFWwindow* window = monitor ? openFullScreenWindow(monitor, loadingContext) : nullptr;
    int status = exitFailure;
    if (window)
        status = view(window, monitor, &run);
    else
        reportNoWindow();
    // The screen is given back at once: stopping the threads and letting go of a large
    // picture's memory take a tenth of a second and more.
    if (window)
        glfwHideWindow(window);
    const bool decodingEnded = stopPictureStream(run.current.stream.get());
    const bool uploadEnded =
        !run.current.uploader || stopTextureUploader(run.current.uploader.get());
    stopLoad(&run.steps, &run.steps.ahead);
    if (!uploadEnded || !run.steps.threadsEnded) {
        // A filling thread is inside OpenGL on a context that must outlive it: the context
        // goes with the process.
        std::fflush(stdout);
        std::_Exit(status);
    }
    glfwTerminate();
    // A decoding thread still waiting on its file must not see the exit handlers tear down
    // what it may touch as it wakes: the process ends without them. Only stdout is flushed, as
    // the thread may hold its own file's lock.
    if (!decodingEnded) {
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}
