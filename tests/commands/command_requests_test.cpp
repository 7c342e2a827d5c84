// Argument conversion by command name, as the page's calls and the fuzzer reach it.

#include "native/commands/command_requests.h"

#include <gtest/gtest.h>

#include "native/commands/dispatch.h"
#include "tests/support/event_recorder.h"

namespace vediz::commands {
namespace {

using nlohmann::json;

// The conversion knows exactly the names the dispatcher takes, so a command cannot be added to
// one table and forgotten in the other.
TEST(CommandRequests, KnowsExactlyTheNamesOfTheCommandTable) {
  // No folder is offered to the app. None is needed, since every call below is refused at its
  // arguments.
  testing::EventRecorder recorder{[] { return std::optional<std::filesystem::path>(); }};
  const auto state = std::make_shared<provider_process::ProviderProcessState>();
  for (const std::string name :
       {"provider_start", "provider_stop", "provider_process_snapshot",
        "provider_set_log_stream_visible", "provider_run_command", "provider_default_paths",
        "provider_default_node_name", "provider_model_catalog", "provider_check_desktop_version",
        "open_external_url", "provider_profile_keys_load", "provider_profile_keys_save",
        "provider_profile_load", "provider_profile_save", "Provider_start", "provider_start ", "",
        "plugin:event|listen"}) {
    // Arguments that no command accepts keep every command from running.
    const json arguments = json::array();
    // `taken` tells whether the name is known, not whether the command succeeded: a known name
    // given an array is still taken and answers with an error, which the empty callback drops.
    const bool taken = dispatch_command(recorder.app(), *state, {name, arguments, [](auto) {}});
    const auto converted = read_command_arguments(name, arguments);
    // The outer optional answers for the name, the result inside it for the arguments. Comparing
    // only the outer one with `taken` lets the known and the unknown names share one loop.
    EXPECT_EQ(converted.has_value(), taken) << name;
    if (converted) {
      EXPECT_EQ(converted->error(),
                "invalid arguments of command `" + name + "`: expected an object, got array");
    }
  }
}

TEST(CommandRequests, ConvertsEachRecordToItsCommandsRequest) {
  const auto start = read_command_arguments(
      "provider_start",
      {{"request",
        {{"args", {"start", "--x"}}, {"env", {{"A", "1"}}}, {"controlPath", "c"}, {"extra", 1}}}});
  // Both layers are checked before `**start` reaches the variant: first that the name was known,
  // then that the arguments converted. `std::get` then throws if the command was given another
  // command's request type.
  ASSERT_TRUE(start && *start);
  const auto& request = std::get<provider_process::ProviderStartRequest>(**start);
  EXPECT_EQ(request.args, (std::vector<std::string>{"start", "--x"}));
  EXPECT_EQ(request.env.at("A"), "1");
  // The key was left out of the request above, which gives an empty optional and no error; the
  // unknown key `extra` is passed over.
  EXPECT_FALSE(request.cwd);
  EXPECT_EQ(request.control_path, "c");

  const auto catalog = read_command_arguments("provider_model_catalog", {{"request", nullptr}});
  ASSERT_TRUE(catalog && *catalog);
  // The variant holds the optional itself, so a null `request` is a valid conversion to an empty
  // optional, not a missing alternative.
  EXPECT_FALSE(std::get<std::optional<gateway::ModelCatalogRequest>>(**catalog));

  const auto visible =
      read_command_arguments("provider_set_log_stream_visible", {{"visible", false}});
  ASSERT_TRUE(visible && *visible);
  EXPECT_FALSE(std::get<LogStreamVisibility>(**visible).visible);

  const auto snapshot = read_command_arguments("provider_process_snapshot", nullptr);
  ASSERT_TRUE(snapshot && *snapshot);
  // A command without arguments takes null as well and converts to `std::monostate`, while the
  // test above has an array refused for the same command.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(**snapshot));
}

}  // namespace
}  // namespace vediz::commands
