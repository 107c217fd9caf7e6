#include "camera_input.h"
#include "command_line.h"
#include "input.h"
#include "picture_load.h"
#include "picture_stream.h"
#include "scene.h"
#include "texture_uploader.h"
#include "window.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Shows the picture in the full-screen window until the user quits or it fails.
int view(GLFWwindow* window, GLFWmonitor* monitor, TextureUploader* uploader, PictureStream* stream)
{
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    KeyEvents keys;
    recordInput(window, &keys);
    takeFocus(window);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);

    CameraInput camera(1);
    setFixedState();

    View shown{window, monitor, &camera, 0, 0};
    followFramebuffer(&shown);
    const ShowEnd end = showPicture(&shown, &keys, uploader, stream);
    return end == ShowEnd::quit ? exitSuccess : exitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = readCommandLine(argc, argv);
    if (!path)
        return exitUsage;
    // Decoding starts at once, while the window and OpenGL start up.
    const std::shared_ptr<PictureStream> stream = startPictureStream(path);
    // The textures are made, and the first strips go up, while the full-screen window opens.
    GLFWwindow* loadingContext = glfwInit() ? openLoadingContext() : nullptr;
    std::shared_ptr<TextureUploader> uploader;
    if (loadingContext)
        uploader = startTextureUploader(stream, loadingContext);
    GLFWmonitor* monitor = loadingContext ? glfwGetPrimaryMonitor() : nullptr;
    GLFWwindow* window = monitor ? openFullScreenWindow(monitor, loadingContext) : nullptr;
    int status = exitFailure;
    if (window)
        status = view(window, monitor, uploader.get(), stream.get());
    else
        reportNoWindow();
    // The screen is given back at once: stopping the threads and letting go of a large
    // picture's memory take a tenth of a second and more.
    if (window)
        glfwHideWindow(window);
    const bool decodingEnded = stopPictureStream(stream.get());
    if (uploader && !stopTextureUploader(uploader.get())) {
        // The filling thread is inside OpenGL on a context that must outlive it: the context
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
