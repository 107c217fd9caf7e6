#pragma once

#include "input.h"
#include "picture_stream.h"
#include "texture_uploader.h"
#include "window.h"

// How showing a picture ends.
enum class ShowEnd {
    quit,     // the user quit or closed the window
    another,  // the user stepped to another picture or dropped one (see wantsAnotherPicture)
    failed,   // the picture could not be shown, or OpenGL reported an error; said on stderr
};

// What the run does around the picture it shows, each called with `run`: `loaded` once the
// picture's textures are the drawing thread's; `leaveFor` once the user has asked for another
// picture (wantsAnotherPicture), to say whether showing this one ends for it.
struct ShowHooks {
    void (*loaded)(void* run);
    bool (*leaveFor)(void* run);
    void* run;
};

// Shows the picture as it loads, from its stream through the thread that fills its textures,
// and then whole, answering input at every moment, until the user quits, leaves it for another
// picture or it fails. While it loads, progress frames come at a steady pace and whenever the
// view moves; once loaded, a frame comes for each input, and one more, more finely filtered,
// once the view has come to rest. The picture's textures and shading are deleted before it
// returns.
ShowEnd showPicture(View* view, KeyEvents* keys, TextureUploader* uploader, PictureStream* stream,
                    const ShowHooks& hooks);
