/*
 * Runs the page script in Node.js and passes what it posts through a real PageBridge, so both
 * sides of the call protocol are checked together. Node runs twice: the first run yields the
 * posted messages, the bridge answers them, and the second run makes the same calls again and
 * evaluates the answers. No page state survives between the runs, so the answers fit only if the
 * script numbers its calls the same way each time. The calls carry broken surrogate pairs, which
 * must neither stop a message nor leave its promise pending.
 */
#include "native/page/page_interface_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/page/page_bridge.h"
#include "tests/support/temp_folder.h"

namespace vediz::page {
namespace {

using nlohmann::json;

#ifdef VEDIZ_NODE

// Runs the page-side script in Node.js with a stand-in message channel. The page makes the
// calls below; without a delivery file the harness prints each posted message as a JSON string
// literal, one a line; with one it runs the delivery script and prints how each call settled.
constexpr const char* harness = R"js(
const fs = require("fs");
globalThis.window = globalThis;
const posted = [];
window.postToTestChannel = (text) => posted.push(text);
(0, eval)(fs.readFileSync(process.argv[2], "utf8"));
const host = window.__VEDIZ_HOST__;
const outcomes = [];
const calls = [
  ["provider_default_node_name", { note: "a\ud800b", ["k\udc00"]: ["\udbff\udfff", "\udfff\ud800"] }],
  ["provider_\udbff", undefined],
  ["provider_process_snapshot", { ["__proto__"]: "kept" }],
];
calls.forEach(([command, args], index) => {
  host.invoke(command, args).then(
    (value) => { outcomes[index] = { ok: true, value }; },
    (error) => { outcomes[index] = { ok: false, error }; });
});
if (process.argv.length > 3) {
  (0, eval)(fs.readFileSync(process.argv[3], "utf8"));
  setTimeout(() => { for (const outcome of outcomes) console.log(JSON.stringify(outcome ?? null)); });
} else {
  for (const text of posted) console.log(JSON.stringify(text));
}
)js";

// The first path is the program Node runs; the others reach it as process.argv[2] and
// process.argv[3]. Node's exit status is dropped, so a harness that dies early shows up as too few
// lines, which callers catch by checking the count.
std::vector<json> node_output_lines(const std::vector<std::filesystem::path>& files) {
  std::string command = VEDIZ_NODE;
  for (const auto& file : files) {
    command += " '" + file.string() + "'";
  }
  // NOLINTNEXTLINE(cert-env33-c): the shell runs node on files this test wrote
  const std::unique_ptr<FILE, int (*)(FILE*)> node(popen(command.c_str(), "r"), pclose);
  // EXPECT does not leave the function, so the read loop has to test `node` again before using it.
  EXPECT_TRUE(node) << command;
  std::string output;
  char buffer[4096];
  for (std::size_t got = 0; node && (got = fread(buffer, 1, sizeof buffer, node.get())) > 0;) {
    output.append(buffer, got);
  }
  std::vector<json> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    // A line that is not JSON throws here, which GoogleTest reports as a failure of the running
    // test.
    lines.push_back(json::parse(line));
  }
  return lines;
}

TEST(PageInterfaceScript, EveryCallIsAnsweredEvenWithHalvesOfSurrogatePairs) {
  testing::TempFolder folder;
  const auto script = folder.path() / "interface.js";
  const auto page = folder.path() / "page.js";
  const auto delivery = folder.path() / "delivery.js";
  testing::write_file(script, page_interface_script("window.postToTestChannel"));
  testing::write_file(page, harness);

  const std::vector<json> posted = node_output_lines({page, script});
  ASSERT_EQ(posted.size(), 3u);
  // Decoded twice: the output line is a JSON string literal, and the string in it is the message's
  // own JSON.
  const json first = json::parse(posted[0].get<std::string>());
  EXPECT_EQ(first["args"]["note"], "a\ufffdb");
  EXPECT_EQ(first["args"]["k\ufffd"], json::array({"\U0010ffff", "\ufffd\ufffd"}));

  auto outbox = std::make_shared<PageOutbox>([] {});
  commands::AppHandle app([outbox](std::string_view channel, std::string payload) {
    outbox->post(PageOutbox::Emission{std::string(channel), std::move(payload)});
  });
  provider_process::ProviderProcessState state;
  PageBridge bridge(app, state, outbox);
  for (const json& text : posted) {
    bridge.receive_page_message(text.get<std::string>());
  }
  // Taken after all three messages went in, so this one script has to settle every call.
  testing::write_file(delivery, bridge.take_delivery_script());

  const std::vector<json> outcomes = node_output_lines({page, script, delivery});
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0]["ok"], true) << outcomes[0];
  EXPECT_TRUE(outcomes[0]["value"].is_string());
  // The replaced name matches no command, and the page gets a rejection that quotes it with
  // U+FFFD.
  EXPECT_EQ(outcomes[1], json({{"ok", false}, {"error", "unknown command `provider_\ufffd`"}}));
  EXPECT_EQ(outcomes[2]["value"]["status"], "idle") << outcomes[2];
}

#endif

}  // namespace
}  // namespace vediz::page
