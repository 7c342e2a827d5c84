#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/test_children.h"

namespace vediz::testing {

// A D-Bus daemon of the test's own, ended with the object. Either bus a source asks (session or
// system) is pointed at it through its address variable.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }
  // The daemon stops answering, and accepting, as a hung bus.
  void freeze() { daemon_.freeze(); }

 private:
  TestChild daemon_;
  std::string address_;
};

// bus_service_stand_in serving `services` (upower, mutter, screensaver, logind) on `bus` from the
// values file, which the test may rewrite at any time; ended with the object.
class ServiceStandIn {
 public:
  ServiceStandIn(const PrivateBus& bus, const std::filesystem::path& values_file,
                 const std::vector<std::string>& services);

 private:
  TestChild service_;
};

}  // namespace vediz::testing
