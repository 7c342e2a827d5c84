#include <windows.h>
#include <winhttp.h>

#include <initializer_list>

#include "native/gateway/http_transfer.h"
#include "tests/gateway/transport_reasons.h"

namespace vediz::gateway {
namespace {

// Which of its codes WinHTTP gives for a kind differs between Windows versions and Wine, so a
// kind is the small set of codes that name it.
bool is_text_of_one_of(std::string_view reason, std::initializer_list<DWORD> codes) {
  for (const DWORD code : codes) {
    if (reason == transport_error_text(code)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_refused_connection(std::string_view reason, const std::string&, int) {
  return is_text_of_one_of(reason, {ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR});
}

bool is_unsupported_scheme(std::string_view reason, std::string_view) {
  return is_text_of_one_of(reason, {ERROR_WINHTTP_UNRECOGNIZED_SCHEME});
}

bool is_redirect_limit(std::string_view reason) {
  return is_text_of_one_of(reason, {ERROR_WINHTTP_REDIRECT_FAILED});
}

bool is_timeout(std::string_view reason) {
  return is_text_of_one_of(reason, {ERROR_WINHTTP_TIMEOUT});
}

bool is_untrusted_certificate(std::string_view reason) {
  return is_text_of_one_of(reason, {ERROR_WINHTTP_SECURE_FAILURE, ERROR_WINHTTP_SECURE_INVALID_CA,
                                    ERROR_WINHTTP_SECURE_CHANNEL_ERROR});
}

bool is_certificate_for_another_host(std::string_view reason, std::string_view) {
  return is_text_of_one_of(reason,
                           {ERROR_WINHTTP_SECURE_FAILURE, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
                            ERROR_WINHTTP_SECURE_CHANNEL_ERROR});
}

}  // namespace vediz::gateway
