#pragma once

#include <chrono>

namespace vediz::testing {

// Closes a child's standard input and waits for it to end; returns its exit code, or -1 when a
// signal ended it. A child still there after `timeout` is killed and reported as an exception,
// so a hung program fails its test instead of hanging the run. Both handles are -1 afterwards.
int close_input_and_wait(int& input_fd, int& pid, std::chrono::milliseconds timeout);

}  // namespace vediz::testing
