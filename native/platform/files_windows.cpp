#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <string>

#include "native/platform/error.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::platform {
namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The handle is closed on every path out, and the temporary file removed unless it was moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
    handle_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~TemporaryFile() {
    close();
    if (!moved_) {
      ::DeleteFileW(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }
  bool close() {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return true;
    }
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }
  void mark_moved() { moved_ = true; }

 private:
  std::filesystem::path path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool moved_ = false;
};

// Unique within this process by the counter and across processes by the process id.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  auto name = file.filename().native();
  name += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  return file.parent_path() / name;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// An indexer, an antivirus scanner or the agent itself may hold the target open for a moment
// without letting it be replaced; the replacement is tried again for about a second.
constexpr DWORD replace_retry_delays_ms[] = {10, 20, 40, 80, 150, 200, 250, 250};

bool is_passing_conflict(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

Result<void> replace_with(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
  for (std::size_t retry = 0;; ++retry) {
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    if (!is_passing_conflict(error) || retry == std::size(replace_retry_delays_ms)) {
      return Failure{os_error_text(static_cast<int>(error))};
    }
    ::Sleep(replace_retry_delays_ms[retry]);
  }
}

}  // namespace

Result<void> create_directories(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) {
    return {};
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto made = platform::create_directories(parent); !made) {
      return made;
    }
  }
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD error = ::GetLastError();
    // Another process may have made it in the meantime; a file of that name is still an error.
    if (error != ERROR_ALREADY_EXISTS || !is_folder(folder)) {
      return Failure{os_error_text(static_cast<int>(error))};
    }
  }
  return {};
}

// A reader sees the old content or the new, never a part: the new content is written and flushed
// to a file beside the target, which then takes the target's place in one step.
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view content) {
  TemporaryFile temporary(temporary_sibling(file));
  if (!temporary.opened()) {
    return Failure{last_os_error_text()};
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1 << 20));
    DWORD count = 0;
    if (!::WriteFile(temporary.handle(), content.data() + written, chunk, &count, nullptr)) {
      return Failure{last_os_error_text()};
    }
    written += count;
  }
  if (!::FlushFileBuffers(temporary.handle()) || !temporary.close()) {
    return Failure{last_os_error_text()};
  }
  if (auto replaced = replace_with(temporary.path(), file); !replaced) {
    return replaced;
  }
  temporary.mark_moved();
  return {};
}

Result<void> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Failure{last_os_error_text()};
  }
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& file) {
  // Sharing everything: reading must never stop a writer, including one that replaces the file.
  const FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return Failure{"cannot read " + path_text(file) + ": " +
                   os_error_text(static_cast<int>(error))};
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &count, nullptr)) {
      return Failure{"cannot read " + path_text(file) + ": " + last_os_error_text()};
    }
    if (count == 0) {
      return std::optional<std::string>(std::move(content));
    }
    content.append(buffer, count);
  }
}

}  // namespace vediz::platform
