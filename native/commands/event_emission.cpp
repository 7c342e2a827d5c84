#include "native/commands/app_handle.h"
#include "native/platform/paths.h"

namespace vediz::commands {

AppHandle::AppHandle(EventSink sink)
    : AppHandle(std::move(sink), [] { return platform::user_config_folder(); }) {}

AppHandle::AppHandle(EventSink sink, FolderSource user_config_folder)
    : sink_(std::move(sink)), user_config_folder_(std::move(user_config_folder)) {}

AppHandle::AppHandle(EventSink sink, FolderSource user_config_folder,
                     TaskRunner::ThreadStarter starter)
    : sink_(std::move(sink)),
      user_config_folder_(std::move(user_config_folder)),
      tasks_(std::move(starter)) {}

void AppHandle::deliver_event(std::string_view channel, std::string payload) const {
  sink_(channel, std::move(payload));
}

std::optional<std::filesystem::path> AppHandle::user_config_folder() const {
  return user_config_folder_();
}

void AppHandle::report_event(const provider_process::ProviderProcessEvent& event) const noexcept {
  try {
    deliver_event(provider_process::provider_event_channel, provider_process::to_json_text(event));
  } catch (...) {
    // The page misses this one event; the caller (often an agent reader) must go on.
  }
}

}  // namespace vediz::commands
