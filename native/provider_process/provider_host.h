#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "native/provider_process/process_events.h"

namespace vediz::provider_process {

// What agent supervision needs from the program hosting it. Agent threads hold the host through
// shared_from_this, so a host must be owned by a std::shared_ptr.
class ProviderHost : public std::enable_shared_from_this<ProviderHost> {
 public:
  virtual ~ProviderHost() = default;

  // Delivers one event to whoever listens. Called from any thread, never throws: a failed
  // delivery loses that one event, and the caller (often an agent reader) goes on.
  virtual void report_event(const ProviderProcessEvent& event) const noexcept = 0;
  // Sees each of the agent's log lines as it is read, before any window gate holds it back.
  virtual void observe_agent_line(std::string_view /*line*/) const noexcept {}
  // The per-user settings folder, looked up on every call; none when it cannot be found.
  virtual std::optional<std::filesystem::path> user_config_folder() const = 0;
  // Whether the agent starts holding the termination signals (see ProcessSpec): for a host whose
  // own stop reaches the agent through its control file while a scheduler signals them both.
  virtual bool agent_holds_termination_signals() const noexcept { return false; }

 protected:
  ProviderHost() = default;
  ProviderHost(const ProviderHost&) = default;
  ProviderHost& operator=(const ProviderHost&) = default;
};

}  // namespace vediz::provider_process
