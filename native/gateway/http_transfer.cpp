/*
 * Carries one HTTP request through libcurl on a handle made for that call and returns the status
 * and body. perform_transfer readies the library, builds the header list, sets the options, then
 * blocks in curl_easy_perform while collect_body gathers the answer into a ReceivedBody on its
 * stack. A failing status is still a response here, with an empty body; a Failure means the
 * exchange itself broke down.
 */
#include "native/gateway/http_transfer.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>

#include "native/gateway/endpoint.h"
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
  // The first result is kept, so a failed initialisation fails every later transfer with the same
  // code.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

constexpr long redirect_limit = 10;

// Reaches collect_body through curl's context pointer. The flag marks a deliberate stop, which
// curl's return code alone cannot tell from a real write error.
struct ReceivedBody {
  CURL* handle = nullptr;
  std::string body;
  bool refused_for_status = false;
};

// Stops the transfer at the first byte of a body nobody will read, so a failing status is
// reported as such even when the rest of that answer would break or never come.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& received = *static_cast<ReceivedBody*>(context);
  long status = 0;
  curl_easy_getinfo(received.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success_status(status)) {
    received.refused_for_status = true;
    // Accepting fewer bytes than offered makes curl end the transfer with CURLE_WRITE_ERROR.
    return 0;
  }
  received.body.append(data, size * count);
  return size * count;
}

// On failure curl_slist_append returns null and leaves the old list intact, so `list` still owns
// and frees it.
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
               curl_slist* headers, ReceivedBody& received, char* error_text) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  // Keeps curl from using signals for its timeouts, which do not mix with several threads.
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
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  if (request.method == HttpRequest::Method::post) {
    // The explicit length lets a body with a zero byte go out whole. curl keeps only the pointer
    // given as CURLOPT_POSTFIELDS, so the request must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
  }
}

Failure transport_failure(const std::string& url, CURLcode code, const char* error_text) {
  // The buffer stays empty when curl has no detail to add, and callers without a handle pass "";
  // the general text for the code is used then.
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
  ReceivedBody received;
  received.handle = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  configure(handle.get(), request, limits, headers->get(), received, error_text);

  const CURLcode code = curl_easy_perform(handle.get());
  // A 404 with a body ends in CURLE_WRITE_ERROR because collect_body refused it; that case goes on
  // to be returned as a response with status 404.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && received.refused_for_status)) {
    return transport_failure(request.url, code, error_text);
  }
  HttpResponse response;
  // After redirects this is the status of the last response received.
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(received.body);
  return response;
}

}  // namespace vediz::gateway
