// A program that claims the single-instance rule for a folder, as the app does at start-up.
//   single_instance_probe <folder> <later starts to wait for> [arguments to hand over...]
// A later start prints "handed-over" (or "running-as-administrator" when the running instance
// is out of its reach) and ends with 0. The running instance prints "instance",
// then one JSON line per later start it receives, and ends with 0 once it has the number asked
// for (3 if they do not come within a minute).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "native/platform/paths.h"
#include "native/shell/single_instance.h"

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include "native/platform/utf16_text.h"
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    texts.push_back(vediz::platform::narrow(split[i]));
  }
  ::LocalFree(split);
  return texts;
#else
  return {argv, argv + argc};
#endif
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception fails the case that started the probe
int main(int argc, char** argv) {
  namespace shell = vediz::shell;
  using vediz::platform::path_from_text;
  using vediz::platform::path_text;

  const auto all = arguments(argc, argv);
  if (all.size() < 3) {
    std::cerr << "usage: single_instance_probe <folder> <later starts> [arguments...]\n";
    return 2;
  }
  const std::size_t expected = std::stoul(all[2]);
  shell::LaterStart this_start{{all.begin() + 3, all.end()},
                               path_text(std::filesystem::current_path())};
  auto claimed = shell::SingleInstance::claim(path_from_text(all[1]), this_start);
  if (!claimed) {
    std::cerr << claimed.error() << '\n';
    return 101;
  }
  if (std::holds_alternative<shell::SingleInstance::HandedOver>(*claimed)) {
    std::cout << "handed-over" << std::endl;
    return 0;
  }
  if (std::holds_alternative<shell::SingleInstance::RunningAsAdministrator>(*claimed)) {
    std::cout << "running-as-administrator" << std::endl;
    return 0;
  }
  std::cout << "instance" << std::endl;

  std::mutex lock;
  std::condition_variable arrived;
  std::size_t received = 0;
  auto& instance = std::get<std::unique_ptr<shell::SingleInstance>>(*claimed);
  instance->serve([&](shell::LaterStart start) {
    const nlohmann::json line{{"arguments", start.arguments}, {"cwd", start.working_directory}};
    std::lock_guard held(lock);
    std::cout << line.dump() << std::endl;
    ++received;
    arrived.notify_all();
  });
  std::unique_lock held(lock);
  if (!arrived.wait_for(held, std::chrono::minutes(1), [&] { return received >= expected; })) {
    return 3;
  }
  std::fflush(nullptr);
  // Ending here, as the app does, without taking the instance down first.
  std::_Exit(0);
}
