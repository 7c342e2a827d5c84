/*
 * Starts an Xvfb server for a test and runs programs against it, either in the background or to
 * their end. The server prints the display number it picked, and every program receives it through
 * DISPLAY in its own environment, so the test's own stays unchanged. The server must therefore be
 * built before its clients.
 */
#include "tests/platform/private_x_server.h"

#include <gtest/gtest.h>

namespace vediz::testing {
namespace {

platform::ProcessSpec x_server() {
  platform::ProcessSpec spec;
  spec.program = "Xvfb";
  // -displayfd: the server picks a free display number and prints it once it accepts clients.
  spec.arguments = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
  return spec;
}

platform::ProcessSpec on_display(const PrivateXServer& server, const std::string& program,
                                 const std::vector<std::string>& arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = arguments;
  spec.environment_overrides = {{"DISPLAY", server.display()}};
  return spec;
}

}  // namespace

// The number is read after the server has started, because server_ is declared first. An empty
// line leaves just ":", which means no display.
PrivateXServer::PrivateXServer() : server_(x_server()), display_(":" + server_.read_line()) {
  EXPECT_NE(display_, ":") << "the X server did not start";
}

DisplayClient::DisplayClient(const PrivateXServer& server, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const std::string& ready_line)
    : client_(on_display(server, program, arguments)) {
  if (!ready_line.empty()) {
    EXPECT_EQ(client_.read_line(), ready_line) << program;
  }
}

int run_on_display(const PrivateXServer& server, const std::string& program,
                   const std::vector<std::string>& arguments) {
  auto spec = on_display(server, program, arguments);
  spec.input = platform::InputMode::empty;
  auto run = platform::run_and_capture(spec);
  return run ? run->status.code : -1;
}

}  // namespace vediz::testing
