#include "camera_input.h"
#include "command_line.h"
#include "exposure_shader.h"
#include "gl_errors.h"
#include "input.h"
#include "picture_stream.h"
#include "scene.h"
#include "texture_loading.h"
#include "window.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Progress frames come this often while a picture loads: often enough to see it move, rarely
// enough to cost the load next to nothing.
constexpr double progressInterval = 0.2;
// A picture that loads within this long shows at once, with no progress frame before it.
constexpr double firstProgressDelay = 0.1;
// How long the loop sleeps between looks at the decoded strips while a picture loads.
constexpr double loadPollInterval = 0.005;
// The benchmark builds the viewer once more without progress frames, to weigh what they cost.
#ifdef CELORAMA_NO_PROGRESS_FRAMES
constexpr bool progressFrames = false;
#else
constexpr bool progressFrames = true;
#endif
// And once more drawing from the textures' own level alone, to weigh what the smaller levels
// cost and save when drawing.
#ifdef CELORAMA_NO_MIPMAPS
constexpr bool mipmaps = false;
#else
constexpr bool mipmaps = true;
#endif

// Makes the exposure program once the picture is known to be linear; false after printing why
// it cannot be made.
bool prepareShading(const TextureLoad& load, GLuint* exposureProgram)
{
    if (!load.highDynamicRange || *exposureProgram)
        return true;
    *exposureProgram = makeExposureProgram();
    return *exposureProgram != 0;
}

// Uploads the picture as it is decoded, showing how far it is, until it is all there (true),
// or the user quits, or it cannot be shown (false, `status` set).
bool showWhileLoading(View* view, TextureLoad* load, KeyEvents* keys, GLuint* exposureProgram,
                      int* status)
{
    double lastFrame = glfwGetTime() - progressInterval + firstProgressDelay;
    for (;;) {
        if (keys->quit || glfwWindowShouldClose(view->window)) {
            *status = exitSuccess;
            return false;
        }
        // An error of the last progress frame's, before the uploads could take it for theirs.
        if (printOpenGLError("OpenGL Error")) {
            *status = exitFailure;
            return false;
        }
        const LoadProgress progress = continueTextureLoad(load, false);
        if (progress == LoadProgress::failed || !prepareShading(*load, exposureProgram)) {
            *status = exitFailure;
            return false;
        }
        if (progress == LoadProgress::loaded)
            return true;
        const double now = glfwGetTime();
        if (progressFrames && now - lastFrame >= progressInterval) {
            glClear(GL_COLOR_BUFFER_BIT);
            // The view turns while the picture loads, before any of it can be seen too.
            takeInput(view, keys);
            const PictureTextures textures = pictureTextures(*load);
            if (textures.count > 0)
                drawPicture(*view, textures, {*exposureProgram, keys->exposure});
            drawProgressBar(view->width, view->height, streamProgress(load->stream));
            glfwSwapBuffers(view->window);
            lastFrame = now;
            load->holdTexture = false;
        }
        if (progress == LoadProgress::busy)
            glfwPollEvents();
        else
            glfwWaitEventsTimeout(loadPollInterval);
    }
}

// How long the view must stay still before it is drawn once more, filtered anisotropically.
constexpr double stillDelay = 0.15;

// Draws the picture, and again whenever input comes, until the user quits (`status` set).
// The first frame and those of a moving view are filtered trilinearly alone, as Mesa's
// software renderer takes twice as long over a frame with anisotropic filtering; once the view
// is still, it is drawn once more with it.
void showPicture(View* view, const TextureLoad& load, KeyEvents* keys, GLuint exposureProgram,
                 int* status)
{
    const PictureTextures textures = pictureTextures(load);
    Minification minification = Minification::trilinear;
    if (!mipmaps)
        setMinification(load, Minification::ownLevel);
    for (bool first = true; !keys->quit && !glfwWindowShouldClose(view->window); first = false) {
        if (printOpenGLError("OpenGL Error")) {
            *status = exitFailure;
            return;
        }
        glClear(GL_COLOR_BUFFER_BIT);
        const bool moved = takeInput(view, keys) || first;
        const Minification wanted = moved ? Minification::trilinear : Minification::anisotropic;
        if (mipmaps && wanted != minification) {
            setMinification(load, wanted);
            minification = wanted;
        }
        drawPicture(*view, textures, {exposureProgram, keys->exposure});
        glfwSwapBuffers(view->window);
        if (moved && mipmaps && load.anisotropy > 0.0f)
            glfwWaitEventsTimeout(stillDelay);
        else
            glfwWaitEvents();
    }
}

int view(const char* path, PictureStream* stream)
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    GLFWwindow* window = monitor ? openFullScreenWindow(monitor) : nullptr;
    if (!window) {
        reportNoWindow();
        return exitFailure;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    KeyEvents keys;
    recordInput(window, &keys);
    takeFocus(window);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);

    CameraInput camera(1);
    setFixedState();
    GLUquadric* quadric = gluNewQuadric();
    gluQuadricTexture(quadric, GL_TRUE);

    View shown{window, monitor, &camera, quadric, 0, 0};
    followFramebuffer(&shown);
    TextureLoad load = beginTextureLoad(path, stream);
    // Mesa's software renderer clears a new texture for a quarter of a second at 8K half
    // floats: a picture still loading when the first progress frame is due gets its texture
    // after that frame.
    load.holdTexture = progressFrames;
    GLuint exposureProgram = 0;
    int status = exitSuccess;
    if (showWhileLoading(&shown, &load, &keys, &exposureProgram, &status)) {
        // What arrived while the picture loaded (the focus, the pointer's capture) is taken in
        // before the first frame, which shows it; left for the loop, it would draw a second
        // frame at once.
        glfwPollEvents();
        showPicture(&shown, load, &keys, exposureProgram, &status);
    }

    deleteExposureProgram(exposureProgram);
    gluDeleteQuadric(quadric);
    deleteTextures(&load);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = readCommandLine(argc, argv);
    if (!path)
        return exitUsage;
    // Decoding starts at once, while the window and OpenGL start up.
    const std::shared_ptr<PictureStream> stream = startPictureStream(path);
    int status = exitFailure;
    if (glfwInit())
        status = view(path, stream.get());
    else
        reportNoWindow();
    const bool decodingEnded = stopPictureStream(stream.get());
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
