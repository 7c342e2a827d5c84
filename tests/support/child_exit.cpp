/*
 * Ends a child process by closing its input, then polls for its exit until a deadline and kills it
 * when that passes.
 */
#include "tests/support/child_exit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace vediz::testing {

using namespace std::chrono_literals;

int close_input_and_wait(int& input_fd, int& pid, std::chrono::milliseconds timeout) {
  ::close(input_fd);
  input_fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child is reaped by now, so the handle is cleared before the throw and a later cleanup
      // cannot wait on it again.
      pid = -1;
      throw std::runtime_error("the program did not end after its input closed");
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vediz::testing
