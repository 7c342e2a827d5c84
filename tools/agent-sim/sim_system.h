#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few calls in which the stand-in depends on its operating system; sim_system_posix.cpp
// and sim_system_windows.cpp implement them. Text crosses as UTF-8 everywhere.
namespace agent_sim {

// Readies the process before anything is written: a write to a pipe the desktop no longer reads
// must fail instead of ending the agent, and lines must leave unaltered (no "\r\n").
void prepare_agent_process();

// The command line after the program name.
std::vector<std::string> command_arguments(int argc, char** argv);

std::optional<std::string> environment_variable(std::string_view name);

// File paths as the agent is given them and as it prints them.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

std::tm utc_calendar_time(std::time_t time);

// The standard output and error descriptors.
int standard_descriptor(bool error_stream);

// Writes all bytes to a descriptor; false when a write failed.
bool write_all(int descriptor, std::string_view bytes);

// Opens a file for writing that no child of the agent inherits: appended to, or emptied first.
// Returns the descriptor or the system's error text.
struct OpenedFile {
  int descriptor = -1;
  std::string error;
};
OpenedFile open_for_writing(const std::filesystem::path& path, bool append);
bool close_descriptor(int descriptor);

// Replaces `target` by `source` in one step; the system's error text on failure.
std::optional<std::string> replace_by(const std::filesystem::path& source,
                                      const std::filesystem::path& target);

// Removes the file; a file that is not there is no failure. The system's error text otherwise.
std::optional<std::string> remove_file(const std::filesystem::path& path);

// Points the descriptor at the null device, so later writes to it go nowhere and the reader at
// the other end sees the stream end.
void redirect_to_null_device(int descriptor);

// Tells a rewritten file apart from the same old one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own finest unit
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identify_file(const std::filesystem::path& path);

}  // namespace agent_sim
