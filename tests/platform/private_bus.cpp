#include "tests/platform/private_bus.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace vediz::testing {
namespace {

platform::ProcessSpec bus_daemon() {
  platform::ProcessSpec spec;
  spec.program = "dbus-daemon";
  // Without --nofork the daemon could leave the started process, and ending that child would not
  // end the bus.
  spec.arguments = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
  return spec;
}

platform::ProcessSpec stand_in(const PrivateBus& bus, const std::filesystem::path& values_file,
                               const std::vector<std::string>& services) {
  platform::ProcessSpec spec;
  spec.program = bin_folder() / "bus_service_stand_in";
  spec.arguments = {bus.address(), values_file.string()};
  spec.arguments.insert(spec.arguments.end(), services.begin(), services.end());
  return spec;
}

}  // namespace

PrivateBus::PrivateBus() : daemon_(bus_daemon()), address_(daemon_.read_line()) {
  EXPECT_FALSE(address_.empty()) << "the private bus did not start";
}

ServiceStandIn::ServiceStandIn(const PrivateBus& bus, const std::filesystem::path& values_file,
                               const std::vector<std::string>& services)
    : service_(stand_in(bus, values_file, services)) {
  EXPECT_EQ(service_.read_line(), "ready");
}

}  // namespace vediz::testing
