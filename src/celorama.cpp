#include "camera_input.h"
#include "command_line.h"
#include "input.h"
#include "picture_load.h"
#include "picture_steps.h"
#include "scene.h"
#include "window.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What the run shows and where it goes next.
struct Run {
    PictureSteps steps;
    PictureLoad current;
    bool shownOne = false;  // whether a picture has been shown whole or left for another
};

void loadAheadOf(void* context)
{
    Run* run = static_cast<Run*>(context);
    loadAhead(&run->steps, run->current);
}

// The folder of `path` becomes the set stepped through.
void enterFolder(Run* run, KeyEvents* keys, const std::string& path)
{
    run->steps.folder = folderOf(path);
    run->steps.names = listPictureFolder(run->steps.folder);
    run->steps.direction = FolderStep::next;
    keys->stepping = run->steps.names.size() > 1;
}

// The picture the user asked for: a dropped file, or where the steps waiting lead together, so
// that a held key's repeats pass over pictures rather than start each one's load.
std::string pictureAskedFor(Run* run, KeyEvents* keys)
{
    std::string path = keys->dropped;
    if (!path.empty())
        enterFolder(run, keys, path);
    else
        path = stepFrom(&run->steps, run->current.path, keys->steps);
    keys->dropped.clear();
    keys->steps.clear();
    return path;
}

// Shows picture after picture until the user quits, or a picture fails with no other to show:
// the one named on the command line before any was shown, or every one of the folder's in turn.
int view(GLFWwindow* window, GLFWmonitor* monitor, Run* run)
{
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    KeyEvents keys;
    recordInput(window, &keys);
    takeFocus(window);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    setFixedState();
    enterFolder(run, &keys, run->current.path);

    View shown{window, monitor, nullptr, 0, 0};
    size_t failuresInARow = 0;
    for (;;) {
        glfwSetWindowTitle(window, pictureTitle(run->current.path, run->steps.names).c_str());
        // Each picture starts at its own start view, the window's state and the exposure kept.
        CameraInput camera(1);
        shown.camera = &camera;
        shown.width = 0;
        followFramebuffer(&shown);
        const ShowEnd end = showPicture(&shown, &keys, run->current.uploader.get(),
                                        run->current.stream.get(), loadAheadOf, run);
        if (end == ShowEnd::quit)
            return exitSuccess;
        std::string next;
        if (end == ShowEnd::another) {
            run->shownOne = true;
            failuresInARow = 0;
            next = pictureAskedFor(run, &keys);
        } else {
            // A picture that fails is passed over in the direction of travel, until one shows.
            if (!run->shownOne || ++failuresInARow > run->steps.names.size())
                return exitFailure;
            next = stepFrom(&run->steps, run->current.path, {run->steps.direction});
        }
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
    Run run{};
    // Decoding starts at once, while the window and OpenGL start up.
    run.current.path = path;
    run.current.stream = startPictureStream(path);
    // The textures are made, and the first strips go up, while the full-screen window opens.
    run.steps.context = glfwInit() ? openLoadingContext() : nullptr;
    if (run.steps.context) {
        run.current.uploader = startTextureUploader(run.current.stream, run.steps.context);
        run.steps.lastUploader = run.current.uploader;
    }
    GLFWmonitor* monitor = run.steps.context ? glfwGetPrimaryMonitor() : nullptr;
    GLFWwindow* window = monitor ? openFullScreenWindow(monitor, run.steps.context) : nullptr;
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
    const bool uploadEnded = !run.current.uploader || stopTextureUploader(run.current.uploader.get());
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
