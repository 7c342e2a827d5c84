#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/error.h"
#include "native/platform/process.h"
#include "native/platform/process_command_line.h"
#include "native/platform/process_environment.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

Failure last_error() {
  return Failure{os_error_text(static_cast<int>(::GetLastError()))};
}

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) {
      ::CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Every handle this file makes starts non-inheritable. Only the copies made here for one child's
// standard streams are inheritable, and they are closed as soon as that child is created, so
// another child never picks up this one's pipe ends.
Result<OwnedHandle> inheritable_copy(HANDLE source) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  return OwnedHandle(copy);
}

Result<OwnedHandle> open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle device(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (device.get() == nullptr) {
    return last_error();
  }
  return device;
}

// The application's own stream for the child, or the null device when the application has none
// (a windowed program usually has no standard streams at all).
Result<OwnedHandle> inherited_stream(DWORD which, DWORD null_access) {
  const HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    return open_null_device(null_access);
  }
  return inheritable_copy(own);
}

struct OutputPipe {
  OwnedHandle read_end;
  OwnedHandle child_end;
};

Result<OutputPipe> open_output_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return last_error();
  }
  OutputPipe pipe{OwnedHandle(read_end), OwnedHandle()};
  OwnedHandle own_write_end(write_end);
  auto child_end = inheritable_copy(own_write_end.get());
  if (!child_end) {
    return child_end.failure();
  }
  pipe.child_end = std::move(child_end.value());
  return pipe;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name is looked up in the absolute folders of the application's PATH only, never in the
// current folder (a relative PATH entry would lead back there); without an extension it is tried
// as ".com" and then ".exe", the program kinds of the default PATHEXT that CreateProcessW starts
// itself. Batch files are left out: they would run through cmd, whose
// own reading of the command line the argument quoting does not guard against.
Result<std::wstring> program_to_start(const std::filesystem::path& program) {
  // A path holds UTF-16 on Windows already.
  const std::wstring given = program.wstring();
  if (program.has_parent_path()) {
    return given;
  }
  std::vector<std::wstring> candidates;
  if (program.has_extension()) {
    candidates.push_back(given);
  } else {
    candidates = {given + L".com", given + L".exe"};
  }
  for (const auto& entry : split_search_path(environment_variable("PATH").value_or(""))) {
    std::wstring folder = widen(entry);
    if (!std::filesystem::path(folder).is_absolute()) {
      continue;
    }
    if (folder.back() != L'\\' && folder.back() != L'/') {
      folder.push_back(L'\\');
    }
    for (const auto& candidate : candidates) {
      if (is_file(folder + candidate)) {
        return folder + candidate;
      }
    }
  }
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return last_error();
}

int system_name_order(std::u16string_view left, std::u16string_view right) {
  // CompareStringOrdinal answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN.
  return ::CompareStringOrdinal(
             reinterpret_cast<const wchar_t*>(left.data()), static_cast<int>(left.size()),
             reinterpret_cast<const wchar_t*>(right.data()), static_cast<int>(right.size()), TRUE) -
         CSTR_EQUAL;
}

std::vector<std::u16string> own_environment() {
  std::vector<std::u16string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) {
    return entries;
  }
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    entries.emplace_back(text.begin(), text.end());
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (ready_) {
      ::DeleteProcThreadAttributeList(list());
    }
  }

  // `handles` must stay unchanged until the process is created.
  Result<void> init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return last_error();
    }
    ready_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<char[]> storage_;
  bool ready_ = false;
};

// Whether the job object this process runs in starts every child outside itself. Nothing is
// known when the job cannot be read (no job, or one this process may not query).
bool children_leave_job_by_themselves() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // No handle: the job this process is in.
  return ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits, nullptr) != FALSE &&
         (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) != 0;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, NativeProcess{})),
      held_in_parent_job_(other.held_in_parent_job_),
      waited_(other.waited_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

std::uint32_t ChildProcess::pid() const {
  return process_.id;
}

ChildProcess::~ChildProcess() {
  // Closing the handle neither waits for nor ends the child.
  if (process_.handle != nullptr) {
    ::CloseHandle(process_.handle);
  }
}

Result<ExitStatus> ChildProcess::wait() {
  waited_ = true;
  if (::WaitForSingleObject(process_.handle, INFINITE) == WAIT_FAILED) {
    return last_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_.handle, &code)) {
    return last_error();
  }
  // Windows exit codes are 32 bits unsigned (0xC0000005 for an access violation); they read as
  // the same 32 bits signed.
  return ExitStatus{static_cast<std::int32_t>(code), std::nullopt};
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
  auto program = program_to_start(spec.program);
  if (!program) {
    return program.failure();
  }

  auto input = spec.input == InputMode::empty ? open_null_device(GENERIC_READ)
                                              : inherited_stream(STD_INPUT_HANDLE, GENERIC_READ);
  if (!input) {
    return input.failure();
  }

  OwnedHandle out_reader;
  OwnedHandle err_reader;
  OwnedHandle child_out;
  OwnedHandle child_err;
  if (spec.output == OutputMode::pipe) {
    auto out = open_output_pipe();
    if (!out) {
      return out.failure();
    }
    auto err = open_output_pipe();
    if (!err) {
      return err.failure();
    }
    out_reader = std::move(out->read_end);
    child_out = std::move(out->child_end);
    err_reader = std::move(err->read_end);
    child_err = std::move(err->child_end);
  } else if (spec.output == OutputMode::discard) {
    auto device = open_null_device(GENERIC_WRITE);
    if (!device) {
      return device.failure();
    }
    child_out = std::move(device.value());
  } else {
    auto out = inherited_stream(STD_OUTPUT_HANDLE, GENERIC_WRITE);
    if (!out) {
      return out.failure();
    }
    auto err = inherited_stream(STD_ERROR_HANDLE, GENERIC_WRITE);
    if (!err) {
      return err.failure();
    }
    child_out = std::move(out.value());
    child_err = std::move(err.value());
  }
  const HANDLE child_input = input->get();
  const HANDLE child_output = child_out.get();
  const HANDLE child_error = child_err.get() != nullptr ? child_err.get() : child_output;

  // The child inherits its three standard streams and no other handle of the application.
  std::vector<HANDLE> inherited{child_input, child_output};
  if (child_error != child_output) {
    inherited.push_back(child_error);
  }
  HandleListAttribute attribute;
  if (auto ready = attribute.init(inherited); !ready) {
    return ready.failure();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input;
  startup.StartupInfo.hStdOutput = child_output;
  startup.StartupInfo.hStdError = child_error;
  startup.lpAttributeList = attribute.list();

  std::wstring command_line = widen(windows_command_line(narrow(*program), spec.arguments));
  std::u16string environment =
      windows_environment_block(own_environment(), spec.environment_overrides, system_name_order);
  std::wstring working_directory;
  if (spec.working_directory) {
    working_directory = spec.working_directory->wstring();
  }

  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (spec.outlive_parent) {
    // Its own process group: a Ctrl+C or Ctrl+Break meant for the application's console group
    // does not reach it.
    flags |= CREATE_NEW_PROCESS_GROUP;
  }
  PROCESS_INFORMATION created{};
  const auto create = [&](DWORD creation_flags) {
    return ::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            creation_flags, environment.data(),
                            spec.working_directory ? working_directory.c_str() : nullptr,
                            &startup.StartupInfo, &created) != FALSE;
  };
  // A child joins its parent's job object, and a job made to end its members when it closes
  // (Task Scheduler's, a launcher's) would take the child along: it leaves where the job lets it.
  // Outside any job the flag changes nothing; a job that forbids leaving, or an enclosing job of
  // a nested pair that does, refuses the start, which then goes ahead inside.
  bool held_in_parent_job = false;
  bool started = spec.outlive_parent && create(flags | CREATE_BREAKAWAY_FROM_JOB);
  if (spec.outlive_parent && !started) {
    if (::GetLastError() != ERROR_ACCESS_DENIED) {
      return last_error();
    }
    held_in_parent_job = !children_leave_job_by_themselves();
  }
  if (!started && !create(flags)) {
    return last_error();
  }
  ::CloseHandle(created.hThread);
  return ChildProcess(NativeProcess{created.hProcess, created.dwProcessId},
                      PipeReader(out_reader.release()), PipeReader(err_reader.release()),
                      held_in_parent_job);
}

}  // namespace vediz::platform
