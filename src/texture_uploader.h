#pragma once

#include "picture_stream.h"
#include "texture_loading.h"

#include <memory>

struct GLFWwindow;

enum class UploadState {
    loading,  // strips are still going up
    loaded,   // every strip is up
    failed,   // the picture cannot be shown (see uploadFailure)
};

// What the drawing thread may draw of a picture going up.
struct UploadView {
    UploadState state;
    PictureTextures textures;  // none until they hold what was decoded while they were made;
                               // then filled as far as uploaded
    bool highDynamicRange;     // whether they hold linear half floats, once they exist
};

// The thread that fills a picture's textures from its stream, on an OpenGL context of its own
// that shares its objects with the drawing context: making a large texture's storage (most of a
// second at 16K in Mesa's software renderer, which clears it), the uploads and the smaller
// levels never hold up the thread that answers the user. Every call is made from the drawing
// thread.
struct TextureUploader;

// Starts the thread on `context`, a hidden window sharing objects with the drawing window and
// current on no thread: the thread makes it current and lets go of it as it ends, and wakes
// the drawing thread's event loop when the picture is loaded or has failed. Where `before`, the
// uploader last started on the context, has been stopped and its thread may still be inside
// OpenGL, the thread first waits for that one to end.
std::shared_ptr<TextureUploader> startTextureUploader(std::shared_ptr<PictureStream> stream,
                                                      GLFWwindow* context,
                                                      std::shared_ptr<TextureUploader> before = {});

// How far the upload is, with the textures to draw: every upload in them has completed on the
// thread's context (glFinish), so the drawing context sees it as it binds them.
UploadView pollTextureUploader(TextureUploader* uploader);

// Whether the thread has ended, letting go of its context.
bool textureUploaderEnded(TextureUploader* uploader);

// Why the picture cannot be shown, once the state is `failed`.
Failure uploadFailure(TextureUploader* uploader);

// Once loaded: the textures and what they were made with, the caller's from now on.
TextureLoad takeLoadedTextures(TextureUploader* uploader);

// Stops the thread if it is still going, once the stream has been stopped, and waits a moment
// for it to end; a picture stopped before it was loaded has its textures deleted, a loaded one
// not taken is deleted on the caller's context. False when the thread is still inside OpenGL:
// the context must then not be destroyed, nor the process's exit handlers run.
bool stopTextureUploader(TextureUploader* uploader);

// Creates the picture's textures from the file at `path` on the calling thread's context, their
// smaller levels included, and returns them; `pictureSize` receives the picture's own size as
// stored in the file, which the textures exceed where the picture was enlarged. The file's content,
// else its name, picks its reader (see formatForFile). Returns no textures after printing why the
// picture could not be loaded.
PictureTextures loadTextureFile(const char* path, ImageSize* pictureSize);
