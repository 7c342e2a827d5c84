/*
 * Checks which server certificates the gateway's client accepts, by sending catalog and
 * version-check requests to a platform simulator that serves https on loopback. One case uses a
 * freshly made CA and must fail; the fixture's cases use a certificate whose CA the machine
 * trusts, and are skipped where that is not installed. A refusal is judged by the transport reason
 * left after the error's url prefix, and by the simulator having recorded no request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "native/gateway/desktop_version_check.h"
#include "native/gateway/model_catalog.h"
#include "tests/gateway/platform_sim.h"
#include "tests/gateway/transport_reasons.h"

namespace vediz::gateway {
namespace {

using testing::PlatformSim;
using testing::TestTlsFiles;

// Where scripts/install-test-ca leaves the server certificate of the CA it made the machine trust.
std::filesystem::path trusted_tls_folder() {
  const char* configured = std::getenv("VEDIZ_TRUSTED_TEST_TLS");
  return configured != nullptr ? configured : "/usr/local/share/vediz-test-tls";
}

TEST(Tls, ACertificateTheSystemStoreDoesNotTrustIsRefused) {
  // Declared before the simulator, so destroyed after it: the certificate and key stay on disk as
  // long as the process that was given their paths.
  testing::TempFolder folder;
  const TestTlsFiles files = testing::make_untrusted_tls_files(folder.path());
  PlatformSim sim(PlatformSim::with_tls(files));

  const Result<nlohmann::ordered_json> catalog =
      fetch_model_catalog(ModelCatalogRequest{sim.https_url()});
  ASSERT_FALSE(catalog.ok());
  // reason_for needs the exact request url. Another url yields a "<not about ...>" text, which
  // matches no reason, so this also pins the path that was requested.
  EXPECT_TRUE(is_untrusted_certificate(
      reason_for(catalog.error(), sim.https_url() + "/platform/v1/models")))
      << catalog.error();

  const Result<nlohmann::ordered_json> verdict = check_desktop_version({sim.https_url(), "0.6.2"});
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(is_untrusted_certificate(
      reason_for(verdict.error(), sim.https_url() + "/provider/v1/desktop/version/check")))
      << verdict.error();
  EXPECT_TRUE(sim.recorded_requests().empty());
}

class TrustedTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only server.pem is looked for; ca.pem and server.key are expected beside it. A skip in SetUp
    // keeps the test body from running with empty paths.
    if (!std::filesystem::exists(trusted_tls_folder() / "server.pem")) {
      GTEST_SKIP() << "the test CA is not installed in the system trust store; run "
                      "scripts/install-test-ca as root to run this test";
    }
    files_ = {trusted_tls_folder() / "ca.pem", trusted_tls_folder() / "server.pem",
              trusted_tls_folder() / "server.key"};
  }

  TestTlsFiles files_;
};

TEST_F(TrustedTls, ACertificateTheSystemStoreTrustsIsAccepted) {
  PlatformSim sim(PlatformSim::with_tls(files_));
  const Result<nlohmann::ordered_json> catalog =
      fetch_model_catalog(ModelCatalogRequest{sim.https_url()});
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(catalog->at("models").size(), 3u);
  const Result<nlohmann::ordered_json> verdict = check_desktop_version({sim.https_url(), "0.6.2"});
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  EXPECT_EQ(verdict->at("currentVersion"), "0.6.2");
}

TEST_F(TrustedTls, ATrustedCertificateForAnotherHostIsRefused) {
  const std::optional<testing::AnotherLoopbackHost> other = testing::another_loopback_host();
  if (!other) {
    GTEST_SKIP() << "no second name leads to this machine's loopback listener";
  }
  PlatformSim sim(PlatformSim::with_tls(files_, other->arguments));
  // The CA is trusted here, which leaves the host name as the ground for refusal. The port is
  // kept, so the request still reaches the simulator.
  const std::string base = testing::with_host(sim.https_url(), other->host);
  const Result<nlohmann::ordered_json> catalog = fetch_model_catalog(ModelCatalogRequest{base});
  ASSERT_FALSE(catalog.ok());
  EXPECT_TRUE(is_certificate_for_another_host(
      reason_for(catalog.error(), base + "/platform/v1/models"), other->host))
      << catalog.error();
  EXPECT_TRUE(sim.recorded_requests().empty());
}

}  // namespace
}  // namespace vediz::gateway
