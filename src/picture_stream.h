#pragma once

#include "picture.h"
#include "preview.h"
#include "stream_layout.h"

#include <cmath>
#include <cstddef>
#include <memory>

// Rows of the texture, from its lowest row up, each `stride` bytes after the one below it: the
// pool's strips are packed, bottom row first; rows lent from a reader's own picture may be top
// row first, with a negative stride, or padded.
struct Strip {
    int bottom;  // the texture row of its lowest row
    int rows;
    unsigned char* pixels;  // its lowest row; the stream's (or its reader's) until given back
    ptrdiff_t stride;
};

enum class StreamState {
    opening,   // the header is being read
    decoding,  // the layout is known; strips follow
    done,      // every strip has been decoded
    failed,    // the file cannot be shown; streamFailure says why
};

// A picture file being decoded on a thread of its own, strip by strip, through a small
// bounded pool of strips, so that memory holds the texture and a few strips. The calls below
// may come from any thread: the one that started the stream stops it, another may take its
// strips.
struct PictureStream;

// Starts decoding the file at `path` at once, with the reader formatForFile picks. A picture whose
// textures would not fit in the memory the system has available is refused from its header:
// the stream fails before any memory is taken for its pixels. One whose textures would take
// more than `textureBudget` bytes (a picture decoded ahead, in case the user steps to it) stops
// there as if it had been stopped: it fails with no failure, and is decoded no further.
std::shared_ptr<PictureStream> startPictureStream(const char* path,
                                                  double textureBudget = HUGE_VAL);

// The stream's state, with the layout once it is known (from `decoding` on).
StreamState streamState(PictureStream* stream, StreamLayout* layout);

// Why the stream failed, once streamState says `failed`: a copy, taken under the stream's lock;
// no failure (kind none) before then, or where the stream failed because it was stopped.
Failure streamFailure(PictureStream* stream);

// Waits until the stream's layout is known, or the stream has ended or been stopped.
void waitForLayout(PictureStream* stream);

// Hands over the next decoded strip, if there is one; with `wait`, waits for one unless the
// stream has ended or is stopped. Every strip taken must be given back.
bool takeStrip(PictureStream* stream, Strip* strip, bool wait);
void giveBackStrip(PictureStream* stream, const Strip& strip);

// The rows of the stream's preview made since the last call, into `rows`, and the preview they
// are in, which the stream keeps: a picture larger than about the screen is previewed while it
// decodes, at one of its smaller levels. nullptr when no rows have been made since, and from
// stopPreview on. The rows handed over stay as they are as long as the stream.
const Preview* takePreviewRows(PictureStream* stream, std::vector<PreviewRow>* rows);

// The preview is no longer wanted: the decoding thread makes no more of it.
void stopPreview(PictureStream* stream);

// How much of the picture has been decoded, from 0 to 1.
double streamProgress(PictureStream* stream);

// Stops decoding if it is still going on, and waits a moment for the decoding thread to end,
// which releases the file and the decoder. False when the thread is still in its reader (a
// file that has stopped arriving, a picture decoded whole) or holds it open for a strip lent
// from the reader's own picture and not yet given back: the stream's memory and file are
// released once the thread sees the stop (and has every strip back), and the process must not
// run its exit handlers under it. Strips not yet taken are dropped.
bool stopPictureStream(PictureStream* stream);
