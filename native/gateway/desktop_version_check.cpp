/*
 * Asks the platform about a desktop version: the version is posted as JSON to a fixed path on the
 * provider's host, and the answer becomes JSON for the page. The steps run in order, address,
 * transfer, status, parsing, and the first to fail ends the call with its own failure.
 */
#include "native/gateway/desktop_version_check.h"

#include "native/gateway/endpoint.h"
#include "native/gateway/http_transfer.h"
#include "native/gateway/status_text.h"
#include "native/gateway/version_check_body.h"

namespace vediz::gateway {

std::string version_check_request_body(std::string_view desktop_version) {
  const nlohmann::ordered_json body{{"desktop_version", desktop_version}};
  // A version that is not valid UTF-8 cannot be sent as JSON text; its bad bytes go as U+FFFD
  // rather than failing the call.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<nlohmann::ordered_json> check_desktop_version(const DesktopVersionCheckRequest& request) {
  Result<std::string> endpoint =
      build_endpoint(request.provider_base_url, desktop_version_check_path);
  if (!endpoint) {
    return endpoint.failure();
  }
  HttpRequest http_request;
  http_request.method = HttpRequest::Method::post;
  http_request.url = std::move(*endpoint);
  http_request.headers = {"accept: application/json", "content-type: application/json"};
  http_request.body = version_check_request_body(request.desktop_version);
  Result<HttpResponse> response = perform_transfer(http_request);
  if (!response) {
    return response.failure();
  }
  // Judged before parsing: a failing answer comes back without a body, so a 503 is reported by its
  // status.
  if (!is_success_status(response->status)) {
    return Failure{
        status_failure_text("desktop version check failed with status ", response->status)};
  }
  Result<DesktopVersionCheckPayload> payload = parse_version_check_body(response->body);
  if (!payload) {
    return payload.failure();
  }
  return payload_json(*payload);
}

}  // namespace vediz::gateway
