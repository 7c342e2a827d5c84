#pragma once

#include <string>
#include <string_view>

namespace vediz::gateway {

// What follows "error sending request for url (<url>): " in `error`, or the whole error marked
// as something else when it does not start so.
inline std::string reason_for(const std::string& error, const std::string& url) {
  const std::string lead = "error sending request for url (" + url + "): ";
  return error.starts_with(lead) ? error.substr(lead.size()) : "<not about " + url + "> " + error;
}

// A transport failure reads "error sending request for url (<url>): <reason>", the reason in the
// words of the platform's HTTP client. These tell whether a reason is the one that client gives
// for a kind of failure, as exactly as that client's texts allow.
bool is_refused_connection(std::string_view reason, const std::string& host, int port);
bool is_unsupported_scheme(std::string_view reason, std::string_view scheme);
bool is_redirect_limit(std::string_view reason);
bool is_timeout(std::string_view reason);
bool is_untrusted_certificate(std::string_view reason);
bool is_certificate_for_another_host(std::string_view reason, std::string_view host);

}  // namespace vediz::gateway
