#include <chrono>
#include <utility>

#include "native/lending/lending_supervisor.h"

// Apart from the supervisor, so that tests giving it sources of their own link no system source.
namespace vediz::lending {

SupervisorSettings system_supervisor_settings(std::function<void(std::string)> publish_event) {
  SupervisorSettings settings;
  settings.publish_event = std::move(publish_event);
  settings.clock = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  };
  settings.sampler = make_system_sampler();
  return settings;
}

}  // namespace vediz::lending
