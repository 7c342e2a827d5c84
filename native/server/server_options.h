#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"

namespace vediz::server {

inline constexpr std::uint16_t default_port = 7480;

struct ListenAddress {
  std::string host;  // a name or an address literal, IPv6 without brackets
  std::uint16_t port = default_port;
};

struct ServerOptions {
  ListenAddress listen{"127.0.0.1", default_port};
  std::optional<std::filesystem::path> tls_certificate;
  std::optional<std::filesystem::path> tls_key;
  // Names besides the loopback ones and the listening address that browsers may reach us by.
  std::vector<std::string> allowed_hosts;
  // `--profile FILE`: the managed profile, in place of one found in the service's folders.
  std::optional<std::filesystem::path> profile_file;
  // `--metrics-address HOST:PORT`: the metrics listener, off without it.
  std::optional<ListenAddress> metrics;
  // `--metrics-token-file FILE`: the bearer token a scrape must bring, read at start.
  std::optional<std::filesystem::path> metrics_token_file;
  // `quillon-server url`: print the running server's sign-in address and leave.
  bool print_sign_in_address = false;
  // `quillon-server healthcheck [--ready]`: ask the running server how it is and leave.
  bool health_check = false;
  bool health_check_ready = false;
  // `--help` or `-h`: print the help and leave.
  bool print_help = false;

  bool tls() const { return tls_certificate.has_value(); }
};

// The command line after the program name. Refuses a non-loopback address without TLS: the
// session cookie and every key the page sends would cross the network in the clear.
Result<ServerOptions> parse_server_options(std::span<const std::string> arguments);

// The managed profile file: the one given with --profile, else `provider-profile.json` in the
// first folder of systemd's $CONFIGURATION_DIRECTORY that holds one, else in
// $CREDENTIALS_DIRECTORY; nothing when there is none.
std::optional<std::filesystem::path> managed_profile_file(const ServerOptions& options);

// The metrics token from its file: refused when the file is missing, empty (white space aside),
// or readable by anyone but its owner. The text names the file.
Result<std::string> load_metrics_token(const std::filesystem::path& file);

// "localhost", any 127.0.0.0/8 address and ::1.
bool is_loopback_host(std::string_view host);

// The synopsis, shown under an argument error.
std::string usage_text();
// The synopsis and a line for each option, for `--help`.
std::string help_text();

}  // namespace vediz::server
