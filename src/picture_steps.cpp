#include "picture_steps.h"

#include "memory_need.h"
#include "window.h"

#include <algorithm>

namespace {

// A context no uploader is on any more, else a new one, else the one started on longest ago;
// the one in use moves to the back.
LoadingContext* freeContext(PictureSteps* steps)
{
    std::vector<LoadingContext>& contexts = steps->contexts;
    auto found = std::find_if(contexts.begin(), contexts.end(), [](const LoadingContext& context) {
        return !context.last || textureUploaderEnded(context.last.get());
    });
    if (found == contexts.end() && contexts.size() < mostLoadingContexts) {
        if (GLFWwindow* opened = openLoadingContext(contexts.front().window))
            found = contexts.insert(contexts.end(), {opened, nullptr});
    }
    if (found == contexts.end())
        found = contexts.begin();
    std::rotate(found, found + 1, contexts.end());
    return &contexts.back();
}

}  // namespace

PictureLoad startLoad(PictureSteps* steps, const std::string& path, double textureBudget)
{
    PictureLoad load{path, startPictureStream(path.c_str(), textureBudget), {}};
    LoadingContext* context = freeContext(steps);
    load.uploader = startTextureUploader(load.stream, context->window, context->last);
    context->last = load.uploader;
    return load;
}

void stopLoad(PictureSteps* steps, PictureLoad* load)
{
    if (load->path.empty())
        return;
    const bool decodingEnded = stopPictureStream(load->stream.get());
    const bool uploadEnded = stopTextureUploader(load->uploader.get());
    steps->threadsEnded = steps->threadsEnded && decodingEnded && uploadEnded;
    *load = {};
}

void loadAhead(PictureSteps* steps, const PictureLoad& current)
{
    const std::string name = stepInFolder(steps->names, fileNameOf(current.path), steps->direction);
    const std::string path = pathInFolder(steps->folder, name);
    if (name.empty() || name == fileNameOf(current.path) || path == steps->ahead.path)
        return;
    stopLoad(steps, &steps->ahead);
    StreamLayout layout{};
    streamState(current.stream.get(), &layout);
    steps->ahead = startLoad(steps, path, std::max(textureBytes(layout), aheadBudgetFloor));
}

PictureLoad loadFor(PictureSteps* steps, const std::string& path)
{
    PictureLoad load;
    if (path == steps->ahead.path) {
        StreamLayout layout{};
        const StreamState state = streamState(steps->ahead.stream.get(), &layout);
        // Still opening, its textures may yet prove beyond the budget; failed with no failure,
        // they did.
        const bool withinBudget =
            state != StreamState::opening &&
            (state != StreamState::failed ||
             streamFailure(steps->ahead.stream.get()).kind != FailureKind::none);
        if (withinBudget)
            std::swap(load, steps->ahead);
    }
    stopLoad(steps, &steps->ahead);
    return load.path.empty() ? startLoad(steps, path) : load;
}

std::string stepFrom(PictureSteps* steps, const std::string& path,
                     const std::vector<FolderStep>& taken)
{
    steps->names = listPictureFolder(steps->folder, &steps->verdicts);
    std::string name = fileNameOf(path);
    for (const FolderStep step : taken) {
        name = stepInFolder(steps->names, name, step);
        steps->direction = step == FolderStep::first  ? FolderStep::next
                           : step == FolderStep::last ? FolderStep::previous
                                                      : step;
    }
    return name.empty() ? path : pathInFolder(steps->folder, name);
}

std::string stepPastFailure(PictureSteps* steps, const std::string& origin,
                            const std::string& failed)
{
    steps->names = listPictureFolder(steps->folder, &steps->verdicts);
    const std::string name =
        stepPastFailure(steps->names, fileNameOf(origin), fileNameOf(failed), steps->direction);
    return name.empty() ? "" : pathInFolder(steps->folder, name);
}
