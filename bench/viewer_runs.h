#pragma once

#include "inputs.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace celorama_bench {

struct ViewerRunOptions {
    std::string viewer;
    std::string viewerWithoutProgress;  // the same viewer built to draw nothing while loading
    std::string viewerWithoutMipmaps;   // and built to draw from its textures' level 0 alone
    std::string clearSwap;              // the frame that only clears and swaps
    std::string mainThreadWatch;        // preloaded to time the viewer's main thread
    std::string textureLimitShim;       // preloaded to have OpenGL report a smaller texture limit
    std::string xvfb;
    int rounds = 5;
    int hugeRounds = 3;
    // Pictures the viewer also shows idle for `idleSeconds` and then under pointer motion, once
    // it has redrawn the still view.
    std::vector<const Input*> idleAndMotion;
    int idleSeconds = 10;
    int motionSeconds = 3;
    // Pictures also loaded by the viewer without progress frames.
    std::vector<const Input*> withoutProgress;
    // Pictures also shown under the same pointer motion by the viewer without mipmaps.
    std::vector<const Input*> withoutMipmaps;
    // Pictures whose load the viewer is quit in, `quitAfter` after its window has the focus or
    // halfway through the load, whichever comes first; and, in a run of its own, switched to a
    // window with f at the same moment.
    std::vector<const Input*> quitWhileLoading;
    std::chrono::milliseconds quitAfter{1500};
    // Pictures whose loads are also timed on the viewer's main thread, in its usual runs.
    std::vector<const Input*> mainThreadWatched;
    // Pictures whose exposure keys are timed once shown: E and Shift+E by turns, each
    // `exposurePresses` times a run.
    std::vector<const Input*> exposureKeys;
    int exposurePresses = 5;
    // Pictures that fit one texture, also shown with the view turning for `turnSeconds` once
    // still, in two runs of their own: with OpenGL's own texture limit, and with a limit of
    // `tiledLimit`, which splits them over several textures.
    std::vector<const Input*> tiledTurning;
    int tiledLimit = 4096;
    int turnSeconds = 3;
    // Three pictures of one folder, stepped through once a round: from the first to the second,
    // loaded ahead, and back to the first, which is not.
    std::vector<Input> steppingFolder;
};

// Medians of the runs stepping through the folder.
struct SteppingFigures {
    int runs = 0;
    double aheadStepMs = -1;       // from the key's press to the picture loaded ahead complete
    double coldStepMs = -1;        // the same for the picture not loaded ahead
    double coldBareDecodeMs = -1;  // that picture's bare decode, wall clock
    double peakRssMiB = -1;        // VmHWM once the last step's picture ahead has loaded
    std::string failure;           // empty when every run took its steps
};

// Medians of one input's runs.
struct ViewerFigures {
    int runs = 0;
    double firstFrameMs = 0;     // from starting the process to the complete picture on screen
    double anyFirstFrameMs = 0;  // to its first frame of any kind, progress or picture
    double bareDecodeMs = 0;     // all but TGA: the bare library alone on the same file, wall clock
    double peakRssMiB = 0;       // VmHWM once the still view is redrawn
    // From the first complete frame to the viewer's own redraw of the still view.
    double stillFrameMs = -1;
    double idleCpuMs = -1;  // CPU time over the idle period; -1 where not measured
    double idleFrames = -1;
    double motionCpuMsPerFrame = -1;
    double motionFrames = -1;
    // The viewer's main thread from the start to the first complete frame: the longest it went
    // between two looks at input, its frames left out, and its longest frame; -1 where not
    // measured.
    double longestStretchMs = -1;
    double longestFrameMs = -1;
    std::string failure;  // empty when every run showed the picture
    // The viewer without progress frames; -1 where not measured.
    int withoutProgressRuns = 0;
    double withoutProgressFirstFrameMs = -1;
    std::string withoutProgressFailure;
    // The viewer without mipmaps under the same pointer motion; -1 where not measured.
    int withoutMipmapsRuns = 0;
    double withoutMipmapsCpuMsPerFrame = -1;
    double withoutMipmapsFrames = -1;
    std::string withoutMipmapsFailure;
    // Quitting while the picture loads: from the key's press to the process's end.
    int quitRuns = 0;
    double quitMs = -1;
    double quitPressedMs = -1;  // when the key was pressed, from the process's start
    int quitsClean = 0;         // those that ended with status 0 and nothing on standard error
    // The kernel's share of that end: ending a process holding as much memory as the viewer did
    // at the press.
    double quitFloorMs = -1;
    std::string quitFailure;
    // f at the same moment of the load: from the key's press to the window's new geometry.
    int switchRuns = 0;
    double switchMs = -1;
    std::string switchFailure;
    // The exposure keys with the picture shown and the viewer idle: from the key's press to the
    // next frame; -1 where not measured.
    int exposureUpPresses = 0;  // E, over all runs
    double exposureUpMs = -1;
    int exposureDownPresses = 0;  // Shift+E
    double exposureDownMs = -1;
    int exposureShown = 0;  // presses whose frame showed the centre brighter or darker as asked
    std::string exposureFailure;
    // The view turning, drawn from one texture and from tiles of at most `tiledLimit` a side:
    // the turn's time and the process's CPU time over the frames drawn in it; -1 where not
    // measured.
    int turningRuns = 0;
    double oneTextureMsPerFrame = -1;
    double oneTextureCpuMsPerFrame = -1;
    double oneTextureFrames = -1;
    double tiledMsPerFrame = -1;
    double tiledCpuMsPerFrame = -1;
    double tiledFrames = -1;
    std::string turningFailure;
};

struct ViewerResults {
    std::map<std::string, ViewerFigures> byPath;
    // The clear-and-swap program: its first frame, idle, under the same pointer motion, and
    // the time from Escape's press to its end.
    int clearSwapRuns = 0;
    double clearSwapFirstFrameMs = -1;
    double clearSwapCpuMsPerFrame = -1;
    double clearSwapFrames = -1;
    double clearSwapIdleCpuMs = -1;
    double clearSwapQuitMs = -1;
    // OpenGL's largest texture side, as the clear-and-swap program reads it; -1 when unknown.
    int maxTextureSide = -1;
    SteppingFigures stepping;
    std::string failure;
};

// Runs the viewer on each input under one Xvfb at 1920x1080, round after round, every input
// once a round (huge ones only in the first `hugeRounds`), so that slow drift in the machine's
// load falls on all inputs alike; each file's bare decode (but a TGA's) is taken right after its
// run, and the runs without progress frames and without mipmaps right before or after it, by
// turns.
ViewerResults runViewer(const std::vector<Input>& inputs, const ViewerRunOptions& options);

}  // namespace celorama_bench
