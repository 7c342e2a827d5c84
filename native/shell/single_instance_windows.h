#pragma once

#include <filesystem>
#include <string>

namespace vediz::shell {

// The kernel and window names one instance folder stands for. Derived from a hash of the folder,
// so they hold no character a kernel object name forbids and stay within its length.
struct InstanceNames {
  std::wstring mutex;  // in the session's Local\ namespace
  std::wstring window_class;
  std::wstring window_name;  // of the running instance's message-only window
};

InstanceNames instance_names(const std::filesystem::path& folder);

// The WM_COPYDATA kind that carries a later start ("VZLS"); any other kind is refused.
inline constexpr unsigned long later_start_copy_data_tag = 0x565A4C53;

// What opening the instance mutex found.
enum class InstanceLock {
  ours,                   // this start made it
  held,                   // another instance holds it: hand the start over
  held_with_more_rights,  // it exists and this start may not open it: an instance elevated to
                          // an administrator's rights made it
  failed,
};

// From whether CreateMutexW gave a handle and the last error it left.
InstanceLock instance_lock_outcome(bool opened, unsigned long last_error);

}  // namespace vediz::shell
