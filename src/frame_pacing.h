#pragma once

#include "texture_loading.h"

// When the frame loop draws, in seconds of one clock: progress frames while a picture loads,
// and a last frame of a view that has come to rest, filtered more finely.

// Progress frames come this often while a picture loads: often enough to see it move, rarely
// enough to cost the load next to nothing.
constexpr double progressInterval = 0.2;
// A picture that loads within this long of the start shows at once, with no progress frame
// before it.
constexpr double firstProgressDelay = 0.1;
// How long the view must stay still before it is drawn once more, filtered anisotropically.
constexpr double stillDelay = 0.15;

struct ProgressPacing {
    double nextFrame;  // when the next progress frame is due
    bool showing;      // whether a progress frame has been drawn
};

// Pacing for a load that starts at `now`.
ProgressPacing startProgressPacing(double now);

// Whether the loop draws a frame at `now`: when the next progress frame is due, or when the view
// has moved once progress frames are showing.
bool isFrameDue(const ProgressPacing& pacing, double now, bool moved);

// A frame drawn at `now` puts the next progress frame a progress interval later.
void frameDrawn(ProgressPacing* pacing, double now);

// How long the loop may wait for events at `now` before the next progress frame, never below 0.
double waitForProgress(const ProgressPacing& pacing, double now);

// How a shown picture's frame is filtered: trilinearly while the view moves (and in its first
// frame), so that every step of a turn costs the same; anisotropically once it is still.
Minification minificationFor(bool moved);

// How long the loop waits for events after a frame: up to stillDelay after a moving frame where
// anisotropic filtering can follow, so that the still view is drawn once more; otherwise until
// an event comes (a negative result).
double waitAfterFrame(bool moved, bool anisotropic);
