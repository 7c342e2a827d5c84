/*
 * Fetches the model catalog in one blocking GET: it picks the base URL, builds the endpoint, runs
 * the transfer and hands the body to decode_model_catalog. The first step that fails ends the run,
 * and its failure is passed on unchanged.
 */
#include "native/gateway/model_catalog.h"

#include "deployment_settings.h"
#include "native/gateway/catalog_cleaning.h"
#include "native/gateway/endpoint.h"
#include "native/gateway/http_transfer.h"
#include "native/gateway/status_text.h"
#include "native/gateway/text_trim.h"

namespace vediz::gateway {

std::string catalog_base_url(const std::optional<ModelCatalogRequest>& request) {
  if (request && request->gateway_base_url) {
    // The trimmed view points into the request's own string, so it is copied on return.
    const std::string_view requested = trim_white_space(*request->gateway_base_url);
    if (!requested.empty()) {
      return std::string(requested);
    }
  }
  return std::string(deployment::gateway_base_url);
}

Result<nlohmann::ordered_json> fetch_model_catalog(
    const std::optional<ModelCatalogRequest>& request) {
  Result<std::string> endpoint = build_endpoint(catalog_base_url(request), model_catalog_path);
  if (!endpoint) {
    return endpoint.failure();
  }
  HttpRequest http_request;
  http_request.url = std::move(*endpoint);
  http_request.headers = {"accept: application/json"};
  Result<HttpResponse> response = perform_transfer(http_request);
  if (!response) {
    return response.failure();
  }
  // A transfer counts as successful whatever status it brought, so the status needs a check before
  // the body is decoded.
  if (!is_success_status(response->status)) {
    return Failure{
        status_failure_text("model catalog request failed with status ", response->status)};
  }
  return decode_model_catalog(response->body);
}

}  // namespace vediz::gateway
