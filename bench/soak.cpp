// Soak: cycles agents through the real headless host (normal start and stop, crash, short flood,
// ignore-stop ended by its lifetime, lingering child) and prints the host's descriptors,
// threads, children and resident memory before and after, and the cycle rate. Figures only;
// soak_leak_tests holds the same run, shorter, to account.
//
//   soak [--cycles N] [--host PATH] [--figures FILE]
//
// --figures writes them for scripts/bench's results table, each beside its goal.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tests/soak/soak_run.h"

namespace {

int usage() {
  // NOLINTNEXTLINE(cert-err33-c): standard error is the last place to report to
  std::fputs("usage: soak [--cycles N] [--host PATH] [--figures FILE]\n", stderr);
  return 2;
}

nlohmann::ordered_json figure(const std::string& name, const nlohmann::ordered_json& value,
                              const char* unit, const nlohmann::ordered_json& goal = nullptr,
                              const nlohmann::ordered_json& met = nullptr) {
  return {{"figure", name}, {"value", value}, {"unit", unit}, {"goal", goal}, {"met", met}};
}

// The host must give back every descriptor, thread and child a cycle took; its memory is a
// figure beside its start, with no goal.
nlohmann::ordered_json soak_figures(const vediz::soak::SoakResult& result) {
  auto figures = nlohmann::ordered_json::array();
  figures.push_back(
      figure("cycle rate", result.seconds > 0 ? result.cycles / result.seconds : 0.0, "cycles/s"));
  for (std::size_t index = 0; index < vediz::soak::cycle_kinds.size(); ++index) {
    const int count = result.cycles_of_kind[index];
    figures.push_back(
        figure(std::string(vediz::soak::name_of(vediz::soak::cycle_kinds[index])) + " cycle",
               count > 0 ? 1000 * result.seconds_of_kind[index] / count : 0.0, "ms each"));
  }
  const auto back_to_start = [&](const char* name, long before, long after) {
    figures.push_back(figure(std::string(name) + ", change over the run", after - before, "",
                             "0 (back to its start)", after == before));
  };
  back_to_start("host's open descriptors", result.before.descriptors, result.after.descriptors);
  back_to_start("host's threads", result.before.threads, result.after.threads);
  back_to_start("host's zombie children", result.before.zombie_children,
                result.after.zombie_children);
  figures.push_back(figure("host's live children after the run", result.after.live_children, ""));
  figures.push_back(figure("host's resident memory before",
                           static_cast<double>(result.before.resident_kib) / 1024, "MiB"));
  figures.push_back(figure("host's resident memory after",
                           static_cast<double>(result.after.resident_kib) / 1024, "MiB"));
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  vediz::soak::SoakOptions options;
  std::string figures_path;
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
    } else if (flag == "--figures") {
      figures_path = value;
    } else {
      return usage();
    }
  }
  try {
    const auto result = vediz::soak::run_soak(options);
    // NOLINTNEXTLINE(cert-err33-c): for the reader; --figures is the checked record
    std::fputs(("soak: " + vediz::soak::format_soak_result(result)).c_str(), stdout);
    if (!figures_path.empty()) {
      std::ofstream output(figures_path, std::ios::binary | std::ios::trunc);
      output << soak_figures(result).dump(1) << '\n';
      output.close();
      if (!output) {
        // NOLINTNEXTLINE(cert-err33-c): see usage()
        std::fprintf(stderr, "soak: cannot write the figures to %s\n", figures_path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "soak failed: %s\n", error.what());  // NOLINT(cert-err33-c): see usage()
    return 1;
  }
  return 0;
}
