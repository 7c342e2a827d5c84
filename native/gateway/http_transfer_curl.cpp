#include "native/gateway/http_transfer.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "native/gateway/endpoint.h"
#include "native/gateway/json_tree.h"
#include "native/gateway/status_text.h"

namespace vediz::gateway {
namespace {

struct EasyHandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// curl_global_init is not safe to race with itself or with the first curl_easy_init, so every
// call goes through this one static initialisation.
CURLcode client_library_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

constexpr long redirect_limit = 10;

// What the callbacks learn of the answer while it arrives.
struct ReceivedAnswer {
  CURL* handle = nullptr;
  bool location_seen = false;  // in the headers of the response now arriving
  bool final_headers_in = false;
  long final_status = 0;
  std::string body;
};

bool starts_without_case(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = line[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) {
      return false;
    }
  }
  return true;
}

bool is_blank_header_line(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

// The client follows a 3xx that names a Location; any other complete header block that is not
// an interim 1xx is the final response. A failing final status ends the transfer here, so its
// text is reported even when the body after it would stall or break.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& received = *static_cast<ReceivedAnswer*>(context);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (starts_without_case(line, "http/")) {
    received.location_seen = false;
    return length;
  }
  if (starts_without_case(line, "location:")) {
    received.location_seen = true;
    return length;
  }
  if (!is_blank_header_line(line)) {
    return length;
  }
  long status = 0;
  curl_easy_getinfo(received.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool interim = status >= 100 && status < 200;
  const bool followed = status >= 300 && status < 400 && received.location_seen;
  if (interim || followed) {
    return length;
  }
  received.final_headers_in = true;
  received.final_status = status;
  return is_success_status(status) ? length : 0;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& received = *static_cast<ReceivedAnswer*>(context);
  const std::size_t length = size * count;
  if (length > max_response_body_bytes - received.body.size()) {
    return 0;
  }
  received.body.append(data, length);
  return length;
}

bool append_header(HeaderList& list, const char* header) {
  curl_slist* extended = curl_slist_append(list.get(), header);
  if (extended == nullptr) {
    return false;
  }
  static_cast<void>(list.release());  // the head of the grown list owns the old nodes
  list.reset(extended);
  return true;
}

Result<HeaderList> header_list(const HttpRequest& request) {
  HeaderList list;
  for (const std::string& header : request.headers) {
    if (!append_header(list, header.c_str())) {
      return Failure{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
    }
  }
  // The client would otherwise add "Expect: 100-continue" to a larger body.
  if (request.method == HttpRequest::Method::post && !append_header(list, "Expect:")) {
    return Failure{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
  }
  return list;
}

long milliseconds_option(std::chrono::milliseconds duration) {
  return static_cast<long>(duration.count());
}

void configure(CURL* handle, const HttpRequest& request, const TransferLimits& limits,
               curl_slist* headers, ReceivedAnswer& received, char* error_text) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, redirect_limit);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds_option(limits.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds_option(limits.total_timeout));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  if (request.method == HttpRequest::Method::post) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
  }
}

Failure transport_failure(const std::string& url, CURLcode code, const char* error_text) {
  const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return Failure{"error sending request for url (" + url_without_password(url) + "): " + detail};
}

}  // namespace

Result<HttpResponse> perform_transfer(const HttpRequest& request, const TransferLimits& limits) {
  if (const CURLcode code = client_library_ready(); code != CURLE_OK) {
    return transport_failure(request.url, code, "");
  }
  const EasyHandle handle(curl_easy_init());
  if (!handle) {
    return transport_failure(request.url, CURLE_OUT_OF_MEMORY, "");
  }
  Result<HeaderList> headers = header_list(request);
  if (!headers) {
    return headers.failure();
  }
  ReceivedAnswer received;
  received.handle = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  configure(handle.get(), request, limits, headers->get(), received, error_text);

  const CURLcode code = curl_easy_perform(handle.get());
  if (!received.final_headers_in) {
    if (code == CURLE_OK) {
      // An answer without a header block (HTTP/0.9 is refused by the client, so this is only
      // a guard) has no status to report.
      return Failure{std::string(body_decoding_failure_text)};
    }
    return transport_failure(request.url, code, error_text);
  }
  HttpResponse response;
  response.status = received.final_status;
  if (!is_success_status(response.status)) {
    return response;
  }
  if (code != CURLE_OK) {
    return Failure{std::string(body_decoding_failure_text)};
  }
  response.body = std::move(received.body);
  return response;
}

}  // namespace vediz::gateway
