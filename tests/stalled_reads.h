#pragma once

// This test program's own fread, which a test can make stall as a read from a network mount
// that has stopped answering does: inside the C library's fread, which holds the file's lock
// all the while, so that any other stdio call on the file waits too.

#include <chrono>

namespace celorama_test {

// Makes the first fread from a thread other than the caller's that starts at or past `offset` in
// its file stall, holding the file's lock, until releaseStalledRead or until `limit` has passed.
// Armed by offset, before the reading starts, so that a reader quick through a small file
// cannot finish it before the stall is armed.
void stallReadFrom(long offset, std::chrono::milliseconds limit);

// Waits up to `timeout` for the stalled read to begin; true once it has.
bool waitForStalledRead(std::chrono::milliseconds timeout);

// Lets the stalled read go on, and disarms one that has not begun.
void releaseStalledRead();

}  // namespace celorama_test
