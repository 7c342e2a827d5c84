// Agent runs that only Windows shows: the job object the application runs in.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "tests/provider_process/supervision_fixture.h"

namespace vediz::provider_process {
namespace {

bool is_held_in_job_line(const json& event) {
  return event["type"] == "log" && event["stream"] == "system" &&
         event["line"] == std::string(agent_held_in_job_text);
}

// A job that lets no child leave keeps the agent in it, so whoever owns the job may end the
// agent with the application: the log says so, once, right after the start. This test's process
// stays in that job for the rest of its life; the job ends nothing when it closes.
TEST_F(Supervision, AnAgentHeldInTheApplicationsJobIsLogged) {
  start_until_ready();
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(1);
  for (const auto& event : recorder.events()) {
    EXPECT_FALSE(is_held_in_job_line(event)) << "logged outside any job";
  }

  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(::AssignProcessToJobObject(job, ::GetCurrentProcess())) << ::GetLastError();
  const auto first_run = recorder.events().size();
  start_until_ready();
  const auto all = recorder.events();
  const std::vector<json> events(all.begin() + static_cast<std::ptrdiff_t>(first_run), all.end());
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events[0]["type"], "started");
  EXPECT_TRUE(is_held_in_job_line(events[1])) << events[1];
  EXPECT_EQ(std::count_if(events.begin(), events.end(), is_held_in_job_line), 1);
  ASSERT_TRUE(provider_stop(recorder.app(), *state, {"control.json", "gui_stop"}));
  wait_for_exits(2);
  ::CloseHandle(job);
}

}  // namespace
}  // namespace vediz::provider_process
