#pragma once

#include "picture_folder.h"
#include "picture_stream.h"
#include "texture_uploader.h"

#include <memory>
#include <string>

struct GLFWwindow;

// A picture being loaded: decoded on its stream's thread, its textures filled on its
// uploader's.
struct PictureLoad {
    std::string path;  // empty for none
    std::shared_ptr<PictureStream> stream;
    std::shared_ptr<TextureUploader> uploader;
};

// A hidden window whose OpenGL context uploaders fill textures on, one at a time.
struct LoadingContext {
    GLFWwindow* window;
    std::shared_ptr<TextureUploader> last;  // the last uploader started on it
};

// A step away from a picture whose textures' storage is still being made (most of a second at
// 16K in Mesa's software renderer) would otherwise wait for it: the next picture's textures are
// filled on another context meanwhile, up to this many in all.
constexpr size_t mostLoadingContexts = 4;

// The pictures a run steps through, and what it loads ahead.
struct PictureSteps {
    std::vector<LoadingContext> contexts;  // the first opened before the drawing window
    std::string folder;
    std::vector<std::string> names;           // the folder's pictures, as last listed
    ContentVerdicts verdicts;                 // what that listing found by content
    FolderStep direction = FolderStep::next;  // of the last step: the way the user is going
    PictureLoad ahead;                        // the neighbour that way, loaded in advance
    bool threadsEnded = true;  // false once a stopped load's thread has been left running
};

// The most a picture loaded ahead may take in textures when the current one takes less: stepping
// from a small picture to an 8192x4096 one (171 MiB with its levels) is as prompt as any.
constexpr double aheadBudgetFloor = 256.0 * 1024 * 1024;

// Starts loading the picture at `path`, its textures within `textureBudget` bytes (see
// startPictureStream), on a loading context no uploader is still on, opened if need be; where
// there is none, after the one started longest ago.
PictureLoad startLoad(PictureSteps* steps, const std::string& path,
                      double textureBudget = HUGE_VAL);

// Stops a load, releasing its memory and textures (see stopPictureStream and
// stopTextureUploader); nothing for none.
void stopLoad(PictureSteps* steps, PictureLoad* load);

// Once `current` is loaded: starts loading its neighbour in the direction of travel, when the
// folder has one, within a budget of the larger of `current`'s textures and aheadBudgetFloor.
void loadAhead(PictureSteps* steps, const PictureLoad& current);

// The load of the picture at `path`: the one loaded ahead where it is that picture and within
// its budget, otherwise a new one (the one ahead stopped).
PictureLoad loadFor(PictureSteps* steps, const std::string& path);

// Where `taken`, one step after the other, lead from `path`, the folder listed afresh, as it may
// have changed; the last step sets the direction of travel. `path` itself where they lead back
// to it.
std::string stepFrom(PictureSteps* steps, const std::string& path,
                     const std::vector<FolderStep>& taken);

// The picture to try after the one at `failed` would not open, on the way from `origin` in the
// direction of travel; "" once that comes back round to `origin`.
std::string stepPastFailure(PictureSteps* steps, const std::string& origin,
                            const std::string& failed);
