// Figures for the agent output path: how many lines per second go from the agent's pipe to the
// page's event JSON, and what the sanitiser costs next to a bare substring scan.
//
//   pipeline_bench [--figures FILE] [Google Benchmark's options]
//
// --figures writes them for scripts/bench's results table, each beside its goal.

#include <benchmark/benchmark.h>
#include <string.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/platform/paths.h"
#include "native/platform/process.h"
#include "native/provider_process/line_reader.h"
#include "native/provider_process/log_sanitizer.h"
#include "native/provider_process/output_capture.h"

namespace {

namespace pp = vediz::provider_process;

constexpr std::size_t line_count = 100000;

// 100-byte agent log lines, line feed included.
std::string agent_output() {
  std::string output;
  for (std::size_t index = 0; index < line_count; ++index) {
    std::string line =
        "2026-12-15T10:00:00Z INFO relay.frame forwarded seq=" + std::to_string(index);
    line.resize(99, '.');
    output += line;
    output += '\n';
  }
  return output;
}

std::vector<std::string> agent_lines() {
  std::vector<std::string> lines;
  const auto output = agent_output();
  pp::LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
  splitter.feed(output);
  splitter.finish();
  return lines;
}

struct CountingApp {
  std::atomic<std::size_t> bytes{0};
  std::shared_ptr<vediz::commands::AppHandle> app = std::make_shared<vediz::commands::AppHandle>(
      [this](std::string_view, const std::string& payload) { bytes += payload.size(); });
};

// Split, repair, state-line check, sanitise, gate and serialise, fed in pipe-sized chunks.
void BM_OutputPipelineInProcess(benchmark::State& state) {
  const auto output = agent_output();
  CountingApp sink;
  auto process_state = std::make_shared<pp::ProviderProcessState>();
  for (auto _ : state) {
    pp::LineSplitter splitter([&](std::string line) {
      pp::handle_agent_line(*sink.app, *process_state, pp::stdout_stream, 1, std::move(line));
    });
    for (std::size_t offset = 0; offset < output.size(); offset += pp::output_read_buffer_size) {
      splitter.feed(std::string_view(output).substr(offset, pp::output_read_buffer_size));
    }
    splitter.finish();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line_count));
  benchmark::DoNotOptimize(sink.bytes.load());
}
BENCHMARK(BM_OutputPipelineInProcess)->Unit(benchmark::kMillisecond);

// The same path behind a real pipe, with the stand-in agent flooding its output.
void BM_OutputPipelineFromAgentPipe(benchmark::State& state) {
  const auto agent = vediz::platform::current_executable_path()->parent_path() /
                     vediz::platform::program_file_name("ferrule");
  CountingApp sink;
  auto process_state = std::make_shared<pp::ProviderProcessState>();
  for (auto _ : state) {
    vediz::platform::ProcessSpec spec;
    spec.program = agent;
    spec.arguments = {"start",
                      "--api-key",
                      "vdz-bench",
                      "--model",
                      "m",
                      "--api-format",
                      "unsloth",
                      "--supervisor-control-path",
                      "/nonexistent/bench-control.json"};
    spec.environment_overrides = {{"AGENT_SIM_SCENARIO", "flood"},
                                  {"AGENT_SIM_LINES", std::to_string(line_count)},
                                  {"AGENT_SIM_STEP_MS", "0"},
                                  {"AGENT_SIM_LIFETIME_MS", "1"}};
    spec.output = vediz::platform::OutputMode::pipe;
    spec.input = vediz::platform::InputMode::empty;
    auto child = vediz::platform::spawn_process(spec);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    auto err = child->take_stderr();
    pp::read_agent_output(pp::stdout_stream, child->take_stdout(), child->pid(), *sink.app,
                          *process_state);
    (void)child->wait();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line_count));
}
BENCHMARK(BM_OutputPipelineFromAgentPipe)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_SanitizerWithoutImages(benchmark::State& state) {
  auto lines = agent_lines();
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    bytes += line.size();
  }
  for (auto _ : state) {
    for (auto& line : lines) {
      line = pp::sanitize_log_line(std::move(line));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SanitizerWithoutImages);

// The C library's own substring scan, the floor the sanitiser is measured against. The Windows C
// runtime has no memmem; its nearest is the standard library's find.
const void* find_bytes(std::string_view text, std::string_view marker) {
#ifdef _WIN32
  const auto found = text.find(marker);
  return found == std::string_view::npos ? nullptr : text.data() + found;
#else
  return memmem(text.data(), text.size(), marker.data(), marker.size());
#endif
}

void BM_MemmemScan(benchmark::State& state) {
  const auto lines = agent_lines();
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    bytes += line.size();
  }
  constexpr std::string_view marker = "data:image/";
  for (auto _ : state) {
    for (const auto& line : lines) {
      benchmark::DoNotOptimize(find_bytes(line, marker));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemmemScan);

// Goals the output path was built to: at least a million lines a second in process, and the
// sanitiser at no less than half the speed of a bare scan of the same bytes.
constexpr double in_process_lines_goal = 1'000'000;
constexpr double sanitizer_ratio_goal = 0.5;

// Prints the sanitiser's speed as a share of memmem's after the table, and keeps each
// benchmark's rate for the figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      for (const char* counter : {"items_per_second", "bytes_per_second"}) {
        const auto rate = run.counters.find(counter);
        if (rate != run.counters.end()) {
          rates_[run.run_name.function_name] = rate->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (const auto ratio = sanitizer_ratio()) {
      std::cout << "sanitiser / memmem throughput ratio: " << *ratio << '\n';
    }
  }

  std::optional<double> rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? std::nullopt : std::optional(found->second);
  }

  std::optional<double> sanitizer_ratio() const {
    const auto sanitizer = rate("BM_SanitizerWithoutImages");
    const auto scan = rate("BM_MemmemScan");
    if (!sanitizer || !scan || *scan <= 0) {
      return std::nullopt;
    }
    return *sanitizer / *scan;
  }

 private:
  std::map<std::string, double> rates_;
};

// One figure as scripts/bench reads it; a figure that was not measured has no value and is not
// judged.
nlohmann::ordered_json figure(const char* name, std::optional<double> value, const char* unit,
                              const char* goal = nullptr, std::optional<bool> met = std::nullopt) {
  return {{"figure", name},
          {"value", value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json()},
          {"unit", unit},
          {"goal", goal ? nlohmann::ordered_json(goal) : nlohmann::ordered_json()},
          {"met", value && met ? nlohmann::ordered_json(*met) : nlohmann::ordered_json()}};
}

bool write_figures(const std::string& path, const RatioReporter& reporter) {
  const auto in_process = reporter.rate("BM_OutputPipelineInProcess");
  const auto ratio = reporter.sanitizer_ratio();
  const auto sanitizer = reporter.rate("BM_SanitizerWithoutImages");
  const auto scan = reporter.rate("BM_MemmemScan");
  const auto gigabytes = [](std::optional<double> bytes) {
    return bytes ? std::optional(*bytes / 1e9) : std::nullopt;
  };
  const nlohmann::ordered_json figures = {
      figure("output path in process", in_process, "lines/s", "≥ 1,000,000 lines/s",
             in_process && *in_process >= in_process_lines_goal),
      figure("output path from the agent's pipe", reporter.rate("BM_OutputPipelineFromAgentPipe"),
             "lines/s"),
      figure("sanitiser, lines without images", gigabytes(sanitizer), "GB/s"),
      figure("memmem scan of the same bytes", gigabytes(scan), "GB/s"),
      figure("sanitiser / memmem throughput", ratio, "", "≥ 0.5",
             ratio && *ratio >= sanitizer_ratio_goal),
  };
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << figures.dump(1) << '\n';
  output.close();
  return static_cast<bool>(output);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception fails the benchmark, which says so
int main(int argc, char** argv) {
  // Our own option comes out before Google Benchmark reads the rest.
  std::string figures_path;
  int kept = 1;
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--figures") == 0 && index + 1 < argc) {
      figures_path = argv[++index];
    } else {
      argv[kept++] = argv[index];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!figures_path.empty() && !write_figures(figures_path, reporter)) {
    std::cerr << "pipeline_bench: cannot write the figures to " << figures_path << '\n';
    return 1;
  }
  return 0;
}
