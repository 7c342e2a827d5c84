#include "tests/platform/private_bus.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

// The child's first line of output; empty when it ends first.
std::string first_line(platform::ChildProcess& child) {
  auto output = child.take_stdout();
  std::string line;
  char byte = 0;
  while (true) {
    auto got = output.read({&byte, 1});
    if (!got || *got == 0 || byte == '\n') {
      return line;
    }
    line += byte;
  }
}

void start(std::optional<platform::ChildProcess>& child, platform::ProcessSpec spec) {
  spec.input = platform::InputMode::empty;
  spec.output = platform::OutputMode::pipe;
  auto started = platform::spawn_process(spec);
  EXPECT_TRUE(started) << spec.program << ": " << started.error();
  if (started) {
    child.emplace(std::move(*started));
  }
}

void end(std::optional<platform::ChildProcess>& child) {
  if (child) {
    ::kill(static_cast<pid_t>(child->pid()), SIGTERM);
    (void)child->wait();
    child.reset();
  }
}

}  // namespace

PrivateBus::PrivateBus() {
  platform::ProcessSpec spec;
  spec.program = "dbus-daemon";
  spec.arguments = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
  start(daemon_, spec);
  if (daemon_) {
    address_ = first_line(*daemon_);
  }
  EXPECT_FALSE(address_.empty()) << "the private bus did not start";
}

PrivateBus::~PrivateBus() {
  end(daemon_);
}

ServiceStandIn::ServiceStandIn(const PrivateBus& bus, const std::filesystem::path& values_file,
                               const std::vector<std::string>& services) {
  platform::ProcessSpec spec;
  spec.program = bin_folder() / "bus_service_stand_in";
  spec.arguments = {bus.address(), values_file.string()};
  spec.arguments.insert(spec.arguments.end(), services.begin(), services.end());
  start(service_, spec);
  if (service_) {
    EXPECT_EQ(first_line(*service_), "ready");
  }
}

ServiceStandIn::~ServiceStandIn() {
  end(service_);
}

}  // namespace vediz::testing
