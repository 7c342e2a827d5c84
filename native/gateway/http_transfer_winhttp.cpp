/*
 * Carries out one blocking GET or POST over WinHTTP. perform_transfer splits the URL, opens a
 * session, a connection and a request in that order, sends, waits for the headers and reads the
 * body only when the status is a success. One Deadline, started first, spans the whole run: its
 * remaining time is put on the request again before the send, before the wait for headers and
 * before each read. Failures up to the arrival of the headers name the URL and the WinHTTP error,
 * while later ones carry only the body decoding text. Any other status comes back as a response
 * with an empty body.
 */
#include "native/gateway/http_transfer.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string_view>

#include "native/gateway/endpoint.h"
#include "native/gateway/json_tree.h"
#include "native/gateway/status_text.h"
#include "native/platform/utf16_text.h"

namespace vediz::gateway {
namespace {

using platform::narrow;
using platform::widen;

// HINTERNET is a plain void pointer, so unique_ptr<void> can own it. unique_ptr does not call the
// deleter for null, which lets a failed open be stored first and tested afterwards.
struct InternetHandleClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleClose>;

constexpr DWORD redirect_limit = 10;
constexpr std::size_t read_chunk_bytes = 64 * 1024;

// The names of the failures a transfer meets most, for a system whose winhttp.dll carries no
// texts (Wine's has none).
std::string_view error_name(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "ERROR_WINHTTP_UNRECOGNIZED_SCHEME";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "ERROR_WINHTTP_REDIRECT_FAILED";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "ERROR_WINHTTP_SECURE_INVALID_CA";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
    default:
      // An empty view makes transport_error_text print the number alone.
      return {};
  }
}

}  // namespace

// WinHTTP's error codes carry their texts in winhttp.dll, not in the system's message table.
std::string transport_error_text(unsigned long code) {
  // The message is fetched without arguments, so inserts such as %1 have to be left unexpanded.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // GetModuleHandleW takes no reference on the module, so there is nothing to release here.
  const HMODULE module = GetModuleHandleW(L"winhttp.dll");
  // Only codes in WinHTTP's own range are looked up in the module; any other code goes to the
  // system table alone.
  if (module != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
  // that the call fills in, hence the cast. The text is copied before LocalFree releases it, and
  // LocalFree accepts the null left by a failed call.
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  // System messages end in a line break, which would otherwise land in the middle of a larger
  // error text.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (!text.empty()) {
    return narrow(text);
  }
  // With no message found, code 12002 gives "WinHTTP error 12002 (ERROR_WINHTTP_TIMEOUT)", and a
  // code without a name gives just the number.
  const std::string_view name = error_name(code);
  return "WinHTTP error " + std::to_string(code) +
         (name.empty() ? std::string() : " (" + std::string(name) + ")");
}

namespace {

Failure transport_failure(const std::string& url, DWORD code) {
  return Failure{"error sending request for url (" + url_without_password(url) +
                 "): " + transport_error_text(code)};
}

// WinHTTP has no limit on a whole transfer, only on each wait within it, so every wait is given
// what is left of the transfer's own time; a call that ends past the deadline counts as timed
// out even when it succeeded.
class Deadline {
 public:
  // The steady clock keeps the deadline in place when the system time is changed during a
  // transfer.
  explicit Deadline(std::chrono::milliseconds total)
      : end_(std::chrono::steady_clock::now() + total) {}

  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    // WinHTTP reads a timeout of 0 as no limit at all, so the result never drops below 1. That
    // also holds once the deadline has gone by, so callers have to ask passed() separately.
    return static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX));
  }

  // The next wait on `request` ends by the deadline, and a connection attempt also by
  // `connect_limit`.
  bool limit_waits(HINTERNET request, std::chrono::milliseconds connect_limit) const {
    const int left = remaining_ms();
    // With 30000 ms left and a connect limit of 10000 the result is 10000; with 4000 ms left it is
    // 4000.
    const int connect =
        std::min(left, static_cast<int>(std::min<long long>(connect_limit.count(), INT_MAX)));
    DWORD response_wait = static_cast<DWORD>(left);
    // Name resolution and connecting get the shorter limit, sending and receiving the full
    // remainder. The wait for response headers is governed by an option of its own, which the four
    // timeouts do not replace.
    return WinHttpSetTimeouts(request, connect, connect, left, left) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait,
                            sizeof(response_wait));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// The system's proxy settings as the user configured them; where Windows predates the automatic
// choice (before 8.1) the machine-wide default proxy is the nearest thing.
InternetHandle open_session() {
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  // The handle is empty when both attempts failed, and the last error is then that of the second
  // attempt.
  return InternetHandle(session);
}

// Owns copies of the URL's pieces, because WinHTTP reports them as unterminated ranges inside the
// URL while later calls need terminated strings. User and password are stored decoded, the path
// and query as they were written.
struct UrlParts {
  std::wstring user;
  std::wstring password;
  std::wstring host;
  std::wstring path_and_query;
  INTERNET_PORT port = 0;
  bool secure = false;
};

// Returns -1 for anything but a hexadecimal digit, since 0 is a valid digit value.
int hex_digit(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return -1;
}

// User information travels percent-encoded in a URL and is sent decoded.
std::wstring percent_decoded(const wchar_t* text, DWORD length) {
  // Escapes stand for UTF-8 bytes, so decoding works on narrow text and widens only at the end:
  // %C3%A9 is two bytes but one character.
  const std::string encoded = narrow(std::wstring_view(text, length));
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // An incomplete or invalid escape is kept literally, as the "%4" at the end of a text. A valid
    // one is folded into a byte: in "p%40ss" the digits give 4 * 16 + 0 = 64, which is '@'.
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex_digit(encoded[i + 1]) >= 0 &&
        hex_digit(encoded[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(encoded[i + 1]) * 16 + hex_digit(encoded[i + 2]));
      i += 2;
    } else {
      decoded += encoded[i];
    }
  }
  return widen(decoded);
}

// Sets `error` only when it returns nullopt.
std::optional<UrlParts> crack_url(const std::wstring& url, DWORD& error) {
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof(components);
  // A length of -1 beside a null pointer asks WinHttpCrackUrl to point into `url` instead of
  // copying, so `url` must outlive `components`.
  components.dwUserNameLength = static_cast<DWORD>(-1);
  components.dwPasswordLength = static_cast<DWORD>(-1);
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) {
    error = GetLastError();
    return std::nullopt;
  }
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) {
    // No system call has failed at this point, so the error code is supplied by hand.
    error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    return std::nullopt;
  }
  UrlParts parts;
  if (components.lpszUserName != nullptr) {
    parts.user = percent_decoded(components.lpszUserName, components.dwUserNameLength);
  }
  if (components.lpszPassword != nullptr) {
    parts.password = percent_decoded(components.lpszPassword, components.dwPasswordLength);
  }
  parts.host.assign(components.lpszHostName, components.dwHostNameLength);
  parts.path_and_query.assign(components.lpszUrlPath, components.dwUrlPathLength);
  // The extra info brings its own '?', so appending is enough: "/v1/models" and "?page=2" become
  // "/v1/models?page=2".
  parts.path_and_query.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  parts.port = components.nPort;
  parts.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  return parts;
}

// Every header is closed with CRLF, the separator WinHTTP expects between headers; an empty list
// gives an empty block.
std::wstring header_block(const std::vector<std::string>& headers) {
  std::string block;
  for (const std::string& header : headers) {
    block += header;
    block += "\r\n";
  }
  return widen(block);
}

// Follows redirects the way the libcurl side does: up to the same count, between http and https
// in either direction.
bool allow_redirects(HINTERNET request) {
  DWORD limit = redirect_limit;
  // The default policy refuses a redirect from https to http. Both options have to be set before
  // the request is sent, as redirects are followed while the response is received.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  return WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &limit,
                          sizeof(limit)) &&
         WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
}

std::optional<DWORD> number_header(HINTERNET request, DWORD query) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // The number flag makes WinHTTP convert the header text and write a DWORD, so four bytes are
  // enough. A missing header gives nullopt, which callers must tell apart from 0.
  if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

// The whole body of a success, or nothing when it breaks off, outlasts the deadline, passes
// max_response_body_bytes or stops short of the length its headers promised.
std::optional<std::string> read_body(HINTERNET request, const Deadline& deadline,
                                     const TransferLimits& limits) {
  std::string body;
  std::string chunk(read_chunk_bytes, '\0');
  while (true) {
    // The waits are shortened again before each chunk; otherwise a server sending a few bytes at a
    // time could stretch the transfer well past the deadline.
    if (deadline.passed() || !deadline.limit_waits(request, limits.connect_timeout)) {
      return std::nullopt;
    }
    DWORD count = 0;
    if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &count)) {
      return std::nullopt;
    }
    // A successful read of zero bytes marks the end of the body.
    if (count == 0) {
      break;
    }
    // Comparing with the room left avoids an overflowing sum, and the subtraction cannot wrap
    // because body.size() never exceeds the maximum. With a maximum of 100 and 90 bytes held, a
    // chunk of 20 is refused.
    if (count > max_response_body_bytes - body.size()) {
      return std::nullopt;
    }
    body.append(chunk, 0, count);
  }
  // The final read may itself have ended past the deadline.
  if (deadline.passed()) {
    return std::nullopt;
  }
  // An early close can look like a normal end, so the size is compared with Content-Length: 320
  // bytes where 500 were promised is a failure. A response without that header, such as a chunked
  // one, skips the comparison.
  const std::optional<DWORD> promised = number_header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (promised && *promised != body.size()) {
    return std::nullopt;
  }
  return body;
}

}  // namespace

Result<HttpResponse> perform_transfer(const HttpRequest& request, const TransferLimits& limits) {
  // Started before any other work, so parsing the URL and opening handles count against the total
  // as well.
  const Deadline deadline(limits.total_timeout);
  const std::wstring url = widen(request.url);
  DWORD error = ERROR_SUCCESS;
  const std::optional<UrlParts> parts = crack_url(url, error);
  if (!parts) {
    return transport_failure(request.url, error);
  }
  // Session, connection and request are declared in this order so that destruction closes each
  // child handle before its parent, on early returns too.
  const InternetHandle session = open_session();
  if (!session) {
    return transport_failure(request.url, GetLastError());
  }
  const InternetHandle connection(
      WinHttpConnect(session.get(), parts->host.c_str(), parts->port, 0));
  if (!connection) {
    return transport_failure(request.url, GetLastError());
  }
  const wchar_t* verb = request.method == HttpRequest::Method::post ? L"POST" : L"GET";
  const InternetHandle handle(WinHttpOpenRequest(
      connection.get(), verb, parts->path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, parts->secure ? WINHTTP_FLAG_SECURE : 0));
  // Evaluation stops at the first failing call, so GetLastError still belongs to that call.
  if (!handle || !allow_redirects(handle.get()) ||
      !deadline.limit_waits(handle.get(), limits.connect_timeout)) {
    return transport_failure(request.url, GetLastError());
  }

  // As libcurl does, the base's user information goes out as Basic credentials with the first
  // request rather than after a challenge.
  if (!parts->user.empty() &&
      !WinHttpSetCredentials(handle.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                             parts->user.c_str(), parts->password.c_str(), nullptr)) {
    return transport_failure(request.url, GetLastError());
  }
  const std::wstring headers = header_block(request.headers);
  const bool post = request.method == HttpRequest::Method::post;
  const DWORD body_size = post ? static_cast<DWORD>(request.body.size()) : 0;
  // WinHTTP's parameter is not const although the data is only read. A GET sends no body even if
  // the request holds one.
  void* body = post && body_size > 0 ? const_cast<char*>(request.body.data()) : nullptr;
  // The length passed with the call equals the total length, so the entire body goes out here and
  // no separate write follows. The buffer belongs to `request`, which outlives this synchronous
  // call.
  if (!WinHttpSendRequest(handle.get(), headers.c_str(), static_cast<DWORD>(headers.size()), body,
                          body_size, body_size, 0)) {
    return transport_failure(request.url, GetLastError());
  }
  // Sending may have used up much of the time, so the wait for headers gets a freshly computed
  // remainder. A failure to set the limits is reported as a timeout too.
  if (deadline.passed() || !deadline.limit_waits(handle.get(), limits.connect_timeout)) {
    return transport_failure(request.url, ERROR_WINHTTP_TIMEOUT);
  }
  // Returns once the final status line and headers are in; redirects are followed within.
  if (!WinHttpReceiveResponse(handle.get(), nullptr)) {
    return transport_failure(request.url, GetLastError());
  }
  if (deadline.passed()) {
    return transport_failure(request.url, ERROR_WINHTTP_TIMEOUT);
  }
  const std::optional<DWORD> status = number_header(handle.get(), WINHTTP_QUERY_STATUS_CODE);
  if (!status) {
    return Failure{std::string(body_decoding_failure_text)};
  }
  HttpResponse response;
  response.status = static_cast<long>(*status);
  // The caller decides what another status means; its body is left unread.
  if (!is_success_status(response.status)) {
    return response;
  }
  std::optional<std::string> received = read_body(handle.get(), deadline, limits);
  if (!received) {
    return Failure{std::string(body_decoding_failure_text)};
  }
  response.body = std::move(*received);
  return response;
}

}  // namespace vediz::gateway
