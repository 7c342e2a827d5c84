/*
 * Turns the command line into ServerOptions, or into a Failure with the text to show the user, and
 * finds or reads the files those options lead to. parse_server_options takes the one-word commands
 * first, then the flags with their values, and checks combinations once all flags are in.
 * managed_profile_file and load_metrics_token work on its result afterwards. is_loopback_host
 * serves both the TLS rule here and the request guard's Host check, so a change to it moves both.
 */
#include "native/server/server_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/owner_only_file.h"
#include "native/platform/paths.h"
#include "native/provider_process/profile_record.h"

namespace vediz::server {

namespace {

Result<ListenAddress> parse_listen_address(std::string_view flag, std::string_view text) {
  const auto bad =
      Failure{std::string(flag) + " wants HOST:PORT (an IPv6 address in brackets), not `" +
              std::string(text) + "`"};
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    // Looking for "]:" as one piece makes the port compulsory: "[::1]:7480" gives "::1" and
    // "7480", while "[::1]" alone is refused.
    const auto close = text.find("]:");
    if (close == std::string_view::npos) {
      return bad;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // More than one colon means an IPv6 address without brackets, where "::1:7480" would not tell
    // the host from the port.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return bad;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Parsed into a wider type than the port's, so that 70000 is read whole and refused by the range
  // check instead of being cut to 16 bits. The end check refuses "80x", where parsing stops early.
  // Port 0 is accepted, which leaves the choice of a port to the system.
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || error != std::errc{} || end != port.data() + port.size() ||
      value > 65535) {
    return bad;
  }
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace

std::optional<std::filesystem::path> managed_profile_file(const ServerOptions& options) {
  // The file given by flag is returned without a look at whether it exists, so a mistyped path
  // does not fall through to a profile from the service's folders.
  if (options.profile_file) {
    return options.profile_file;
  }
  const std::string name(provider_process::profile_file_name);
  // systemd separates the folders of several ConfigurationDirectory= entries with ':'.
  if (const auto folders = platform::environment_variable("CONFIGURATION_DIRECTORY")) {
    std::string_view rest = *folders;
    while (!rest.empty()) {
      // Takes one folder off the front each turn: "/a::/b" yields "/a", an empty entry, then "/b".
      const auto colon = rest.find(':');
      const auto folder = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // An empty entry would leave just the file name, which would be looked up in the working
      // directory.
      if (folder.empty()) {
        continue;
      }
      const auto file = platform::path_from_text(folder) / name;
      if (platform::path_exists(file)) {
        return file;
      }
    }
  }
  if (const auto credentials = platform::environment_variable("CREDENTIALS_DIRECTORY")) {
    const auto file = platform::path_from_text(*credentials) / name;
    if (platform::path_exists(file)) {
      return file;
    }
  }
  return std::nullopt;
}

Result<std::string> load_metrics_token(const std::filesystem::path& file) {
  const std::string name = "--metrics-token-file " + platform::path_text(file);
  auto content = platform::read_owner_only_file(file);
  if (!content) {
    return Failure{name + ": " + content.error()};
  }
  // The read has three outcomes: a failure, handled above, a missing file, which is an empty
  // optional, and the content.
  if (!content->has_value()) {
    return Failure{name + ": the file does not exist"};
  }
  std::string token = std::move(**content);
  constexpr std::string_view white_space = " \t\r\n";
  const auto first = token.find_first_not_of(white_space);
  if (first == std::string::npos) {
    return Failure{name + ": the file is empty"};
  }
  // Trims both ends: " abc\n" has its first kept character at 1 and its last at 3, so 3 characters
  // stay. The check above makes sure there is one, so the second search cannot come back
  // empty-handed. White space inside the token is kept.
  token = token.substr(first, token.find_last_not_of(white_space) - first + 1);
  return token;
}

bool is_loopback_host(std::string_view host) {
  // The match is exact, in lower case; the request guard lowers the name before it asks.
  if (host == "localhost") {
    return true;
  }
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(host), error);
  return !error && address.is_loopback();
}

std::string usage_text() {
  return "usage: quillon-server [--listen HOST:PORT] [--tls-certificate FILE --tls-key FILE]\n"
         "                      [--allow-host NAME]... [--profile FILE]\n"
         "                      [--metrics-address HOST:PORT [--metrics-token-file FILE]]\n"
         "       quillon-server url\n"
         "       quillon-server healthcheck [--ready]\n"
         "       quillon-server --help\n";
}

std::string help_text() {
  return usage_text() +
         "\n"
         "Serves the desktop app's page and commands to browsers, for a machine without a "
         "display.\n"
         "\n"
         "  --listen HOST:PORT       the address to listen on (default 127.0.0.1:7480; an IPv6\n"
         "                           address in brackets); any but a loopback one needs TLS\n"
         "  --tls-certificate FILE   the server's certificate chain (PEM): serve HTTPS\n"
         "  --tls-key FILE           the certificate's private key (PEM)\n"
         "  --allow-host NAME        a DNS name browsers reach the server by (once for each)\n"
         "  --profile FILE           the managed profile: the provider settings this server lends\n"
         "                           with (JSON, as the page stores them, no keys); else\n"
         "                           provider-profile.json in $CONFIGURATION_DIRECTORY or\n"
         "                           $CREDENTIALS_DIRECTORY when there is one\n"
         "  --metrics-address HOST:PORT\n"
         "                           serve Prometheus metrics at http://HOST:PORT/metrics (plain\n"
         "                           HTTP, any address: the metrics hold no secret); off by "
         "default\n"
         "  --metrics-token-file FILE\n"
         "                           a bearer token scrapes must bring (read at start; the file\n"
         "                           must be readable by its owner only)\n"
         "  url                      print the running server's sign-in address and leave\n"
         "  healthcheck [--ready]    ask the running server how it is: exit 0 and a line when\n"
         "                           it answers and the agent is where it should be, else exit 1\n"
         "                           and the reason; --ready also wants a ready agent while\n"
         "                           lending\n"
         "  -h, --help               print this help and leave\n";
}

Result<ServerOptions> parse_server_options(std::span<const std::string> arguments) {
  ServerOptions options;
  // "url" and "healthcheck" are commands only as the first argument; further on they are a flag's
  // value or an unknown argument.
  if (!arguments.empty() && arguments.front() == "url") {
    if (arguments.size() > 1) {
      return Failure{"`url` takes no arguments"};
    }
    options.print_sign_in_address = true;
    return options;
  }
  if (!arguments.empty() && arguments.front() == "healthcheck") {
    const auto rest = arguments.subspan(1);
    if (rest.size() > 1 || (rest.size() == 1 && rest.front() != "--ready")) {
      return Failure{"`healthcheck` takes only --ready"};
    }
    options.health_check = true;
    options.health_check_ready = rest.size() == 1;
    return options;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Returns before the combination checks below, so help is shown even when the flags before it
    // would not go together. Right after a flag that wants a value, "--help" is taken as that
    // value.
    if (flag == "--help" || flag == "-h") {
      options.print_help = true;
      return options;
    }
    // A new flag needs its name here and a branch of its own below: the last branch takes whatever
    // is left as --allow-host, so a flag added to this list alone would end up among the allowed
    // hosts.
    if (flag != "--listen" && flag != "--tls-certificate" && flag != "--tls-key" &&
        flag != "--allow-host" && flag != "--profile" && flag != "--metrics-address" &&
        flag != "--metrics-token-file") {
      return Failure{"unknown argument `" + flag + "`"};
    }
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
      return Failure{flag + " needs a value"};
    }
    // Steps over the value, so the loop's own increment lands on the next flag. A repeated flag
    // overwrites its earlier value, except --allow-host, which adds to the list.
    const std::string& value = arguments[++i];
    if (flag == "--listen") {
      auto address = parse_listen_address(flag, value);
      if (!address) {
        return address.failure();
      }
      options.listen = std::move(*address);
    } else if (flag == "--metrics-address") {
      auto address = parse_listen_address(flag, value);
      if (!address) {
        return address.failure();
      }
      options.metrics = std::move(*address);
    } else if (flag == "--metrics-token-file") {
      options.metrics_token_file = platform::path_from_text(value);
    } else if (flag == "--tls-certificate") {
      options.tls_certificate = std::filesystem::path(value);
    } else if (flag == "--tls-key") {
      options.tls_key = std::filesystem::path(value);
    } else if (flag == "--profile") {
      options.profile_file = platform::path_from_text(value);
    } else {
      options.allowed_hosts.push_back(value);
    }
  }
  if (options.metrics_token_file && !options.metrics) {
    return Failure{"--metrics-token-file needs --metrics-address"};
  }
  if (options.tls_certificate.has_value() != options.tls_key.has_value()) {
    return Failure{"give both --tls-certificate and --tls-key"};
  }
  if (!options.tls() && !is_loopback_host(options.listen.host)) {
    return Failure{"refusing to listen on " + options.listen.host +
                   " without TLS: give --tls-certificate and --tls-key, or keep the loopback "
                   "address and reach the server through an SSH tunnel"};
  }
  return options;
}

}  // namespace vediz::server
