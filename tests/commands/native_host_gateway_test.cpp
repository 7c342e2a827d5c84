// The two platform requests through the headless host, against the platform simulator.

#include <gtest/gtest.h>

#include "tests/gateway/platform_sim.h"
#include "tests/support/host_session.h"

namespace vediz::testing {
namespace {

using nlohmann::json;

// The address goes in as given, so a caller can pass a placeholder and fill it in later, or a
// blank that must be refused.
json version_check(const std::string& base_url) {
  return {{"request", {{"providerBaseUrl", base_url}, {"desktopVersion", "0.6.2"}}}};
}

TEST(NativeHostGateway, ConcurrentVersionChecksEachGetTheirOwnReplyBesideOtherCommands) {
  // The simulator holds its answers back, so both checks are still open when the snapshot is asked
  // for.
  PlatformSim platform({"--version-check", "slow", "--delay", "1"});
  HostSession host;
  // `send` returns the id of the call without waiting for its answer, unlike `call` below. Two
  // checks can thus be under way at once.
  const int first = host.send("provider_check_desktop_version", version_check(platform.http_url()));
  const int second = host.send(
      "provider_check_desktop_version",
      {{"request", {{"providerBaseUrl", platform.http_url()}, {"desktopVersion", " 9.9.9 "}}}});
  const auto snapshot = host.call("provider_process_snapshot");
  EXPECT_EQ(snapshot["value"]["status"], "idle");
  // The snapshot was sent last and is already answered. Had the host served its calls one after
  // the other, a check's reply would be among these lines.
  for (const auto& line : host.lines()) {
    EXPECT_TRUE(line["id"] != first && line["id"] != second)
        << "the checks are still waiting on the platform while other commands are served";
  }
  // Replies are fetched by id, so the two checks may finish in either order.
  const auto first_reply = host.reply(first);
  const auto second_reply = host.reply(second);
  ASSERT_TRUE(first_reply["ok"]) << first_reply.dump();
  ASSERT_TRUE(second_reply["ok"]) << second_reply.dump();
  EXPECT_EQ(first_reply["value"]["currentVersion"], "0.6.2");
  // The versions differ so that swapped replies would be noticed. The spaces around 9.9.9 come
  // back too: the version is echoed as it was given.
  EXPECT_EQ(second_reply["value"]["currentVersion"], " 9.9.9 ");
  EXPECT_EQ(host.close_and_wait(), 0);
}

TEST(NativeHostGateway, ReportsThePlatformsFailuresWithTheirTexts) {
  struct Case {
    std::vector<std::string> scenario;
    std::string command;
    json arguments;  // "{base}" in a base URL stands for the simulator's address
    std::string error;
  };
  // A status is reported with its standard phrase, and 599, which has none, with a placeholder. A
  // missing member and a duplicate one both count as a body that cannot be decoded, while an empty
  // catalog has a text of its own.
  const std::vector<Case> cases = {
      {{"--version-check", "status-426"},
       "provider_check_desktop_version",
       version_check("{base}"),
       "desktop version check failed with status 426 Upgrade Required"},
      {{"--version-check", "missing-member"},
       "provider_check_desktop_version",
       version_check("{base}"),
       "error decoding response body"},
      {{"--catalog", "status-404"},
       "provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", "{base}"}}}},
       "model catalog request failed with status 404 Not Found"},
      {{"--catalog", "status-599"},
       "provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", "{base}"}}}},
       "model catalog request failed with status 599 <unknown status code>"},
      {{"--catalog", "empty"},
       "provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", "{base}"}}}},
       "model catalog is empty"},
      {{"--catalog", "duplicate-data"},
       "provider_model_catalog",
       {{"request", {{"gatewayBaseUrl", "{base}"}}}},
       "error decoding response body"},
      {{}, "provider_check_desktop_version", version_check("  "), "relative URL without a base"},
  };
  for (const auto& c : cases) {
    // Every row gets a new simulator and a new host, so no row sees the state of another.
    PlatformSim platform(c.scenario);
    HostSession host;
    auto text = c.arguments.dump();
    // The placeholder is replaced in the dumped text, which reaches it at any depth. The address
    // needs no JSON escaping, and 6 is the length of "{base}". The search restarts from the front
    // each time and ends because the address does not contain the placeholder.
    for (std::size_t at; (at = text.find("{base}")) != std::string::npos;) {
      text.replace(at, 6, platform.http_url());
    }
    const auto reply = host.call(c.command, json::parse(text));
    EXPECT_EQ(reply["error"], c.error) << c.command << " " << reply.dump();
    EXPECT_EQ(host.close_and_wait(), 0);
  }
}

TEST(NativeHostGateway, CatalogRequestsTheFixedPathOnTheBasesHost) {
  PlatformSim platform;
  HostSession host;
  const auto reply = host.call(
      "provider_model_catalog",
      {{"request", {{"gatewayBaseUrl", " " + platform.http_url() + "/some/path?q=1#frag "}}}});
  // The base carries spaces, a path, a query and a fragment. The request succeeds all the same, so
  // the spaces are cut off before the address is used.
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  EXPECT_FALSE(reply["value"]["models"].empty());
  const auto requests = platform.recorded_requests();
  // One call makes one request; the count is asserted first because the next line reads element 0.
  ASSERT_EQ(requests.size(), 1u);
  // The path of the base is replaced, not extended: `/some/path` does not appear.
  EXPECT_EQ(requests[0]["path"], "/platform/v1/models");
  EXPECT_EQ(host.close_and_wait(), 0);
}

}  // namespace
}  // namespace vediz::testing
