// The server's status as the health check judges it and Prometheus reads it, and the options
// and token file of the metrics listener.

#include "native/server/server_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "native/server/metrics_access.h"
#include "native/server/metrics_text.h"
#include "native/server/server_options.h"
#include "tests/support/temp_folder.h"

namespace vediz::server {
namespace {

using lending::LendingPhase;
using lending::ReasonCode;
using namespace std::chrono_literals;

// The common starting point: lending is wanted and under way, and only the agent's state and its
// age vary. The fields not set here keep their defaults, so a test changes just what its case is
// about.
ServerStatus lending_status(AgentState agent, std::chrono::seconds for_seconds = 0s) {
  ServerStatus status;
  status.version = "1.2.3";
  status.target = "linux-x86_64";
  status.lending.wanted = true;
  status.lending.phase = LendingPhase::lending;
  status.agent = agent;
  status.agent_state_for = for_seconds;
  return status;
}

struct HealthCase {
  const char* name;
  ServerStatus status;
  bool alive;
  // Readiness is the stricter of the two: no row below is ready without being alive, but an agent
  // on its way up or waiting for a restart is alive and not ready.
  bool ready;
  const char* line_holds;  // in the alive probe's line
};

TEST(HealthVerdict, PassesWhenTheAgentIsWhereItShouldBe) {
  // The long stop shows that time does not count against the agent when nothing wants it to run.
  auto not_wanted = lending_status(AgentState::stopped, 600s);
  not_wanted.lending.wanted = false;
  not_wanted.lending.phase = LendingPhase::not_lending;
  // Lending is still wanted here, but a rule holds it back, so a stopped agent is where it should
  // be. Both reasons must appear in the probe's line, in this order and joined by a comma.
  auto paused = lending_status(AgentState::stopped, 600s);
  paused.lending.phase = LendingPhase::paused;
  paused.lending.paused_by = {ReasonCode::idle_input, ReasonCode::gpu};
  // A planned restart excuses even a stop of 600 s from the alive probe, though not from the ready
  // one.
  auto restarting = lending_status(AgentState::stopped, 600s);
  restarting.lending.restart_pending = true;
  // Copied from a status that passes both probes, so the flag alone turns the verdict: restarts
  // that were given up outrank "lending off". The refused version below works the same way.
  auto given_up = not_wanted;
  given_up.lending.restarts_given_up = true;
  auto refused = not_wanted;
  refused.lending.version_refused = true;
  // The same flag on top of a pause, which would otherwise pass, shows that a pause does not cover
  // it up either.
  auto paused_given_up = paused;
  paused_given_up.lending.restarts_given_up = true;

  // The settling limit is exclusive: one second short of agent_settling_time is still alive, and
  // exactly that long is not. It applies to an agent that is stopped while wanted and has no
  // restart pending. A starting agent is still alive after 300 s, just not ready.
  const std::vector<HealthCase> cases = {
      {"lending off", not_wanted, true, true, "lending off"},
      {"paused by rules, no agent", paused, true, true, "idle_input, gpu"},
      {"running", lending_status(AgentState::running), true, true, "agent running"},
      {"starting", lending_status(AgentState::starting, 300s), true, false, "starting"},
      {"restart pending", restarting, true, false, "restart pending"},
      {"just stopped, settling", lending_status(AgentState::stopped, agent_settling_time - 1s),
       true, false, "stopped"},
      {"stopped past settling", lending_status(AgentState::stopped, agent_settling_time), false,
       false, "wanted but the agent has been stopped"},
      {"stopping past settling", lending_status(AgentState::stopping, 120s), false, false,
       "stopping for 120 s"},
      {"restarts given up", given_up, false, false, "restarts have stopped"},
      {"given up while paused", paused_given_up, false, false, "restarts have stopped"},
      {"version refused", refused, false, false, "refused this version"},
  };
  for (const auto& c : cases) {
    const auto alive = judge_health(c.status, Probe::alive);
    EXPECT_EQ(alive.healthy, c.alive) << c.name << ": " << alive.line;
    EXPECT_NE(alive.line.find(c.line_holds), std::string::npos) << c.name << ": " << alive.line;
    // Only the verdict is compared for the ready probe; the text in line_holds belongs to the
    // alive one.
    EXPECT_EQ(judge_health(c.status, Probe::ready).healthy, c.ready) << c.name;
  }
}

TEST(StatusJson, ReadsBackWhatItWrote) {
  auto status = lending_status(AgentState::running, 42s);
  status.managed_profile = true;
  status.lending.phase = LendingPhase::paused;
  // Two reasons in a fixed order, so the comparison below also catches a list that comes back
  // shortened or rearranged.
  status.lending.paused_by = {ReasonCode::schedule_outside, ReasonCode::battery};
  status.lending.restarts_given_up = true;
  status.lending.crash_restarts = 4;
  // The five numbers all differ, so reading 17 back as the dropped lines cannot be the result of a
  // neighbouring field landing in its place.
  status.activity = {3, 10, 9, 1000, 17};
  status.tabs = 2;
  const auto text = status_json(status);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  const auto read = parse_status_json(text);
  // Fatal, because the checks that follow dereference the result.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->lending.paused_by, status.lending.paused_by);
  EXPECT_EQ(read->lending.phase, LendingPhase::paused);
  EXPECT_TRUE(read->lending.restarts_given_up);
  EXPECT_EQ(read->agent, AgentState::running);
  EXPECT_EQ(read->agent_state_for, 42s);
  EXPECT_EQ(read->activity.dropped_lines, 17U);
  EXPECT_EQ(read->tabs, 2U);

  // The last text is well-formed and has some of the fields, so an incomplete status must be
  // refused and not filled up with defaults.
  for (const char* bad :
       {"", "[]", "{}", "not json", R"({"version":"1","target":"t","managedProfile":false})"}) {
    EXPECT_FALSE(parse_status_json(bad)) << bad;
  }
  auto unknown_state = text;
  // The 9 is the length of "running" with its two quotes. The result is still valid JSON, so the
  // refusal has to come from the unknown state name.
  unknown_state.replace(unknown_state.find("\"running\""), 9, "\"flying\"");
  EXPECT_FALSE(parse_status_json(unknown_state));
}

TEST(AgentStateOf, FollowsTheRecordAndWhatTheAgentSays) {
  struct Case {
    const char* status;
    // No value means that the agent has not reported anything, which is a different case from a
    // report with some status text.
    std::optional<const char*> runtime;
    AgentState state;
  };
  // The record decides first, and the agent's own report counts only while the record says
  // "running". That is why "stopping" with a "ready" report is still stopping, and why "running"
  // without a report is only starting. A degraded agent counts as running, and a crashed one as
  // stopped, just like an empty record.
  const Case cases[] = {
      {"", std::nullopt, AgentState::stopped},
      {"stopped", std::nullopt, AgentState::stopped},
      {"crashed", std::nullopt, AgentState::stopped},
      {"running", std::nullopt, AgentState::starting},
      {"running", "connecting", AgentState::starting},
      {"running", "ready", AgentState::running},
      {"running", "degraded", AgentState::running},
      {"running", "stopping", AgentState::stopping},
      {"stopping", "ready", AgentState::stopping},
  };
  for (const auto& c : cases) {
    provider_process::SupervisorRecord record;
    record.status = c.status;
    // Without a case value the record keeps no snapshot at all, as opposed to one with an empty
    // status.
    if (c.runtime) {
      record.runtime = provider_process::ProviderRuntimeSnapshot{*c.runtime, true, {}, {}, {}};
    }
    EXPECT_EQ(agent_state_of(record), c.state) << c.status << " / " << c.runtime.value_or("-");
  }
}

TEST(MetricsText, AFixedStatusReadsExactly) {
  auto status = lending_status(AgentState::running, 7s);
  // These two strings hold the three characters that Prometheus label values must escape: the
  // quote, the backslash and the line feed. The real line feed in the target has to come out as a
  // backslash and an n, or it would cut the sample line in two.
  status.version = "1.0 \"beta\"";
  status.target = "linux\\x86\n64";
  status.lending.phase = LendingPhase::paused;
  status.lending.paused_by = {ReasonCode::gpu};
  status.lending.crash_restarts = 2;
  // The second GPU has no temperature, so it gets no temperature sample at all, not a zero, while
  // its power is still listed. Power is held in percent and written as a ratio: 95.0 becomes 0.95
  // and 40.0 becomes 0.4.
  status.lending.gpus = {{"nvml:0000:01:00.0", "RTX \"A\"", 81.5, 95.0, false},
                         {"amdgpu:card1", "Radeon", std::nullopt, 40.0, false}};
  status.activity = {5, 11, 10, 1234, 6};
  status.tabs = 1;
  // Phases, rules and agent states are written out in full, with 1 for those that apply and 0 for
  // the rest, so a series does not vanish when the state changes. HELP and TYPE precede the
  // samples of their metric. Where a HELP text spans two literals here, it is still one line of
  // output, and the text ends with a line feed, as the format requires.
  const std::string expected =
      "# HELP vediz_build_info The server's version and build target; always 1.\n"
      "# TYPE vediz_build_info gauge\n"
      "vediz_build_info{version=\"1.0 \\\"beta\\\"\",target=\"linux\\\\x86\\n64\"} 1\n"
      "# HELP vediz_managed_profile 1 when the server lends with a managed profile from a file.\n"
      "# TYPE vediz_managed_profile gauge\n"
      "vediz_managed_profile 0\n"
      "# HELP vediz_lending_wanted 1 while lending is on, paused by a rule or not.\n"
      "# TYPE vediz_lending_wanted gauge\n"
      "vediz_lending_wanted 1\n"
      "# HELP vediz_lending_phase 1 for the lending phase the server is in.\n"
      "# TYPE vediz_lending_phase gauge\n"
      "vediz_lending_phase{phase=\"not_lending\"} 0\n"
      "vediz_lending_phase{phase=\"lending\"} 0\n"
      "vediz_lending_phase{phase=\"paused\"} 1\n"
      "# HELP vediz_lending_paused 1 for each rule that holds lending back now.\n"
      "# TYPE vediz_lending_paused gauge\n"
      "vediz_lending_paused{rule=\"rules_file\"} 0\n"
      "vediz_lending_paused{rule=\"pause_now\"} 0\n"
      "vediz_lending_paused{rule=\"schedule_empty\"} 0\n"
      "vediz_lending_paused{rule=\"schedule_outside\"} 0\n"
      "vediz_lending_paused{rule=\"idle_input\"} 0\n"
      "vediz_lending_paused{rule=\"programs\"} 0\n"
      "vediz_lending_paused{rule=\"full_screen\"} 0\n"
      "vediz_lending_paused{rule=\"battery\"} 0\n"
      "vediz_lending_paused{rule=\"gpu\"} 1\n"
      "# HELP vediz_lending_restart_pending 1 while an agent that ended on its own waits to be "
      "started again.\n"
      "# TYPE vediz_lending_restart_pending gauge\n"
      "vediz_lending_restart_pending 0\n"
      "# HELP vediz_lending_restarts_given_up 1 once the agent ended on its own too often and is "
      "no longer restarted.\n"
      "# TYPE vediz_lending_restarts_given_up gauge\n"
      "vediz_lending_restarts_given_up 0\n"
      "# HELP vediz_agent_version_refused 1 once the platform refused this version of the agent.\n"
      "# TYPE vediz_agent_version_refused gauge\n"
      "vediz_agent_version_refused 0\n"
      "# HELP vediz_agent_state 1 for the state the agent is in.\n"
      "# TYPE vediz_agent_state gauge\n"
      "vediz_agent_state{state=\"stopped\"} 0\n"
      "vediz_agent_state{state=\"starting\"} 0\n"
      "vediz_agent_state{state=\"running\"} 1\n"
      "vediz_agent_state{state=\"stopping\"} 0\n"
      "# HELP vediz_agent_state_seconds How long the agent has been in its state.\n"
      "# TYPE vediz_agent_state_seconds gauge\n"
      "vediz_agent_state_seconds 7\n"
      "# HELP vediz_agent_starts_total Agents started since the server started.\n"
      "# TYPE vediz_agent_starts_total counter\n"
      "vediz_agent_starts_total 5\n"
      "# HELP vediz_agent_crash_restarts_total Restarts planned after the agent ended on its own.\n"
      "# TYPE vediz_agent_crash_restarts_total counter\n"
      "vediz_agent_crash_restarts_total 2\n"
      "# HELP vediz_tasks_taken_total Tasks the agent reported taking.\n"
      "# TYPE vediz_tasks_taken_total counter\n"
      "vediz_tasks_taken_total 11\n"
      "# HELP vediz_tasks_settled_total Tasks the agent reported settling.\n"
      "# TYPE vediz_tasks_settled_total counter\n"
      "vediz_tasks_settled_total 10\n"
      "# HELP vediz_agent_log_lines_total Log lines the agent wrote.\n"
      "# TYPE vediz_agent_log_lines_total counter\n"
      "vediz_agent_log_lines_total 1234\n"
      "# HELP vediz_log_lines_dropped_total Log lines dropped while no page looked and too many "
      "were held.\n"
      "# TYPE vediz_log_lines_dropped_total counter\n"
      "vediz_log_lines_dropped_total 6\n"
      "# HELP vediz_connected_tabs Browser tabs connected to the server's bridge.\n"
      "# TYPE vediz_connected_tabs gauge\n"
      "vediz_connected_tabs 1\n"
      "# HELP vediz_gpu_temperature_celsius A GPU's temperature, as the lending rules last read "
      "it.\n"
      "# TYPE vediz_gpu_temperature_celsius gauge\n"
      "vediz_gpu_temperature_celsius{gpu=\"nvml:0000:01:00.0\",name=\"RTX \\\"A\\\"\"} 81.5\n"
      "# HELP vediz_gpu_power_ratio A GPU's power draw as a share of its enforced limit, as the "
      "lending rules last read it.\n"
      "# TYPE vediz_gpu_power_ratio gauge\n"
      "vediz_gpu_power_ratio{gpu=\"nvml:0000:01:00.0\",name=\"RTX \\\"A\\\"\"} 0.95\n"
      "vediz_gpu_power_ratio{gpu=\"amdgpu:card1\",name=\"Radeon\"} 0.4\n";
  // One comparison of the whole text, so adding, renaming or reordering a metric means changing
  // the expected text as well.
  EXPECT_EQ(metrics_text(status), expected);
}

TEST(MetricsAccess, ServesTheMetricsPathOnlyAndChecksTheToken) {
  const std::optional<std::string> token = "s3cret-token";
  struct Case {
    const char* name;
    // The values stand in this order: method, target, Authorization header, and whether the
    // request asks for an upgrade.
    MetricsRequest request;
    // The token the server is set up with; without one the metrics are served to requests that
    // carry no Authorization header.
    std::optional<std::string> token;
    MetricsReply reply;
  };
  // The scheme name may be in any case, but the token must match exactly: a capital at its end, a
  // missing tail or one extra character is refused. The target must be "/metrics" to the letter,
  // so even a query makes it not found, and a valid token opens no other path. An upgrade is not
  // found on the right path too, and a post with a valid token is not allowed.
  const std::vector<Case> cases = {
      {"no token set",
       {"GET", "/metrics", std::nullopt, false},
       std::nullopt,
       MetricsReply::metrics},
      {"head", {"HEAD", "/metrics", "Bearer s3cret-token", false}, token, MetricsReply::metrics},
      {"scheme in any case",
       {"GET", "/metrics", "bearer s3cret-token", false},
       token,
       MetricsReply::metrics},
      {"token missing",
       {"GET", "/metrics", std::nullopt, false},
       token,
       MetricsReply::unauthorized},
      {"token wrong",
       {"GET", "/metrics", "Bearer s3cret-tokeN", false},
       token,
       MetricsReply::unauthorized},
      {"token prefix",
       {"GET", "/metrics", "Bearer s3cret", false},
       token,
       MetricsReply::unauthorized},
      {"token longer",
       {"GET", "/metrics", "Bearer s3cret-token2", false},
       token,
       MetricsReply::unauthorized},
      {"basic scheme",
       {"GET", "/metrics", "Basic s3cret-token", false},
       token,
       MetricsReply::unauthorized},
      {"the page", {"GET", "/", "Bearer s3cret-token", false}, token, MetricsReply::not_found},
      {"the sign-in",
       {"GET", "/?token=abc", std::nullopt, false},
       std::nullopt,
       MetricsReply::not_found},
      {"the bridge", {"GET", "/bridge", std::nullopt, true}, std::nullopt, MetricsReply::not_found},
      {"an upgrade on the metrics",
       {"GET", "/metrics", std::nullopt, true},
       std::nullopt,
       MetricsReply::not_found},
      {"a query",
       {"GET", "/metrics?x=1", std::nullopt, false},
       std::nullopt,
       MetricsReply::not_found},
      {"post",
       {"POST", "/metrics", "Bearer s3cret-token", false},
       token,
       MetricsReply::not_allowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metrics_reply(c.request, c.token), c.reply) << c.name;
  }
}

TEST(MetricsOptions, ParsesTheAddressAndTheTokenFile) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;  // nullptr: accepted
  };
  // The refused addresses fail in three ways: "9480" has no host part, 99999 exceeds the largest
  // port, 65535, and ":9480" has an empty host. A token file without an address is an error, as
  // there would be no metrics listener to use it.
  const std::vector<Case> cases = {
      {{"--metrics-address", "0.0.0.0:9480"}, nullptr},
      {{"--metrics-address", "[::]:9480", "--metrics-token-file", "/t"}, nullptr},
      {{"--metrics-address", "9480"}, "--metrics-address wants HOST:PORT"},
      {{"--metrics-address", "host:99999"}, "--metrics-address wants HOST:PORT"},
      {{"--metrics-address", ":9480"}, "--metrics-address wants HOST:PORT"},
      {{"--metrics-address"}, "--metrics-address needs a value"},
      {{"--metrics-token-file", "/t"}, "--metrics-token-file needs --metrics-address"},
      {{"healthcheck", "--ready"}, nullptr},
      {{"healthcheck", "--verbose"}, "`healthcheck` takes only --ready"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_server_options(c.arguments);
    if (!c.error) {
      EXPECT_TRUE(parsed) << c.arguments.front() << ": " << parsed.error();
    } else {
      // Fatal, because the error text read next exists only when parsing failed.
      ASSERT_FALSE(parsed) << c.arguments.front();
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
  const auto metrics = parse_server_options(std::vector<std::string>{
      "--metrics-address", "0.0.0.0:9480", "--metrics-token-file", "/run/token"});
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->metrics->host, "0.0.0.0") << "off loopback without TLS: no secret in it";
  EXPECT_EQ(metrics->metrics->port, 9480);
  // Setting the metrics address leaves the page's own listener at its loopback default; the two
  // are independent.
  EXPECT_EQ(metrics->listen.host, "127.0.0.1");
  const auto check = parse_server_options(std::vector<std::string>{"healthcheck"});
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->health_check);
  // Readiness has to be asked for with --ready; the plain command leaves it off.
  EXPECT_FALSE(check->health_check_ready);
}

TEST(MetricsToken, IsReadFromAnOwnerOnlyFileThatHoldsOne) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    mode_t mode;
    std::optional<std::string> token;
    // Stays null in rows that expect a token, where it is not read.
    const char* error;
  };
  // White space is trimmed at both ends before the check for emptiness, so "  tok-2 \r\n" gives
  // "tok-2" and a file of blanks counts as empty. A read bit for the group (0640) or for others
  // (0604) is refused although the content is fine. The owner needs no write permission, as 0400
  // shows.
  const std::vector<Case> cases = {
      {"owner only", "tok-1\n", 0600, "tok-1", nullptr},
      {"read only", "  tok-2 \r\n", 0400, "tok-2", nullptr},
      {"missing", std::nullopt, 0600, std::nullopt, "does not exist"},
      {"empty", "", 0600, std::nullopt, "is empty"},
      {"white space only", " \n\t", 0600, std::nullopt, "is empty"},
      {"group may read", "tok", 0640, std::nullopt, "permissions"},
      {"anyone may read", "tok", 0604, std::nullopt, "permissions"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A new name for every row, so the "missing" row looks for token-2, which nothing has written,
    // and cannot find the file of an earlier row.
    const auto file = folder.path() / ("token-" + std::to_string(index++));
    if (c.content) {
      testing::write_file(file, *c.content);
      // The mode is set after writing because a 0400 file could not normally be opened for
      // writing, and because chmod, unlike file creation, is not narrowed by the umask.
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    const auto token = load_metrics_token(file);
    if (c.token) {
      ASSERT_TRUE(token) << c.name << ": " << token.error();
      EXPECT_EQ(*token, *c.token) << c.name;
    } else {
      ASSERT_FALSE(token) << c.name;
      EXPECT_NE(token.error().find(c.error), std::string::npos) << c.name << ": " << token.error();
      EXPECT_NE(token.error().find(file.string()), std::string::npos) << "names the file";
    }
  }
}

}  // namespace
}  // namespace vediz::server
