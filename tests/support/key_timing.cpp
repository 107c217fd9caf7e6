#include "key_timing.h"

#include <thread>

namespace celorama_test {

double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double timeKeyEffect(XClient& x, const std::string& keysym, const std::function<bool()>& effect,
                     std::chrono::milliseconds wait)
{
    constexpr std::chrono::milliseconds hold(50);
    const auto pressed = std::chrono::steady_clock::now();
    if (!x.keyDown(keysym))
        return -1;
    bool released = false;
    double ms = -1;
    while (std::chrono::steady_clock::now() - pressed < wait) {
        if (effect()) {
            ms = msBetween(pressed, std::chrono::steady_clock::now());
            break;
        }
        if (!released && std::chrono::steady_clock::now() - pressed >= hold)
            released = x.keyUp(keysym);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!released)
        x.keyUp(keysym);
    return ms;
}

}  // namespace celorama_test
