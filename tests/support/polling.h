#pragma once

#include <chrono>
#include <thread>

namespace celorama_test {

// Polls `condition` until it holds or `timeout` has passed; true when it held. The condition is
// checked once more at the deadline so a slow last step still counts.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

}  // namespace celorama_test
