#include "texture_uploader.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The longest the drawing thread goes without the latest uploads while strips keep coming: about
// a quarter of a progress interval, so that what is drawn keeps up with what is decoded.
constexpr auto publishInterval = std::chrono::milliseconds(50);

// How long a stop waits for the thread: long enough for a strip's upload and its rows of smaller
// levels, a millisecond or two; making a large texture's storage takes far longer, and then the
// process ends without waiting for it.
constexpr auto threadEndWait = std::chrono::milliseconds(20);

enum class FillResult { loaded, failed, stopped };

// What filling the textures tells the one waiting for them.
struct FillEvents {
    void (*uploaded)(void* context);  // the textures have caught up with the decoding, or more
                                      // strips have gone up since
    bool (*stopped)(void* context);
    void (*makingTextures)(void* context, bool making);  // around the one long OpenGL call
    void* context;
};

// The stream's layout, once it is known; otherwise why not.
FillResult layoutToFill(PictureStream* stream, StreamLayout* layout, Failure* failure)
{
    waitForLayout(stream);
    const StreamState state = streamState(stream, layout);
    if (state == StreamState::opening)
        return FillResult::stopped;
    if (state == StreamState::failed) {
        *failure = streamFailure(stream);
        return FillResult::failed;
    }
    return FillResult::loaded;
}

// Fills `load` with the stream's strips as they are decoded, to the last or until stopped;
// `failure` receives why it failed.
FillResult fillTextures(TextureLoad* load, PictureStream* stream, const FillEvents& events,
                        Failure* failure)
{
    load->support = readTextureSupport();
    StreamLayout layout{};
    const FillResult opened = layoutToFill(stream, &layout, failure);
    if (opened != FillResult::loaded)
        return opened;
    layOutTextures(load, layout);
    Strip strip{};
    bool taken = takeStrip(stream, &strip, true);
    // They are shown once they hold every strip decoded while they were made (until then the
    // stream's preview is), and then keep up with the decoding.
    auto published = std::chrono::steady_clock::now();
    bool shown = false;
    for (bool pending = false; taken;) {
        const bool making = texturesWanted(*load, strip);
        if (making)
            events.makingTextures(events.context, true);
        const bool made = !making || createTexturesFor(load, strip, failure);
        if (making)
            events.makingTextures(events.context, false);
        const bool uploaded = made && uploadStrip(load, strip, failure);
        giveBackStrip(stream, strip);
        if (!uploaded)
            return FillResult::failed;
        if (events.stopped(events.context))
            return FillResult::stopped;
        pending = true;
        if (shown && std::chrono::steady_clock::now() - published >= publishInterval) {
            events.uploaded(events.context);
            pending = false;
            published = std::chrono::steady_clock::now();
        }
        if (!takeStrip(stream, &strip, false)) {
            if (pending || !shown)
                events.uploaded(events.context);
            shown = true;
            pending = false;
            published = std::chrono::steady_clock::now();
            taken = takeStrip(stream, &strip, true);
        }
    }
    if (events.stopped(events.context))
        return FillResult::stopped;
    if (streamState(stream, &layout) == StreamState::done)
        return FillResult::loaded;
    *failure = streamFailure(stream);
    return FillResult::failed;
}

}  // namespace

struct TextureUploader {
    std::shared_ptr<PictureStream> stream;
    GLFWwindow* context;
    std::mutex mutex;
    std::condition_variable ended;
    TextureLoad load{};  // the thread's until it has ended or the picture is loaded
    // What the drawing thread may see, under the mutex.
    UploadState state = UploadState::loading;
    PictureTextures textures{};
    bool highDynamicRange = false;
    Failure failure;  // the thread's until it has failed
    bool stopped = false;
    bool makingTextures = false;  // whether the thread is in the long call that makes them
    bool threadEnded = false;
    std::thread thread;
};

namespace {

// Uploads are completed before the drawing thread may see them: glFinish on the context that
// made them, then a fresh binding on the one that draws, is what OpenGL asks of shared objects.
void publish(TextureUploader* uploader, UploadState state, const TextureLoad& load)
{
    glFinish();
    {
        std::lock_guard<std::mutex> lock(uploader->mutex);
        uploader->state = state;
        uploader->textures = pictureTextures(load);
        uploader->highDynamicRange = isHighDynamicRange(load.layout.texture);
    }
    if (state != UploadState::loading)
        glfwPostEmptyEvent();
}

const FillEvents uploaderEvents{[](void* context) {
                                    auto* uploader = static_cast<TextureUploader*>(context);
                                    publish(uploader, UploadState::loading, uploader->load);
                                },
                                [](void* context) {
                                    auto* uploader = static_cast<TextureUploader*>(context);
                                    std::lock_guard<std::mutex> lock(uploader->mutex);
                                    return uploader->stopped;
                                },
                                [](void* context, bool making) {
                                    auto* uploader = static_cast<TextureUploader*>(context);
                                    std::lock_guard<std::mutex> lock(uploader->mutex);
                                    uploader->makingTextures = making;
                                },
                                nullptr};

void upload(TextureUploader* uploader)
{
    glfwMakeContextCurrent(uploader->context);
    FillEvents events = uploaderEvents;
    events.context = uploader;
    const FillResult result =
        fillTextures(&uploader->load, uploader->stream.get(), events, &uploader->failure);
    if (result != FillResult::loaded)
        deleteTextures(&uploader->load);
    publish(uploader, result == FillResult::loaded ? UploadState::loaded : UploadState::failed,
            uploader->load);
    // Stopped as it finished: the caller, no longer waiting, will never take the textures.
    TextureLoad left{};
    {
        std::lock_guard<std::mutex> lock(uploader->mutex);
        if (uploader->stopped)
            std::swap(left, uploader->load);
    }
    deleteTextures(&left);
    glfwMakeContextCurrent(nullptr);
}

}  // namespace

std::shared_ptr<TextureUploader> startTextureUploader(std::shared_ptr<PictureStream> stream,
                                                      GLFWwindow* context,
                                                      std::shared_ptr<TextureUploader> before)
{
    auto uploader = std::make_shared<TextureUploader>();
    uploader->stream = std::move(stream);
    uploader->context = context;
    // The thread holds the uploader too, so that one it cannot be waited for outlives its caller.
    uploader->thread = std::thread([uploader, before] {
        if (before) {
            // A context is current on one thread at a time.
            std::unique_lock<std::mutex> lock(before->mutex);
            before->ended.wait(lock, [&] { return before->threadEnded; });
        }
        upload(uploader.get());
        std::lock_guard<std::mutex> lock(uploader->mutex);
        uploader->threadEnded = true;
        uploader->ended.notify_all();
    });
    return uploader;
}

UploadView pollTextureUploader(TextureUploader* uploader)
{
    std::lock_guard<std::mutex> lock(uploader->mutex);
    return {uploader->state, uploader->textures, uploader->highDynamicRange};
}

bool textureUploaderEnded(TextureUploader* uploader)
{
    std::lock_guard<std::mutex> lock(uploader->mutex);
    return uploader->threadEnded;
}

Failure uploadFailure(TextureUploader* uploader)
{
    std::lock_guard<std::mutex> lock(uploader->mutex);
    return uploader->failure;
}

TextureLoad takeLoadedTextures(TextureUploader* uploader)
{
    std::lock_guard<std::mutex> lock(uploader->mutex);
    TextureLoad load = std::move(uploader->load);
    uploader->load.tiles.clear();
    uploader->textures = {};
    return load;
}

bool stopTextureUploader(TextureUploader* uploader)
{
    std::unique_lock<std::mutex> lock(uploader->mutex);
    uploader->stopped = true;
    // Making a large texture's storage takes most of a second: not worth waiting a moment for.
    const bool ended =
        !uploader->makingTextures &&
        uploader->ended.wait_for(lock, threadEndWait, [&] { return uploader->threadEnded; });
    lock.unlock();
    if (!uploader->thread.joinable())
        return ended;
    if (!ended) {
        uploader->thread.detach();
        return false;
    }
    uploader->thread.join();
    deleteTextures(&uploader->load);
    return true;
}

PictureTextures loadTextureFile(const char* path, ImageSize* pictureSize)
{
    const std::shared_ptr<PictureStream> stream = startPictureStream(path);
    TextureLoad load{};
    const FillEvents events{[](void*) {}, [](void*) { return false; }, [](void*, bool) {}, nullptr};
    Failure failure;
    const FillResult result = fillTextures(&load, stream.get(), events, &failure);
    stopPictureStream(stream.get());
    if (result != FillResult::loaded) {
        reportFailure(failure);
        deleteTextures(&load);
        return {};
    }
    finishLevels(&load);
    *pictureSize = load.layout.stored;
    return pictureTextures(load);
}
