#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"

namespace vediz::testing {

// The files of a server certificate for 127.0.0.1 and localhost and the CA that signed it.
struct TestTlsFiles {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// Makes a fresh CA, which no trust store knows, and a server certificate it signed.
TestTlsFiles make_untrusted_tls_files(const std::filesystem::path& folder);

// The platform simulator (tools/platform-sim) as a child process on loopback, stopped when this
// object goes. Its arguments pick the scenarios; see the tool's README.
class PlatformSim {
 public:
  explicit PlatformSim(const std::vector<std::string>& arguments = {});
  ~PlatformSim();
  PlatformSim(const PlatformSim&) = delete;
  PlatformSim& operator=(const PlatformSim&) = delete;

  // Adds "--tls-port 0" with the given certificate; https_url() then names the listener.
  static std::vector<std::string> with_tls(const TestTlsFiles& files,
                                           std::vector<std::string> arguments = {});

  const std::string& http_url() const { return http_url_; }
  // On Windows it names localhost rather than 127.0.0.1: the client there is built for host
  // names, and Wine's refuses every certificate for an IP address.
  const std::string& https_url() const { return https_url_; }

  // Every platform request the simulator received so far: method, path, headers, body.
  std::vector<nlohmann::json> recorded_requests() const;

 private:
  void stop();

  TempFolder folder_;
  long pid_ = -1;
  int output_ = -1;  // the simulator's standard output, where a pipe carries it
  std::string http_url_;
  std::string https_url_;
};

// The value of a recorded request's first header of that name, compared without case.
std::optional<std::string> header_value(const nlohmann::json& request, std::string_view name);

// A loopback port on which nothing listens.
int closed_loopback_port();

// A name for the simulator's listener that the test certificates do not hold, and the simulator
// arguments that make it listen there: 127.0.0.2 where the client checks certificates for IP
// addresses; on Windows, where it takes host names only, this machine's own name, and nothing
// when that name does not lead to 127.0.0.1.
struct AnotherLoopbackHost {
  std::vector<std::string> arguments;
  std::string host;
};
std::optional<AnotherLoopbackHost> another_loopback_host();

// `url` with its host replaced.
std::string with_host(const std::string& url, const std::string& host);

}  // namespace vediz::testing
