#pragma once

#include "x_client.h"

#include <chrono>
#include <string>

namespace celorama_test {

// Drags the file at `path` (absolute) from a client of its own on `display` and drops it on
// `target` at the screen point (`x`, `y`), as a file manager does through the XDND protocol
// (version 5): XdndEnter and XdndPosition offering text/uri-list, XdndDrop once the target
// accepts, the selection's "file://PATH\r\n" handed over when the target asks for it, and its
// XdndFinished awaited; whether the file opened is for the caller to see. A target that never
// accepts is sent XdndLeave. False, with `error` saying which step failed, when the target takes no
// drops or any answer fails to come within `timeout`.
bool dropFile(const std::string& display, XWindowId target, const std::string& path, int x, int y,
              std::chrono::milliseconds timeout, std::string* error);

}  // namespace celorama_test
