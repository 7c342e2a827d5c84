/*
 * Starts a helper with empty input and piped output, hands its output to a test line by line, and
 * signals it by pid until it is ended and reaped.
 */
#include "tests/platform/test_children.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace vediz::testing {

TestChild::TestChild(platform::ProcessSpec spec) {
  spec.input = platform::InputMode::empty;
  spec.output = platform::OutputMode::pipe;
  auto started = platform::spawn_process(spec);
  EXPECT_TRUE(started) << spec.program << ": " << started.error();
  if (started) {
    child_.emplace(std::move(*started));
    output_ = child_->take_stdout();
  }
}

// Takes one byte per read, so the next call starts right after the newline. A blank line also
// gives an empty string, and a last line without a newline is still returned.
std::string TestChild::read_line() {
  std::string line;
  char byte = 0;
  while (output_.is_open()) {
    auto got = output_.read({&byte, 1});
    if (!got || *got == 0 || byte == '\n') {
      break;
    }
    line += byte;
  }
  return line;
}

void TestChild::freeze() {
  if (child_) {
    ::kill(static_cast<pid_t>(child_->pid()), SIGSTOP);
  }
}

// SIGCONT follows because a stopped process acts on SIGTERM only once it continues; otherwise
// wait() could block on a frozen child. The reset makes a second call do nothing.
void TestChild::end() {
  if (child_) {
    ::kill(static_cast<pid_t>(child_->pid()), SIGTERM);
    ::kill(static_cast<pid_t>(child_->pid()), SIGCONT);
    (void)child_->wait();
    child_.reset();
  }
}

}  // namespace vediz::testing
