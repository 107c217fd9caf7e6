#pragma once

#include "inputs.h"

#include <map>
#include <string>
#include <vector>

namespace celorama_bench {

struct ViewerRunOptions {
    std::string viewer;
    std::string clearSwap;  // the frame that only clears and swaps
    std::string xvfb;
    int rounds = 5;
    int hugeRounds = 3;
    // Pictures the viewer also shows idle for `idleSeconds` and then under pointer motion.
    std::vector<const Input*> idleAndMotion;
    int idleSeconds = 10;
    int motionSeconds = 3;
};

// Medians of one input's runs.
struct ViewerFigures {
    int runs = 0;
    double firstFrameMs = 0;  // from starting the process to the picture on screen
    double bareDecodeMs = 0;  // PNG and JPEG: the bare library alone on the same file, wall clock
    double peakRssMiB = 0;    // VmHWM once the first frame is shown
    double idleCpuMs = -1;    // CPU time over the idle period; -1 where not measured
    double idleFrames = -1;
    double motionCpuMsPerFrame = -1;
    double motionFrames = -1;
    std::string failure;  // empty when every run showed the picture
};

struct ViewerResults {
    std::map<std::string, ViewerFigures> byPath;
    // The clear-and-swap program, idle and under the same pointer motion.
    double clearSwapCpuMsPerFrame = -1;
    double clearSwapFrames = -1;
    double clearSwapIdleCpuMs = -1;
    std::string failure;
};

// Runs the viewer on each input under one Xvfb at 1920x1080, round after round, every input
// once a round (huge ones only in the first `hugeRounds`), so that slow drift in the machine's
// load falls on all inputs alike; each PNG's or JPEG's bare decode is taken right after its run.
ViewerResults runViewer(const std::vector<Input>& inputs, const ViewerRunOptions& options);

}  // namespace celorama_bench
