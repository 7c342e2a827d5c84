/*
 * Restarts the running executable as a child that inherits four handles: one for waiting on the
 * agent, a null input, and copies of the agent's output and error. The starting half passes the
 * wait handle's value and the linger time as decimal text on the command line; the playing half
 * parses them back, waits, sleeps, writes one log line and returns an exit code. Both halves must
 * agree on the command word and the order of its two arguments. The number means something in the
 * child only because an inherited handle keeps its value there.
 */
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "native/platform/process_command_line.h"
#include "native/platform/utf16_text.h"
#include "tools/agent-sim/agent_output.h"
#include "tools/agent-sim/lingering_child.h"
#include "tools/agent-sim/sim_system.h"

namespace agent_sim {
namespace {

constexpr std::string_view kChildCommand = "__lingering-child";

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

// Duplicates within this process with inheritance switched on, leaving the source handle as it
// was. With DUPLICATE_SAME_ACCESS in `options` the `access` argument is ignored, which is why the
// stream copies pass 0.
HANDLE inheritable_copy(HANDLE source, DWORD access, DWORD options) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, access, TRUE,
                         options)) {
    return nullptr;
  }
  return copy;
}

// Closes the agent's own copies on every way out of the function that holds it; the child has its
// own after creation. Both failure values are skipped because the list may be only partly filled
// with real handles.
struct Handles {
  std::vector<HANDLE> all;
  ~Handles() {
    for (const HANDLE handle : all) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
      }
    }
  }
};

}  // namespace

std::variant<std::uint32_t, std::string> start_lingering_child(std::chrono::milliseconds linger) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));

  // The child learns that the agent is gone by waiting on the agent's own process handle, which
  // it inherits; that works for a killed agent too.
  Handles handles;
  // GetCurrentProcess returns a pseudo-handle that means "whoever uses it", so the child would
  // wait on itself. Duplicating makes a real handle to the agent, and SYNCHRONIZE is all a wait
  // needs.
  const HANDLE agent = inheritable_copy(::GetCurrentProcess(), SYNCHRONIZE, 0);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
  const HANDLE output =
      inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE), 0, DUPLICATE_SAME_ACCESS);
  const HANDLE error = inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE), 0, DUPLICATE_SAME_ACCESS);
  // Stored before the check, so when one handle failed the others are still closed on return.
  handles.all = {agent, input, output, error};
  for (const HANDLE handle : handles.all) {
    // Two failure values are possible: inheritable_copy gives null, CreateFileW gives
    // INVALID_HANDLE_VALUE.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      return last_error_text();
    }
  }

  // The first initialisation has no buffer and is expected to fail; it only fills in the size the
  // second one needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto storage = std::make_unique<char[]>(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return last_error_text();
  }
  // The attribute list points at this array instead of copying it, so the vector must live until
  // the process has been created.
  std::vector<HANDLE> inherited = handles.all;
  const bool listed = ::UpdateProcThreadAttribute(
      attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
      inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  // The size is that of the extended structure; it goes together with EXTENDED_STARTUPINFO_PRESENT
  // below, without which the handle list would not be used.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;
  // Kept in a non-const string because CreateProcessW may write to its command line buffer. A
  // handle of value 0x1A4 and a linger of one second become the arguments 420 and 1000.
  std::wstring command_line = vediz::platform::widen(vediz::platform::windows_command_line(
      vediz::platform::narrow(program),
      {std::string(kChildCommand), std::to_string(reinterpret_cast<std::uintptr_t>(agent)),
       std::to_string(linger.count())}));
  PROCESS_INFORMATION created{};
  const bool started =
      listed && ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &created);
  // The error text is taken before the attribute list is deleted, since a later call may replace
  // the thread's last error.
  const std::string failure = started ? std::string() : last_error_text();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) {
    return failure;
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return static_cast<std::uint32_t>(created.dwProcessId);
}

std::optional<int> run_as_lingering_child(const std::string& command,
                                          const std::vector<std::string>& arguments) {
  // No value tells main to try its other verbs, which also happens when the command word matches
  // but the argument count does not.
  if (command != kChildCommand || arguments.size() != 2) {
    return std::nullopt;
  }
  const auto agent = reinterpret_cast<HANDLE>(std::strtoull(arguments[0].c_str(), nullptr, 10));
  const std::chrono::milliseconds linger(std::strtoll(arguments[1].c_str(), nullptr, 10));
  ::WaitForSingleObject(agent, INFINITE);
  // The sleep follows the wait, so the linger time counts from the agent's end and not from the
  // child's start.
  std::this_thread::sleep_for(linger);
  // A forked child would have kept the agent's transcript open; this one opens it again.
  if (const auto transcript = environment_variable("AGENT_SIM_TRANSCRIPT");
      transcript && !transcript->empty()) {
    (void)record_transcript_to(path_from_utf8(*transcript));
  }
  AgentOutput output(LogLevel::info, std::nullopt);
  output.log({.level = LogLevel::info,
              .event = "agent.child.exit",
              .message = "lingering child closes the shared output",
              .fields = {{"lingerMs", linger.count()}}});
  return 0;
}

}  // namespace agent_sim
