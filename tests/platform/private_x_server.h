#pragma once

#include <string>
#include <vector>

#include "tests/platform/test_children.h"

namespace vediz::testing {

// An X server of the test's own (Xvfb on a free display number), ended with the object.
class PrivateXServer {
 public:
  PrivateXServer();
  // ":<number>"
  const std::string& display() const { return display_; }
  void end() { server_.end(); }

 private:
  TestChild server_;
  std::string display_;
};

// A program on the display that runs until the object ends it; the constructor returns once the
// program has printed `ready_line` (nothing to wait for when empty).
class DisplayClient {
 public:
  DisplayClient(const PrivateXServer& server, const std::string& program,
                const std::vector<std::string>& arguments, const std::string& ready_line = "");

 private:
  TestChild client_;
};

// Runs a program on the display to its end; its exit code (-1 when it could not start).
int run_on_display(const PrivateXServer& server, const std::string& program,
                   const std::vector<std::string>& arguments);

}  // namespace vediz::testing
