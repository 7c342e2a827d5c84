#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "native/gateway/desktop_version_check.h"
#include "native/gateway/http_transfer.h"
#include "native/gateway/model_catalog.h"
#include "tests/gateway/platform_sim.h"
#include "tests/gateway/transport_reasons.h"

namespace vediz::gateway {
namespace {

using testing::header_value;
using testing::PlatformSim;

std::vector<std::string> model_codes(const nlohmann::ordered_json& catalog) {
  std::vector<std::string> codes;
  for (const auto& entry : catalog.at("models")) {
    codes.push_back(entry.at("modelCode").get<std::string>());
  }
  return codes;
}

Result<nlohmann::ordered_json> fetch_catalog_from(const std::string& base_url) {
  return fetch_model_catalog(ModelCatalogRequest{base_url});
}

Result<nlohmann::ordered_json> check_version_at(const std::string& base_url,
                                                const std::string& version = "0.6.2") {
  return check_desktop_version({base_url, version});
}

TEST(ModelCatalogOverHttp, SendsABareGetAndCleansTheAnswer) {
  PlatformSim sim({"--catalog", "normal"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(model_codes(*catalog),
            (std::vector<std::string>{"qwen3.8:27b", "qwen3.5:9b", "gemma4:26b"}));
  EXPECT_EQ(catalog->at("models").at(2).dump(),
            R"({"modelCode":"gemma4:26b","huggingfaceModelIds":["google/gemma-4-26B-A4B-it"],)"
            R"("runtimeModelMappings":{"omlx":"mlx-community/gemma-4-26b-a4b-it-8bit"},)"
            R"("runtimeModelOptions":{}})");

  const std::vector<nlohmann::json> requests = sim.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("method"), "GET");
  EXPECT_EQ(requests[0].at("path"), "/platform/v1/models");
  EXPECT_EQ(header_value(requests[0], "accept"), "application/json");
  EXPECT_EQ(header_value(requests[0], "content-type"), std::nullopt);
  EXPECT_EQ(header_value(requests[0], "user-agent"), std::nullopt);
  EXPECT_EQ(requests[0].at("body"), "");
}

TEST(ModelCatalogOverHttp, RequestsTheFixedPathWhateverTheBaseCarries) {
  PlatformSim sim({"--catalog", "bare-array"});
  const Result<nlohmann::ordered_json> catalog =
      fetch_catalog_from("  " + sim.http_url() + "/gateway/api/?token=abc#models ");
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const std::vector<nlohmann::json> requests = sim.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("path"), "/platform/v1/models");
}

TEST(ModelCatalogOverHttp, SendsTheBasesUserInformationAsBasicCredentials) {
  PlatformSim sim({"--catalog", "normal"});
  const Result<nlohmann::ordered_json> catalog =
      fetch_catalog_from(testing::with_host(sim.http_url(), "us%65r:p%40ss@127.0.0.1"));
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  const std::vector<nlohmann::json> requests = sim.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header_value(requests[0], "authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
}

TEST(ModelCatalogOverHttp, FollowsRedirects) {
  PlatformSim sim({"--catalog", "redirect"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(model_codes(*catalog).size(), 3u);
  EXPECT_EQ(sim.recorded_requests().size(), 2u);
}

TEST(ModelCatalogOverHttp, CleansAMessyCatalog) {
  PlatformSim sim({"--catalog", "messy"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(
      catalog->dump(),
      R"({"models":[{"modelCode":"qwen3.6:35b","huggingfaceModelIds":["Qwen/Qwen3.6-35B-A3B"],)"
      R"("runtimeModelMappings":{"lmstudio":"qwen/qwen3.6-35b","vllm":"Qwen/Qwen3.6-35B-A3B"},)"
      R"("runtimeModelOptions":{"lmstudio":[["A","a"]]}},)"
      R"({"modelCode":"QWEN3.6:35B","huggingfaceModelIds":[],"runtimeModelMappings":{},)"
      R"("runtimeModelOptions":{}}]})");
}

TEST(ModelCatalogOverHttp, FailsWithTheTextThePageShows) {
  const struct {
    const char* scenario;
    const char* error;
  } cases[] = {
      {"empty", "model catalog is empty"},
      {"empty-array", "model catalog is empty"},
      {"no-data", "error decoding response body"},
      {"duplicate-data", "error decoding response body"},
      {"bad-pair", "error decoding response body"},
      {"trailing-garbage", "error decoding response body"},
      {"not-json", "error decoding response body"},
      {"status-404", "model catalog request failed with status 404 Not Found"},
      {"status-500", "model catalog request failed with status 500 Internal Server Error"},
      {"status-599", "model catalog request failed with status 599 <unknown status code>"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.scenario);
    PlatformSim sim({"--catalog", test_case.scenario});
    const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
    ASSERT_FALSE(catalog.ok()) << catalog->dump();
    EXPECT_EQ(catalog.error(), test_case.error);
  }
}

TEST(DesktopVersionCheckOverHttp, PostsTheVersionAsGivenAndReturnsTheVerdict) {
  PlatformSim sim({"--version-check", "current"});
  const Result<nlohmann::ordered_json> verdict =
      check_version_at(sim.http_url() + "/v1?x#y", " 0.6.2 ");
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  EXPECT_EQ(verdict->dump(),
            R"({"component":"desktop","currentVersion":" 0.6.2 ","minimumVersion":"0.6.0",)"
            R"("minProviderVersion":"0.6.0","upgradeRequired":false,"forceUpgrade":false,)"
            R"("downloadUrl":"https://docs.vediz.example/desktop/downloads"})");

  const std::vector<nlohmann::json> requests = sim.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("method"), "POST");
  EXPECT_EQ(requests[0].at("path"), "/provider/v1/desktop/version/check");
  EXPECT_EQ(header_value(requests[0], "accept"), "application/json");
  EXPECT_EQ(header_value(requests[0], "content-type"), "application/json");
  EXPECT_EQ(header_value(requests[0], "expect"), std::nullopt);
  EXPECT_EQ(requests[0].at("body"), R"({"desktop_version":" 0.6.2 "})");
}

TEST(DesktopVersionCheckOverHttp, PassesAnUpgradeVerdictOn) {
  PlatformSim sim({"--version-check", "force-upgrade"});
  const Result<nlohmann::ordered_json> verdict = check_version_at(sim.http_url());
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  EXPECT_EQ(verdict->at("upgradeRequired"), true);
  EXPECT_EQ(verdict->at("forceUpgrade"), true);
  EXPECT_EQ(verdict->at("minimumVersion"), "0.7.0");
}

TEST(DesktopVersionCheckOverHttp, KeepsThePostThroughATemporaryRedirect) {
  PlatformSim sim({"--version-check", "redirect"});
  const Result<nlohmann::ordered_json> verdict = check_version_at(sim.http_url(), "0.6.2");
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  const std::vector<nlohmann::json> requests = sim.recorded_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].at("method"), "POST");
  EXPECT_EQ(requests[1].at("body"), R"({"desktop_version":"0.6.2"})");
}

TEST(DesktopVersionCheckOverHttp, FailsWithTheTextThePageShows) {
  const struct {
    const char* scenario;
    const char* error;
  } cases[] = {
      {"missing-member", "error decoding response body"},
      {"camel-case", "error decoding response body"},
      {"duplicate-member", "error decoding response body"},
      {"trailing-garbage", "error decoding response body"},
      {"not-json", "error decoding response body"},
      {"status-426", "desktop version check failed with status 426 Upgrade Required"},
      {"status-404", "desktop version check failed with status 404 Not Found"},
      {"status-599", "desktop version check failed with status 599 <unknown status code>"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.scenario);
    PlatformSim sim({"--version-check", test_case.scenario});
    const Result<nlohmann::ordered_json> verdict = check_version_at(sim.http_url());
    ASSERT_FALSE(verdict.ok()) << verdict->dump();
    EXPECT_EQ(verdict.error(), test_case.error);
  }
}

TEST(DesktopVersionCheckOverHttp, ABlankBaseFailsBeforeAnyRequest) {
  const Result<nlohmann::ordered_json> verdict = check_version_at("   ");
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error(), "relative URL without a base");
}

TEST(DesktopVersionCheckOverHttp, ConcurrentChecksEachGetTheirOwnVerdict) {
  PlatformSim sim({"--version-check", "slow", "--delay", "0.5"});
  std::vector<std::future<Result<nlohmann::ordered_json>>> checks;
  for (const char* version : {"0.6.0", "0.6.1", "0.6.2", "0.6.3"}) {
    checks.push_back(std::async(
        std::launch::async, [&sim, version] { return check_version_at(sim.http_url(), version); }));
  }
  for (const char* version : {"0.6.0", "0.6.1", "0.6.2", "0.6.3"}) {
    const Result<nlohmann::ordered_json> verdict = checks.front().get();
    checks.erase(checks.begin());
    ASSERT_TRUE(verdict.ok()) << verdict.error();
    EXPECT_EQ(verdict->at("currentVersion"), version);
  }
}

TEST(TransportFailures, NameTheUrlAndTheClientsReason) {
  const int port = testing::closed_loopback_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const Result<nlohmann::ordered_json> catalog =
      fetch_catalog_from("http://user:secret@" + address + "/ignored");
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(is_refused_connection(
      reason_for(catalog.error(), "http://user@" + address + "/platform/v1/models"), "127.0.0.1",
      port))
      << catalog.error();
  EXPECT_EQ(catalog.error().find("secret"), std::string::npos) << catalog.error();
}

TEST(TransportFailures, OnlyHttpAndHttpsAreSpoken) {
  const Result<nlohmann::ordered_json> verdict = check_version_at("file:///etc");
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(is_unsupported_scheme(
      reason_for(verdict.error(), "file:///provider/v1/desktop/version/check"), "file"))
      << verdict.error();
}

TEST(TransportFailures, RedirectsWithoutEndStopAtTheClientsLimit) {
  PlatformSim sim({"--catalog", "redirect-loop"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(
      is_redirect_limit(reason_for(catalog.error(), sim.http_url() + "/platform/v1/models")))
      << catalog.error();
  EXPECT_EQ(sim.recorded_requests().size(), 11u);
}

// Once the headers of the final answer are in, its status decides; a success whose body does
// not arrive whole is a body that cannot be decoded.
TEST(AnswerOutcomes, TheFinalStatusDecidesWhateverTheBodyDoes) {
  const struct {
    const char* scenario;
    const char* catalog_error;
    const char* version_error;
  } cases[] = {
      {"truncated", "error decoding response body", "error decoding response body"},
      {"truncated-error", "model catalog request failed with status 503 Service Unavailable",
       "desktop version check failed with status 503 Service Unavailable"},
      {"broken-error", "model catalog request failed with status 503 Service Unavailable",
       "desktop version check failed with status 503 Service Unavailable"},
      {"stall-error", "model catalog request failed with status 503 Service Unavailable",
       "desktop version check failed with status 503 Service Unavailable"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.scenario);
    PlatformSim sim({"--catalog", test_case.scenario, "--version-check", test_case.scenario});
    const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
    const Result<nlohmann::ordered_json> verdict = check_version_at(sim.http_url());
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.error(), test_case.catalog_error);
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(verdict.error(), test_case.version_error);
  }
}

TEST(AnswerOutcomes, ASuccessBodyThatNeverEndsIsCutAtTheLimit) {
  PlatformSim sim({"--catalog", "endless", "--version-check", "endless"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_FALSE(catalog.ok());
  EXPECT_EQ(catalog.error(), "error decoding response body");
  const Result<nlohmann::ordered_json> verdict = check_version_at(sim.http_url());
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(verdict.error(), "error decoding response body");
}

TEST(TransferLimits, AnAnswerThatNeverComesEndsInTheClientsTimeout) {
  PlatformSim sim({"--catalog", "hang"});
  const std::string url = sim.http_url() + "/platform/v1/models";
  const Result<HttpResponse> response = perform_transfer(
      {HttpRequest::Method::get, url, {"accept: application/json"}, ""},
      TransferLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)});
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(is_timeout(reason_for(response.error(), url))) << response.error();
  EXPECT_EQ(sim.recorded_requests().size(), 1u);
}

TEST(TransferLimits, ASlowAnswerWithinTheLimitsArrives) {
  PlatformSim sim({"--catalog", "slow", "--delay", "1"});
  const Result<nlohmann::ordered_json> catalog = fetch_catalog_from(sim.http_url());
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(model_codes(*catalog).size(), 3u);
}

}  // namespace
}  // namespace vediz::gateway
