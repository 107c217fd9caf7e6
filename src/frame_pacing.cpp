#include "frame_pacing.h"

#include <algorithm>

ProgressPacing startProgressPacing(double now)
{
    return {now + firstProgressDelay, false};
}

bool isFrameDue(const ProgressPacing& pacing, double now, bool moved)
{
    return now >= pacing.nextFrame || (moved && pacing.showing);
}

void frameDrawn(ProgressPacing* pacing, double now)
{
    pacing->nextFrame = now + progressInterval;
    pacing->showing = true;
}

double waitForProgress(const ProgressPacing& pacing, double now)
{
    return std::max(pacing.nextFrame - now, 0.0);
}

Minification minificationFor(bool moved)
{
    return moved ? Minification::trilinear : Minification::anisotropic;
}

double waitAfterFrame(bool moved, bool anisotropic)
{
    return moved && anisotropic ? stillDelay : -1.0;
}
