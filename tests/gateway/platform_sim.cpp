/*
 * Holds the simulator helpers that are the same on every platform: building its TLS arguments,
 * reading back its request log, and taking apart recorded headers and urls.
 */
#include "tests/gateway/platform_sim.h"

#include <fstream>

namespace vediz::testing {

std::vector<std::string> PlatformSim::with_tls(const TestTlsFiles& files,
                                               std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--tls-port", "0", "--cert", files.server_certificate.string(),
                                     "--key", files.server_key.string()});
  return arguments;
}

std::vector<nlohmann::json> PlatformSim::recorded_requests() const {
  std::vector<nlohmann::json> requests;
  // A log that does not exist yet reads as no lines and gives an empty list, not an error.
  std::ifstream log(folder_.path() / "requests.jsonl");
  std::string line;
  while (std::getline(log, line)) {
    requests.push_back(nlohmann::json::parse(line));
  }
  return requests;
}

std::optional<std::string> header_value(const nlohmann::json& request, std::string_view name) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const auto& header : request.at("headers")) {
    const std::string header_name = header.at(0).get<std::string>();
    // The length check comes first, so that the loop can index both names by the same i.
    bool same = header_name.size() == name.size();
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      same = lower(header_name[i]) == lower(name[i]);
    }
    if (same) {
      return header.at(1).get<std::string>();
    }
  }
  return std::nullopt;
}

std::string with_host(const std::string& url, const std::string& host) {
  const std::size_t start = url.find("://") + 3;
  const std::size_t end = url.find(':', start);
  return url.substr(0, start) + host + url.substr(end);
}

}  // namespace vediz::testing
