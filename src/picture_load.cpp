#include "picture_load.h"

#include "camera_input.h"
#include "exposure_shader.h"
#include "frame_pacing.h"
#include "gl_errors.h"
#include "scene.h"
#include "view_saving.h"

#include <GLFW/glfw3.h>

#include <ctime>

namespace {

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

// Whether showing the picture ends here, and how.
bool leaving(const View& view, const KeyEvents& keys, const ShowHooks& hooks, ShowEnd* end)
{
    *end = ShowEnd::quit;
    if (keys.quit || glfwWindowShouldClose(view.window))
        return true;
    *end = ShowEnd::another;
    return wantsAnotherPicture(keys) && hooks.leaveFor(hooks.run);
}

// Puts the frame just drawn on the screen, saved first once for each time the user asked since
// the last frame: read back before the swap, which leaves the back buffer undefined, and written
// after it, so that the frame is not held back for the file. Writing a 1920x1080 frame takes 30
// to 70 ms, up to 250 ms where it is grainy, which the drawing thread can spare at a key press:
// input meanwhile waits in the queue, and no thread of its own must be waited for at the exit
// lest it leave half a file.
void showFrame(const View& view, KeyEvents* keys)
{
    ViewPixels pixels{view.width, view.height, {}};
    if (keys->viewSaves > 0) {
        pixels.rgb.resize(3 * static_cast<size_t>(view.width) * static_cast<size_t>(view.height));
        // Rows packed, whatever the width: OpenGL starts each at 4 bytes unless told.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, view.width, view.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.rgb.data());
    }
    glfwSwapBuffers(view.window);
    // Two saves of one frame share the time, and the second is named with "-2".
    const std::time_t now = std::time(nullptr);
    for (; keys->viewSaves > 0; --keys->viewSaves)
        saveView(pixels, view.picture, now);
}

// From the moment the stream's metadata says where the picture lies on the sphere, which some
// formats say only once the picture has decoded, the camera starts there and keeps within it.
void placeSphere(View* view, PictureStream* stream)
{
    if (view->camera->sphere.present)
        return;
    StreamLayout layout{};
    if (streamState(stream, &layout) != StreamState::opening && layout.sphere.present)
        view->camera->place(layout.sphere);
}

// The preview shown while the picture's textures are made, on the drawing context.
struct PreviewShown {
    TextureLoad textures;          // none until the first of its rows comes
    bool wanted;                   // until the picture's own textures are shown
    std::vector<PreviewRow> rows;  // taken from the stream, to upload
};

// Takes in the preview's new rows, making its textures with the first, and returns the textures
// to draw. A preview OpenGL refuses is not shown, and says nothing: the picture's own textures
// will say what is wrong.
PictureTextures updatePreview(PreviewShown* preview, PictureStream* stream)
{
    const Preview* made = preview->wanted ? takePreviewRows(stream, &preview->rows) : nullptr;
    if (made && preview->textures.tiles.empty()) {
        StreamLayout layout{};
        streamState(stream, &layout);
        Failure refused;
        if (!createPreviewTextures(&preview->textures, layout, *made, &refused)) {
            deleteTextures(&preview->textures);
            preview->wanted = false;
            stopPreview(stream);
            return {};
        }
    }
    if (made)
        uploadPreviewRows(preview->textures, *made, preview->rows);
    return pictureTextures(preview->textures);
}

void endPreview(PreviewShown* preview, PictureStream* stream)
{
    deleteTextures(&preview->textures);
    preview->wanted = false;
    stopPreview(stream);
}

// Shows how far the picture is, and as much of it as is up, until it is all there (true), or
// the user quits or it fails (false, `end` set). Until the picture's own textures have caught up
// with the decoding, its preview is drawn. Asleep between frames until input comes, the next
// progress frame is due or the filling thread says it is done.
bool showWhileLoading(View* view, KeyEvents* keys, TextureUploader* uploader, PictureStream* stream,
                      const ShowHooks& hooks, GLuint* exposureProgram, ShowEnd* end)
{
    // Counted from the start of the run, when decoding starts: a picture still loading once its
    // window is open shows how far it is at once.
    ProgressPacing pacing = startProgressPacing(0.0);
    PreviewShown preview{{readTextureSupport(), {}, {}, 0}, true, {}};
    for (;;) {
        if (leaving(*view, *keys, hooks, end))
            break;
        *end = ShowEnd::failed;
        const UploadView upload = pollTextureUploader(uploader);
        if (upload.state == UploadState::failed) {
            reportFailure(uploadFailure(uploader));
            break;
        }
        if (upload.textures.faces > 0 && preview.wanted)
            endPreview(&preview, stream);
        if (printOpenGLError("OpenGL Error"))
            break;
        placeSphere(view, stream);
        if (upload.state == UploadState::loaded) {
            endPreview(&preview, stream);
            return prepareShading(upload.highDynamicRange, exposureProgram);
        }
        double now = glfwGetTime();
        // The view turns, and F switches, before any of the picture can be seen.
        const bool moved = takeInput(view, keys);
        if (progressFrames && isFrameDue(pacing, now, moved)) {
            const bool own = upload.textures.faces > 0;
            const PictureTextures shown = own ? upload.textures : updatePreview(&preview, stream);
            // A linear picture, or its preview, is drawn through the exposure program from its
            // first frame on.
            const bool linear =
                own ? upload.highDynamicRange
                    : shown.faces > 0 && isHighDynamicRange(preview.textures.layout.texture);
            if (!prepareShading(linear, exposureProgram))
                break;
            glClear(GL_COLOR_BUFFER_BIT);
            if (shown.faces > 0)
                drawPicture(*view, shown, view->camera->sphere, {*exposureProgram, keys->exposure});
            drawProgressBar(view->width, view->height, streamProgress(stream));
            showFrame(*view, keys);
            now = glfwGetTime();
            frameDrawn(&pacing, now);
        }
        if (progressFrames)
            glfwWaitEventsTimeout(waitForProgress(pacing, now));
        else
            glfwWaitEvents();
    }
    endPreview(&preview, stream);
    return false;
}

// Draws the loaded picture, and again whenever input comes, until the user quits or OpenGL
// fails. The first frame and those of a moving view are filtered trilinearly alone, as Mesa's
// software renderer takes twice as long over a frame with anisotropic filtering; once the view
// is still, it is drawn once more with it.
ShowEnd showLoaded(View* view, KeyEvents* keys, PictureStream* stream, const ShowHooks& hooks,
                   TextureLoad* load, GLuint exposureProgram)
{
    ShowEnd end = ShowEnd::quit;
    placeSphere(view, stream);
    finishLevels(load);
    const PictureTextures textures = pictureTextures(*load);
    Minification minification = Minification::trilinear;
    if (!mipmaps)
        setMinification(*load, Minification::ownLevel);
    const bool anisotropic = mipmaps && load->support.anisotropy > 0.0f;
    for (bool first = true; !leaving(*view, *keys, hooks, &end); first = false) {
        if (printOpenGLError("OpenGL Error"))
            return ShowEnd::failed;
        glClear(GL_COLOR_BUFFER_BIT);
        const bool moved = takeInput(view, keys) || first;
        const Minification wanted = minificationFor(moved);
        if (mipmaps && wanted != minification) {
            setMinification(*load, wanted);
            minification = wanted;
        }
        drawPicture(*view, textures, view->camera->sphere, {exposureProgram, keys->exposure});
        showFrame(*view, keys);
        const double wait = waitAfterFrame(moved, anisotropic);
        if (wait >= 0.0)
            glfwWaitEventsTimeout(wait);
        else
            glfwWaitEvents();
    }
    return end;
}

}  // namespace

ShowEnd showPicture(View* view, KeyEvents* keys, TextureUploader* uploader, PictureStream* stream,
                    const ShowHooks& hooks)
{
    GLuint exposureProgram = 0;
    ShowEnd end = ShowEnd::quit;
    if (showWhileLoading(view, keys, uploader, stream, hooks, &exposureProgram, &end)) {
        TextureLoad load = takeLoadedTextures(uploader);
        hooks.loaded(hooks.run);
        // What arrived while the picture loaded (the focus, the pointer's capture) is taken in
        // before the first frame, which shows it; left for the loop, it would draw a second
        // frame at once.
        glfwPollEvents();
        end = showLoaded(view, keys, stream, hooks, &load, exposureProgram);
        deleteTextures(&load);
    }
    deleteExposureProgram(exposureProgram);
    return end;
}
