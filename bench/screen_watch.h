#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;

namespace celorama_bench {

// Watches an X screen from outside the programs that draw on it, without polling, so that it
// takes no CPU from them: every new top-level window is watched with the DAMAGE extension,
// which reports each drawing request that reaches the window, even one that changes no pixel.
// So the first frame is seen when it arrives, and redraws of an unchanged view are counted too.
class ScreenWatch {
public:
    static std::unique_ptr<ScreenWatch> connect(const std::string& display, std::string* error);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // The mean colour of the 8 x 8 pixels at the centre of the screen; false when unreadable.
    bool centreColour(int rgb[3]);

    // Waits for a window made from now on to draw a frame that leaves the screen's centre within
    // a small tolerance of `rgb`, checking the centre after each drawing request; false when
    // `timeout` passes or `alive` turns false first. Frames are counted from that one on.
    bool waitForColour(const int rgb[3], std::chrono::milliseconds timeout,
                       const std::function<bool()>& alive);
    // Counts frames drawn into `window` from now on, instead.
    bool watchFrames(unsigned long window);
    // Frames drawn since the count began: drawing requests, each one or more rectangles.
    long frames();

private:
    explicit ScreenWatch(_XDisplay* display, int damageEventBase);
    // Handles one queued event; true when it was a drawing request on the counted window.
    bool handleEvent();
    bool showsColour(const int rgb[3]);

    _XDisplay* display_;
    int damageEventBase_;
    unsigned long counted_ = 0;  // the damage object whose reports are counted
    long frames_ = 0;
    unsigned long lastDamage_ = 0;  // of the last drawing request seen
};

}  // namespace celorama_bench
