#pragma once

#include <filesystem>

#include "tests/support/host_session.h"

namespace vediz::testing {

// Compares the agent stand-in's transcript (AGENT_SIM_TRANSCRIPT) with the host's events: per
// stream, every line the agent wrote arrived once, in order, and nothing else did. A state line
// on standard output stands for its `runtimeState` event, any other line for its `log` event as
// the host caps it. With `held_back`, log lines were held back and replayed after the state
// events went out at once, so the state lines are checked as a sequence of their own. Waits a
// while for events still on their way.
void expect_every_line_delivered(const std::filesystem::path& transcript, const HostSession& host,
                                 bool held_back);

}  // namespace vediz::testing
