#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace celorama_bench {

// Watches an X screen from outside the programs that draw on it, without polling, so that it
// takes no CPU from them: every new top-level window is watched with the DAMAGE extension,
// which reports each drawing request that reaches the window, even one that changes no pixel.
// So the first frame is seen when it arrives, and redraws of an unchanged view are counted too.
class ScreenWatch {
public:
    using Clock = std::chrono::steady_clock;

    static std::unique_ptr<ScreenWatch> connect(const std::string& display, std::string* error);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // The mean colour of the 8 x 8 pixels at the centre of the screen; false when unreadable.
    bool centreColour(int rgb[3]);
    // Whether both bottom corners of the screen show the viewer's loading progress bar: flat
    // grey in one of its two shades, which no picture drawn there leaves.
    bool showsProgressBar();

    // The waits below take only windows made after this call for new ones, so that frames of a
    // program gone before cannot count for the next one.
    void forgetWindows();
    // Waits for a new window's first drawing request, whatever it draws; `drawn` receives when
    // it was seen. False when `timeout` passes or `alive` turns false first.
    bool waitForFirstFrame(std::chrono::milliseconds timeout, const std::function<bool()>& alive,
                           Clock::time_point* drawn);
    // Waits for a new window to draw a complete frame of the picture, one that leaves the
    // screen's centre within a small tolerance of `rgb` and no progress bar along the bottom,
    // checking the screen after each drawing request; `firstDrawn` receives when the window's
    // first drawing request was seen, that frame's or an earlier one's. False when `timeout`
    // passes or `alive` turns false first. Frames are counted from the complete one on.
    bool waitForPicture(const int rgb[3], std::chrono::milliseconds timeout,
                        const std::function<bool()>& alive, Clock::time_point* firstDrawn);
    // Waits for a top-level window to be moved and sized to `x`, `y`, `width` x `height` from
    // now on, as the X server reports it; `seen` receives when the report came. False when
    // `timeout` passes first.
    bool waitForWindowGeometry(int x, int y, int width, int height,
                               std::chrono::milliseconds timeout, Clock::time_point* seen);
    // Counts frames drawn into `window` from now on, instead.
    bool watchFrames(unsigned long window);
    // Frames drawn since the count began: drawing requests, each one or more rectangles.
    long frames();
    // Waits for the next frame of those counted that frames() has not yet taken in; `drawn`
    // receives when it was seen. False when `timeout` passes first.
    bool waitForFrame(std::chrono::milliseconds timeout, Clock::time_point* drawn);

private:
    explicit ScreenWatch(_XDisplay* display, int damageEventBase);
    // Handles one queued event; true when it ended a drawing request on a window, which counts
    // as a frame where the window's frames are counted.
    bool handleEvent();
    bool showsColour(const int rgb[3]);
    bool showsBarShade(int x, int y);
    // Handles events as they come until `done` holds after one, given whether it ended a
    // drawing request and when it was seen.
    bool waitForEvents(std::chrono::milliseconds timeout, const std::function<bool()>& alive,
                       const std::function<bool(bool, Clock::time_point)>& done);
    // Handles events as they come until `done` holds after a drawing request, given the
    // request's damage object and when it was seen.
    bool waitForDrawing(std::chrono::milliseconds timeout, const std::function<bool()>& alive,
                        const std::function<bool(unsigned long, Clock::time_point)>& done);
    bool isFresh(unsigned long damage) const;

    _XDisplay* display_;
    int damageEventBase_;
    std::vector<unsigned long> fresh_;  // damage objects of the windows made since forgetWindows
    unsigned long counted_ = 0;         // the damage object whose reports are counted
    long frames_ = 0;
    unsigned long lastDamage_ = 0;  // of the last drawing request seen
    // Where the last top-level window moved or resized to went, as x, y, width and height.
    int lastConfigured_[4] = {0, 0, 0, 0};
};

}  // namespace celorama_bench
