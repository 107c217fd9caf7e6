#include "camera_input.h"
#include "env_cube.h"
#include "exposure.h"
#include "exposure_shader.h"
#include "frame_pacing.h"
#include "gl_errors.h"
#include "picture_stream.h"
#include "texture_loading.h"
#include "texture_uploader.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Exit statuses, as the manual page lists them.
enum ExitStatus : int {
    exitSuccess = 0,  // the viewer was quit or its window closed
    exitFailure = 1,  // no window, a picture that cannot be shown, or an OpenGL error
    exitUsage = 2,    // the command line was not one path
};

const char usageText[] =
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
    "Supported image formats are PNG and TGA\n"
    "\n"
    "Please report bugs and feature requests to celorama-dev@lists.example.org.\n"
    "Version: 0.6";

void printUsage()
{
    std::fprintf(stderr, "%s\n", usageText);
}

// Says why there is no window, in GLFW's words: over ssh or in a container the user would
// otherwise get a bare failure status. GLFW keeps the last error of this thread.
void reportNoWindow()
{
    const char* description = nullptr;
    glfwGetError(&description);
    std::fprintf(stderr, "celorama: Unable to open a full-screen window: %s\n",
                 description ? description : "no monitor found");
}

// Full screen at the monitor's current mode, so the desktop's resolution is never changed.
GLFWwindow* openFullScreenWindow(GLFWmonitor* monitor)
{
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return nullptr;
    glfwWindowHint(GLFW_RED_BITS, mode->redBits);
    glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
    glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    return glfwCreateWindow(mode->width, mode->height, "celorama 0.6", monitor, nullptr);
}

// The key that types `letter` on the user's keyboard layout, so that Q quits where the key
// marked Q types q, whatever its position.
int keyTyping(char letter)
{
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key) {
        const char* name = glfwGetKeyName(key, 0);
        if (name && name[0] == letter && name[1] == '\0')
            return key;
    }
    return GLFW_KEY_UNKNOWN;
}

// The keys found by the letters they type on the user's layout.
struct LetterKeys {
    int q;  // quit
    int x;  // quit
    int e;  // exposure up half a stop, with Shift down
    int r;  // exposure back to the picture's own
    int f;  // full screen or a window
};

LetterKeys findLetterKeys()
{
    return {keyTyping('q'), keyTyping('x'), keyTyping('e'), keyTyping('r'), keyTyping('f')};
}

// What the input callbacks record: a quit key pressed at any time, also while the picture
// loads and between two looks at the keys; the exposure the keys have set, in half stops; the
// zoom steps of the wheel and the keys, and the switches between full screen and a window, not
// yet taken in.
struct KeyEvents {
    LetterKeys letters;
    bool quit;
    int exposure;
    double zoomSteps;
    int windowSwitches;
};

KeyEvents* eventsOf(GLFWwindow* window)
{
    return static_cast<KeyEvents*>(glfwGetWindowUserPointer(window));
}

// The keypad's Enter is deliberately not a quit key. A key held since before the window
// opened counts from its first repeat, as a press of its own.
void recordKey(GLFWwindow* window, int key, int, int action, int mods)
{
    KeyEvents* events = eventsOf(window);
    const LetterKeys& letters = events->letters;
    if (action == GLFW_RELEASE || key == GLFW_KEY_UNKNOWN)
        return;
    if (key == GLFW_KEY_ESCAPE || key == GLFW_KEY_ENTER || key == letters.q || key == letters.x)
        events->quit = true;
    else if (key == letters.e)
        events->exposure = stepExposure(events->exposure, (mods & GLFW_MOD_SHIFT) ? -1 : 1);
    else if (key == letters.r)
        events->exposure = 0;
    else if (key == letters.f && action == GLFW_PRESS)
        ++events->windowSwitches;
}

// Typed characters rather than keys, so that whichever key types + or - zooms, the keypad's
// included; = is the key that types + on many layouts.
void recordCharacter(GLFWwindow* window, unsigned int character)
{
    KeyEvents* events = eventsOf(window);
    if (character == '+' || character == '=')
        events->zoomSteps += 1.0;
    else if (character == '-')
        events->zoomSteps -= 1.0;
}

// A notch of the wheel away from the user zooms in, as web panorama viewers do.
void recordScroll(GLFWwindow* window, double, double notches)
{
    eventsOf(window)->zoomSteps += notches;
}

void setFixedState()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
}

// gluSphere's s coordinate runs the other way round from a panorama seen from inside; the
// reflection unmirrors it, and the turn puts a quarter of the picture's width straight ahead.
void drawSphere(GLUquadric* quadric)
{
    glPushMatrix();
    glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
    glScalef(1.0f, -1.0f, 1.0f);
    gluSphere(quadric, 1.0, 96, 96);
    glPopMatrix();
}

// How the texture's values become the screen's: as they are, or for linear pictures through
// the exposure program.
struct Shading {
    GLuint exposureProgram;  // 0 for 8-bit pictures
    int exposure;            // in half stops
};

struct View {
    GLFWwindow* window;
    GLFWmonitor* monitor;
    CameraInput* camera;
    GLUquadric* quadric;
    int width;  // of the framebuffer
    int height;
};

// A window of about two thirds of the monitor, centred on it; the pointer is free in it.
void leaveFullScreen(const View& view)
{
    const GLFWvidmode* mode = glfwGetVideoMode(view.monitor);
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(view.monitor, &x, &y);
    const int width = mode->width * 2 / 3;
    const int height = mode->height * 2 / 3;
    glfwSetWindowMonitor(view.window, nullptr, x + (mode->width - width) / 2,
                         y + (mode->height - height) / 2, width, height, GLFW_DONT_CARE);
}

void enterFullScreen(const View& view)
{
    const GLFWvidmode* mode = glfwGetVideoMode(view.monitor);
    glfwSetWindowMonitor(view.window, view.monitor, 0, 0, mode->width, mode->height,
                         mode->refreshRate);
}

// Without a window manager nobody else hands the window the keyboard. The focus events are
// handled before the pointer is captured: capturing it while they are pending makes GLFW read
// a jump to the window's corner as pointer motion.
void takeFocus(GLFWwindow* window)
{
    glfwFocusWindow(window);
    glfwPollEvents();
}

void switchWindowMode(const View& view)
{
    if (glfwGetWindowMonitor(view.window)) {
        glfwSetInputMode(view.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        leaveFullScreen(view);
        takeFocus(view.window);
    } else {
        enterFullScreen(view);
        takeFocus(view.window);
        glfwSetInputMode(view.window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    }
    // The pointer jumps as it is set free or captured, which is no motion of the user's.
    view.camera->forgetPointer();
}

// The viewport and the pointer's sensitivity follow the framebuffer's size.
void followFramebuffer(View* view)
{
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(view->window, &width, &height);
    height = std::max(height, 1);
    if (width == view->width && height == view->height)
        return;
    view->width = width;
    view->height = height;
    glViewport(0, 0, width, height);
    view->camera->resize(height);
}

// Switches between full screen and a window, follows the framebuffer, and turns and zooms the
// camera by what the pointer, the arrow keys, the wheel and the zoom keys did since the last
// frame. True when the view moved: it turned, zoomed or changed its size.
bool takeInput(View* view, KeyEvents* events)
{
    const CameraInput& camera = *view->camera;
    const float before[] = {camera.yaw, camera.pitch, camera.fieldOfView,
                            static_cast<float>(view->width), static_cast<float>(view->height)};
    for (; events->windowSwitches > 0; --events->windowSwitches)
        switchWindowMode(*view);
    followFramebuffer(view);
    view->camera->checkForInput(view->window);
    view->camera->zoom(events->zoomSteps);
    events->zoomSteps = 0.0;
    const float after[] = {camera.yaw, camera.pitch, camera.fieldOfView,
                           static_cast<float>(view->width), static_cast<float>(view->height)};
    return !std::equal(std::begin(before), std::end(before), std::begin(after));
}

void drawPicture(const View& view, const PictureTextures& textures, const Shading& shading)
{
    const CameraInput& camera = *view.camera;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera.fieldOfView, static_cast<double>(view.width) / view.height, 0.1f, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // World Z up on the screen, looking along +Y at rest; the camera turns within that.
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    camera.apply_glRotatef();

    glEnable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    useExposureProgram(shading.exposureProgram, exposureScale(shading.exposure));
    if (textures.count == cubeFaces) {
        drawEnvCube(textures.names);
    } else {
        glBindTexture(GL_TEXTURE_2D, textures.names[0]);
        drawSphere(view.quadric);
    }
    useExposureProgram(0, 1.0f);
}

// A thin bar along the bottom of the screen, filled from the left as far as the picture is
// decoded: the rows that fill in first are out of sight above the view.
void drawProgressBar(int width, int height, double done)
{
    const double barHeight = std::max(3.0, height / 240.0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.25f, 0.25f, 0.25f);
    glRectd(0.0, 0.0, width, barHeight);
    glColor3f(0.9f, 0.9f, 0.9f);
    glRectd(0.0, 0.0, width * done, barHeight);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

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
bool prepareShading(bool highDynamicRange, GLuint* exposureProgram)
{
    if (!highDynamicRange || *exposureProgram)
        return true;
    *exposureProgram = makeExposureProgram();
    return *exposureProgram != 0;
}

// Shows how far the picture is, and as much of it as is up, while it loads: a frame when a
// progress frame is due or the view moves, otherwise asleep until an event or the next one is
// due. True once it is all there; false when the user quits or it cannot be shown (`status`
// set).
bool showWhileLoading(View* view, TextureUploader* uploader, PictureStream* stream, KeyEvents* keys,
                      GLuint* exposureProgram, int* status)
{
    ProgressPacing pacing = startProgressPacing(glfwGetTime());
    for (;;) {
        if (keys->quit || glfwWindowShouldClose(view->window)) {
            *status = exitSuccess;
            return false;
        }
        const UploadView upload = pollTextureUploader(uploader);
        if (upload.state == UploadState::failed || printOpenGLError("OpenGL Error") ||
            !prepareShading(upload.highDynamicRange, exposureProgram)) {
            *status = exitFailure;
            return false;
        }
        if (upload.state == UploadState::loaded)
            return true;
        double now = glfwGetTime();
        // Input is taken in once progress shows, the view turning before any of it can be seen.
        const bool moved = pacing.showing && takeInput(view, keys);
        if (progressFrames && isFrameDue(pacing, now, moved)) {
            glClear(GL_COLOR_BUFFER_BIT);
            if (!pacing.showing)
                takeInput(view, keys);
            if (upload.textures.count > 0)
                drawPicture(*view, upload.textures, {*exposureProgram, keys->exposure});
            drawProgressBar(view->width, view->height, streamProgress(stream));
            glfwSwapBuffers(view->window);
            now = glfwGetTime();
            frameDrawn(&pacing, now);
        }
        glfwWaitEventsTimeout(progressFrames ? waitForProgress(pacing, now) : 1.0);
    }
}

// Draws the picture, and again whenever input comes, until the user quits (`status` set).
// The first frame and those of a moving view are filtered trilinearly alone, as Mesa's
// software renderer takes twice as long over a frame with anisotropic filtering; once the view
// is still, it is drawn once more with it.
void showPicture(View* view, TextureLoad* load, KeyEvents* keys, GLuint exposureProgram,
                 int* status)
{
    finishLevels(load);
    const PictureTextures textures = pictureTextures(*load);
    Minification minification = Minification::trilinear;
    if (!mipmaps)
        setMinification(*load, Minification::ownLevel);
    const bool anisotropic = mipmaps && load->support.anisotropy > 0.0f;
    for (bool first = true; !keys->quit && !glfwWindowShouldClose(view->window); first = false) {
        if (printOpenGLError("OpenGL Error")) {
            *status = exitFailure;
            return;
        }
        glClear(GL_COLOR_BUFFER_BIT);
        const bool moved = takeInput(view, keys) || first;
        const Minification wanted = minificationFor(moved);
        if (mipmaps && wanted != minification) {
            setMinification(*load, wanted);
            minification = wanted;
        }
        drawPicture(*view, textures, {exposureProgram, keys->exposure});
        glfwSwapBuffers(view->window);
        const double wait = waitAfterFrame(moved, anisotropic);
        if (wait >= 0.0)
            glfwWaitEventsTimeout(wait);
        else
            glfwWaitEvents();
    }
}

// A hidden window whose context shares the drawing window's objects, for the thread that fills
// the textures.
GLFWwindow* openLoadingContext(GLFWwindow* window)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    return glfwCreateWindow(1, 1, "celorama", nullptr, window);
}

// Shows the picture as it loads and then whole, until the user quits or it fails; returns the
// exit status.
int view(GLFWwindow* window, GLFWmonitor* monitor, TextureUploader* uploader, PictureStream* stream)
{
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    KeyEvents keys{findLetterKeys(), false, 0, 0.0, 0};
    glfwSetWindowUserPointer(window, &keys);
    glfwSetKeyCallback(window, recordKey);
    glfwSetCharCallback(window, recordCharacter);
    glfwSetScrollCallback(window, recordScroll);
    takeFocus(window);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);

    CameraInput camera(1);
    setFixedState();
    GLUquadric* quadric = gluNewQuadric();
    gluQuadricTexture(quadric, GL_TRUE);

    View shown{window, monitor, &camera, quadric, 0, 0};
    followFramebuffer(&shown);
    GLuint exposureProgram = 0;
    TextureLoad load{};
    int status = exitSuccess;
    if (showWhileLoading(&shown, uploader, stream, &keys, &exposureProgram, &status)) {
        load = takeLoadedTextures(uploader);
        // What arrived while the picture loaded (the focus, the pointer's capture) is taken in
        // before the first frame, which shows it; left for the loop, it would draw a second
        // frame at once.
        glfwPollEvents();
        showPicture(&shown, &load, &keys, exposureProgram, &status);
    }

    deleteExposureProgram(exposureProgram);
    gluDeleteQuadric(quadric);
    deleteTextures(&load);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        printUsage();
        return exitUsage;
    }
    // Decoding starts at once, while the window and OpenGL start up.
    const std::shared_ptr<PictureStream> stream = startPictureStream(argv[1]);
    const bool started = glfwInit();
    GLFWmonitor* monitor = started ? glfwGetPrimaryMonitor() : nullptr;
    GLFWwindow* window = monitor ? openFullScreenWindow(monitor) : nullptr;
    GLFWwindow* loadingContext = window ? openLoadingContext(window) : nullptr;
    std::shared_ptr<TextureUploader> uploader;
    int status = exitFailure;
    if (loadingContext) {
        uploader = startTextureUploader(stream, loadingContext);
        status = view(window, monitor, uploader.get(), stream.get());
    } else {
        reportNoWindow();
    }
    const bool decodingEnded = stopPictureStream(stream.get());
    if (uploader && !stopTextureUploader(uploader.get())) {
        // The filling thread is inside OpenGL on a context that must outlive it: the screen is
        // given back at once, and the context goes with the process.
        glfwDestroyWindow(window);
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
