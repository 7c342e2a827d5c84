// Soak: cycles agents through the real headless host (normal start and stop, crash, short flood,
// ignore-stop ended by its lifetime, lingering child) and prints the host's descriptors,
// threads, children and resident memory before and after, and the cycle rate. Figures only;
// soak_leak_tests holds the same run, shorter, to account.
//
//   soak [--cycles N] [--host PATH]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tests/soak/soak_run.h"

namespace {

int usage() {
  std::fputs("usage: soak [--cycles N] [--host PATH]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vediz::soak::SoakOptions options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view flag = argv[index];
    if (index + 1 >= argc) {
      return usage();
    }
    const std::string value = argv[++index];
    if (flag == "--cycles") {
      char* end = nullptr;
      const long cycles = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || cycles < 1 || cycles > 10'000'000) {
        return usage();
      }
      options.cycles = static_cast<int>(cycles);
    } else if (flag == "--host") {
      options.host_program = value;
    } else {
      return usage();
    }
  }
  try {
    const auto result = vediz::soak::run_soak(options);
    std::fputs(("soak: " + vediz::soak::format_soak_result(result)).c_str(), stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
