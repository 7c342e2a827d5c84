#pragma once

#include <optional>
#include <string>

#include "native/platform/process.h"

namespace vediz::testing {

// A helper program a test runs beside itself (a bus, a service, an X server, a window), with
// its standard output piped to the test; ended (SIGTERM) and reaped with the object.
class TestChild {
 public:
  explicit TestChild(platform::ProcessSpec spec);
  ~TestChild() { end(); }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  // The child's next line of output; empty when it ends first.
  std::string read_line();
  // Stops the child where it is (SIGSTOP), as a hung program; end() still ends it.
  void freeze();
  void end();

 private:
  std::optional<platform::ChildProcess> child_;
  platform::PipeReader output_;
};

}  // namespace vediz::testing
