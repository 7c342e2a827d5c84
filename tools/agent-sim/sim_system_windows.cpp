/*
 * Does the agent's process, descriptor and file work on Windows, converting UTF-8 to UTF-16 for
 * wide calls and back for results. Two interfaces are mixed: descriptors belong to the C runtime,
 * which reports errors through errno, while moving, deleting and identifying files use system
 * calls that report through GetLastError. Error text must therefore come from the source that
 * matches the call. No state is kept here between calls.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "native/platform/utf16_text.h"
#include "tools/agent-sim/sim_system.h"

namespace agent_sim {
namespace {

// Takes the code as a parameter so that a caller can save it, test it and only then turn it into
// text.
std::string system_text(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

}  // namespace

void prepare_agent_process() {
  // Windows has no broken-pipe signal: a write to a pipe nobody reads just fails. The streams
  // are switched to binary so a line ends in "\n" alone, as the real agent writes it.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> command_arguments(int, char**) {
  // The narrow argv would be in the ANSI code page; the wide command line holds every character.
  int count = 0;
  // Index 0 is the program name, so copying starts at 1. A failed split leaves a null pointer and
  // gives an empty list. The strings share one block with the pointer array, so a single LocalFree
  // releases everything.
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; split != nullptr && i < count; ++i) {
    arguments.push_back(vediz::platform::narrow(split[i]));
  }
  ::LocalFree(split);
  return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = vediz::platform::widen(name);
  // Asked without a buffer, the call returns the size including the terminator; with a large
  // enough buffer it returns the length without it. For "abc" that is 4 and then 3, and the resize
  // drops the surplus character.
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return vediz::platform::narrow(value);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(vediz::platform::widen(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return vediz::platform::narrow(path.native());
}

std::tm utc_calendar_time(std::time_t time) {
  std::tm utc{};
  ::gmtime_s(&utc, &time);
  return utc;
}

int standard_descriptor(bool error_stream) {
  return error_stream ? 2 : 1;
}

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // _write takes an unsigned count but returns an int, so a chunk is capped at 1073741824 bytes
    // to keep the result representable. The loop sends the remainder, as it does after a short
    // write.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int written = ::_write(descriptor, bytes.data(), chunk);
    if (written < 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

OpenedFile open_for_writing(const std::filesystem::path& path, bool append) {
  const int mode = append ? _O_APPEND : _O_TRUNC;
  // Binary mode keeps "\n" from becoming "\r\n", and _O_NOINHERIT keeps the file out of child
  // processes. The wide call takes the path in its native form.
  const int descriptor = ::_wopen(
      path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | mode, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    return {-1, std::strerror(errno)};
  }
  return {descriptor, {}};
}

bool close_descriptor(int descriptor) {
  return ::_close(descriptor) == 0;
}

std::optional<std::string> replace_by(const std::filesystem::path& source,
                                      const std::filesystem::path& target) {
  // Without the replace flag an existing target would make the move fail. Copying is not allowed
  // by the flags, so a move to another volume fails too.
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return system_text(::GetLastError());
  }
  return std::nullopt;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) {
    return std::nullopt;
  }
  // Saved at once because it is needed twice, for the comparison and for the text. A missing
  // parent directory counts as an absent file as well.
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::nullopt;
  }
  return system_text(error);
}

void redirect_to_null_device(int descriptor) {
  // This descriptor is only a source for the copy and is closed afterwards. If the null device
  // cannot be opened, closing the target still ends the stream for the reader.
  const int null_device = ::_wopen(L"NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (null_device >= 0) {
    // Closes the pipe end behind the descriptor (and, for 1 and 2, the process's standard handle
    // with it), so the desktop sees the stream end.
    ::_dup2(null_device, descriptor);
    ::_close(null_device);
  } else {
    ::_close(descriptor);
  }
}

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
  // Asks only for attributes and shares everything, so other processes can keep reading, writing,
  // renaming or deleting the file meanwhile. FILE_FLAG_BACKUP_SEMANTICS lets the call open a
  // directory too.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(file, &information);
  ::CloseHandle(file);
  if (!known) {
    return std::nullopt;
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  // The write time stays in the system's 100-nanosecond units, so identities should be compared
  // only with others produced by this function.
  return FileIdentity{information.dwVolumeSerialNumber,
                      join(information.nFileIndexHigh, information.nFileIndexLow),
                      join(information.nFileSizeHigh, information.nFileSizeLow),
                      static_cast<std::int64_t>(join(information.ftLastWriteTime.dwHighDateTime,
                                                     information.ftLastWriteTime.dwLowDateTime))};
}

}  // namespace agent_sim
