/*
 * Recognises kinds of transport failure by libcurl's message texts, so a change in curl's wording
 * shows up as a failed match.
 */
#include "tests/gateway/transport_reasons.h"

namespace vediz::gateway {

bool is_refused_connection(std::string_view reason, const std::string& host, int port) {
  // Only the start is compared, since curl may go on with details such as the elapsed time.
  return reason.starts_with("Failed to connect to " + host + " port " + std::to_string(port));
}

bool is_unsupported_scheme(std::string_view reason, std::string_view scheme) {
  return reason == "Protocol \"" + std::string(scheme) + "\" not supported or disabled in libcurl";
}

bool is_redirect_limit(std::string_view reason) {
  // The number is the redirect limit set on the transfer, so it must change along with it.
  return reason == "Maximum (10) redirects followed";
}

bool is_timeout(std::string_view reason) {
  return reason.starts_with("Operation timed out after ");
}

bool is_untrusted_certificate(std::string_view reason) {
  // The words after the colon are OpenSSL's, for a chain whose issuer it cannot find.
  return reason == "SSL certificate problem: unable to get local issuer certificate";
}

bool is_certificate_for_another_host(std::string_view reason, std::string_view host) {
  return reason == "SSL: no alternative certificate subject name matches target host name '" +
                       std::string(host) + "'";
}

}  // namespace vediz::gateway
