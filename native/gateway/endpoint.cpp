#include "native/gateway/endpoint.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>

#include "native/gateway/text_trim.h"

namespace vediz::gateway {
namespace {

struct UrlHandleCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleCleanup>;

struct CurlTextCleanup {
  void operator()(char* text) const { curl_free(text); }
};

bool is_ascii_letter(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool is_scheme_character(char character) {
  return is_ascii_letter(character) || (character >= '0' && character <= '9') || character == '+' ||
         character == '-' || character == '.';
}

// Whether the text opens with "scheme:", the mark of an absolute URL; without it the text could
// only be resolved against a base, and there is none.
bool starts_with_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) {
    return false;
  }
  for (const char character : text) {
    if (character == ':') {
      return true;
    }
    if (!is_scheme_character(character)) {
      return false;
    }
  }
  return false;
}

bool equals_without_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) {
      return false;
    }
  }
  return true;
}

// For http and https only the scheme and the authority survive, so the rest is cut off before
// the stricter client parser sees it, the way a WHATWG URL parser reads such a base: tabs and
// line breaks are removed anywhere, any run of slashes or backslashes after the scheme is the
// authority's lead ("https:host", "https:\\host"), and the authority ends at the first slash,
// backslash, "?" or "#". What is left is checked by the client parser, with its own messages.
std::string without_replaced_parts(const std::string& base) {
  const std::size_t colon = base.find(':');
  const std::string_view scheme = std::string_view(base).substr(0, colon);
  if (!equals_without_case(scheme, "http") && !equals_without_case(scheme, "https")) {
    return base;
  }
  std::string rest;
  for (std::size_t i = colon + 1; i < base.size(); ++i) {
    if (base[i] != '\t' && base[i] != '\n' && base[i] != '\r') {
      rest += base[i];
    }
  }
  const std::size_t authority_start = rest.find_first_not_of("/\\");
  const std::string_view authority =
      authority_start == std::string::npos
          ? std::string_view()
          : std::string_view(rest).substr(
                authority_start, rest.find_first_of("/\\?#", authority_start) - authority_start);
  return std::string(scheme) + "://" + std::string(authority);
}

Failure url_failure(CURLUcode code) {
  return Failure{curl_url_strerror(code)};
}

}  // namespace

Result<std::string> build_endpoint(std::string_view base_url, std::string_view path) {
  const std::string base(trim_white_space(base_url));
  if (!starts_with_scheme(base)) {
    return Failure{std::string(relative_url_failure_text)};
  }
  if (base.find('\0') != std::string::npos) {
    return url_failure(CURLUE_MALFORMED_INPUT);  // the parser would read only up to the NUL
  }
  const UrlHandle url(curl_url());
  if (!url) {
    return url_failure(CURLUE_OUT_OF_MEMORY);
  }
  const std::string reduced = without_replaced_parts(base);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, reduced.c_str(), 0)) {
    return url_failure(code);
  }
  const std::string fixed_path(path);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_PATH, fixed_path.c_str(), 0)) {
    return url_failure(code);
  }
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* raw_text = nullptr;
  if (const CURLUcode code = curl_url_get(url.get(), CURLUPART_URL, &raw_text, 0)) {
    return url_failure(code);
  }
  const std::unique_ptr<char, CurlTextCleanup> text(raw_text);
  return std::string(text.get());
}

std::string url_without_password(const std::string& url) {
  const UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
    return url;  // not a URL this client built, so there is no password part to hide
  }
  char* raw_text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw_text, 0) != CURLUE_OK) {
    return url;
  }
  const std::unique_ptr<char, CurlTextCleanup> text(raw_text);
  return std::string(text.get());
}

}  // namespace vediz::gateway
