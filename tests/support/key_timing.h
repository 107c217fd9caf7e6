#pragma once

#include "x_client.h"

#include <chrono>
#include <functional>
#include <string>

namespace celorama_test {

// Milliseconds from `from` to `to`.
double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to);

// Presses `keysym` through `x` and polls `effect` until it holds, releasing the key 50 ms after
// the press as a quick tap does (at once once the effect has come); how long the effect took
// from the press, or -1 when it had not come within `wait` or the key is unknown.
double timeKeyEffect(XClient& x, const std::string& keysym, const std::function<bool()>& effect,
                     std::chrono::milliseconds wait);

}  // namespace celorama_test
