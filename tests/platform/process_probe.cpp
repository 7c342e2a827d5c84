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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  return ::write(std::atoi(value.c_str()), "x", 1) == 1;
}

std::string working_directory() {
  return std::filesystem::current_path().string();
}
#endif

}  // namespace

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
  } else if (mode == "flood" && args.size() == 3) {
    const std::string line(63, 'o');
    const std::string err_line(63, 'e');
    for (unsigned long i = std::strtoul(args[2].c_str(), nullptr, 10); i > 0; --i) {
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fprintf(stderr, "%s\n", err_line.c_str());
    }
    return 0;
  } else if (mode == "write-handle" && args.size() == 3) {
    out = write_to_handle(args[2]) ? "written" : "refused";
  } else {
    return 64;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
