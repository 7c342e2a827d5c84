/*
 * Asks an agent left from an earlier run to exit and waits for it. stop_leftover_agent writes a
 * stop request to the control file, then polls the process until it is gone or the wait runs out;
 * it does not end the process by force.
 */
#include "native/provider_process/leftover_agent.h"

#include <string>
#include <thread>

#include "native/platform/paths.h"
#include "native/platform/running_programs.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/stop.h"

namespace vediz::provider_process {
namespace {

// Compares the file name only, not the folder. A process whose program cannot be determined counts
// as not running the agent.
bool runs_our_agent(std::uint32_t pid) {
  const auto program = platform::program_of_process(pid);
  return program &&
         program->filename() ==
             platform::path_from_text(platform::program_file_name(std::string(agent_program_stem)));
}

}  // namespace

Result<LeftoverAgent> stop_leftover_agent(std::uint32_t pid,
                                          const std::filesystem::path& control_file,
                                          std::chrono::milliseconds wait) {
  if (!runs_our_agent(pid)) {
    return LeftoverAgent::none;
  }
  if (auto written = write_stop_request(control_file, std::string(leftover_stop_reason));
      !written) {
    return written.failure();
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Tested before the deadline, so an agent already gone counts as stopped even with a wait of
  // zero.
  while (runs_our_agent(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failure{"上次运行留下的代理程序（进程 " + std::to_string(pid) + "）没有按 " +
                     platform::path_text(control_file) + " 中的停止命令退出"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  return LeftoverAgent::stopped;
}

}  // namespace vediz::provider_process
