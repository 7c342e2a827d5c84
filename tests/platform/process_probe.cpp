// A child for the process tests: reports what it received from its parent, in a form the test
// can compare byte for byte.
//   process_probe args <a> <b> ...    each argument, as UTF-8, followed by a NUL
//   process_probe cwd                 the working directory, as UTF-8
//   process_probe env <name>          the variable's value, or "<unset>"
//   process_probe env-names           every variable's name in the order the process holds them,
//                                     each followed by a NUL
//   process_probe exit <code>         ends with that code
//   process_probe stdin               "<n> bytes" once standard input ends
//   process_probe write-handle <h>    "written" or "refused" after writing to handle value <h>
//   process_probe flood <lines>       that many 64-byte lines on each output, interleaved
//   process_probe relay <a> ...       starts "process_probe args <a> ..." with its own standard
//                                     streams handed on, and ends with that child's code
//   process_probe sleep <seconds>     ends after that long
//   process_probe in-job <limits>     Windows: joins a new job that ends its members when it
//                                     closes ("kill", "kill-breakaway" or "kill-silent": children
//                                     may leave it when asked, or leave it by themselves), starts
//                                     "process_probe sleep 60" to outlive it, prints
//                                     "<pid> held" or "<pid> free" and ends, which closes the job

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/platform/process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include "native/platform/utf16_text.h"
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// The arguments as Windows' own rules split the command line.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    texts.push_back(vediz::platform::narrow(split[i]));
  }
  ::LocalFree(split);
  return texts;
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    names.push_back(vediz::platform::narrow(text.substr(0, text.find(L'=', 1))));
  }
  ::FreeEnvironmentStringsW(block);
  return names;
}

std::optional<std::string> variable(const std::string& name) {
  const std::wstring wide = vediz::platform::widen(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  return vediz::platform::narrow(value);
}

bool write_to_handle(const std::string& value) {
  const auto handle = reinterpret_cast<HANDLE>(std::strtoull(value.c_str(), nullptr, 10));
  DWORD written = 0;
  return ::WriteFile(handle, "x", 1, &written, nullptr) && written == 1;
}

std::string working_directory() {
  return vediz::platform::narrow(std::filesystem::current_path().wstring());
}

std::filesystem::path own_program() {
  std::wstring own(MAX_PATH, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return own;
}
#else
std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

std::optional<std::string> variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool write_to_handle(const std::string& value) {
  // NOLINTNEXTLINE(cert-err34-c): the test passes a descriptor it opened; -1 would be refused
  return ::write(std::atoi(value.c_str()), "x", 1) == 1;
}

std::string working_directory() {
  return std::filesystem::current_path().string();
}

std::filesystem::path own_program() {
  return std::filesystem::read_symlink("/proc/self/exe");
}
#endif

#ifdef _WIN32
// As a launcher that starts programs in a kill-on-close job leaves them: the job's end ends
// whatever is still in it.
int start_sleeper_in_job(const std::string& limits) {
  DWORD flags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (limits == "kill-breakaway") {
    flags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  } else if (limits == "kill-silent") {
    flags |= JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  } else if (limits != "kill") {
    return 64;
  }
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
  information.BasicLimitInformation.LimitFlags = flags;
  if (job == nullptr ||
      !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &information,
                                 sizeof information) ||
      !::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
    std::fprintf(stderr, "job: %lu", ::GetLastError());
    return 72;
  }
  vediz::platform::ProcessSpec spec;
  spec.program = own_program();
  spec.arguments = {"sleep", "60"};
  spec.input = vediz::platform::InputMode::empty;
  spec.output = vediz::platform::OutputMode::discard;
  spec.outlive_parent = true;
  auto child = vediz::platform::spawn_process(spec);
  if (!child) {
    std::fprintf(stderr, "%s", child.error().c_str());
    return 70;
  }
  std::printf("%lu %s", static_cast<unsigned long>(child->pid()),
              child->held_in_parent_job() ? "held" : "free");
  std::fflush(stdout);
  // The job closes as this process ends, as a launcher's does when the launcher goes. (Closing
  // it here, from inside, takes Wine 8's server down.)
  return 0;
}
#endif

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception fails the case that started the probe
int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes through unchanged: no line-end translation either way.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  const auto args = arguments(argc, argv);
  if (args.size() < 2) {
    return 64;
  }
  const std::string& mode = args[1];
  std::string out;
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      out += args[i];
      out.push_back('\0');
    }
  } else if (mode == "cwd") {
    out = working_directory();
  } else if (mode == "env" && args.size() == 3) {
    out = variable(args[2]).value_or("<unset>");
  } else if (mode == "env-names") {
    for (const auto& name : environment_names()) {
      out += name;
      out.push_back('\0');
    }
  } else if (mode == "exit" && args.size() == 3) {
    return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 10));
  } else if (mode == "stdin") {
    std::size_t count = 0;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
      ++count;
    }
    out = std::to_string(count) + " bytes";
  } else if (mode == "relay") {
    vediz::platform::ProcessSpec spec;
    spec.program = own_program();
    spec.arguments = {"args"};
    spec.arguments.insert(spec.arguments.end(), args.begin() + 2, args.end());
    std::fflush(stdout);
    auto child = vediz::platform::spawn_process(spec);
    if (!child) {
      std::fprintf(stderr, "%s", child.error().c_str());
      return 70;
    }
    auto status = child->wait();
    return status ? status->code : 71;
  } else if (mode == "flood" && args.size() == 3) {
    const std::string line(63, 'o');
    const std::string err_line(63, 'e');
    for (unsigned long i = std::strtoul(args[2].c_str(), nullptr, 10); i > 0; --i) {
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fprintf(stderr, "%s\n", err_line.c_str());
    }
    return 0;
  } else if (mode == "sleep" && args.size() == 3) {
    std::this_thread::sleep_for(std::chrono::seconds(std::strtoul(args[2].c_str(), nullptr, 10)));
    return 0;
#ifdef _WIN32
  } else if (mode == "in-job" && args.size() == 3) {
    return start_sleeper_in_job(args[2]);
#endif
  } else if (mode == "write-handle" && args.size() == 3) {
    out = write_to_handle(args[2]) ? "written" : "refused";
  } else {
    return 64;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
