/*
 * Judges one request from its facts and the server's settings alone: refuse it, sign the browser
 * in, open the bridge or serve a path. judge_request runs its checks in a fixed order and returns
 * at the first that settles the matter, so a later check may rely on the earlier ones. No session
 * is recorded here: session_cookie hands out the settings' session_secret itself, so all signed-in
 * browsers carry the same value.
 */
#include "native/server/request_guard.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

#include "native/server/server_options.h"

namespace vediz::server {

namespace {

constexpr std::string_view sign_in_text =
    "请用服务器启动时打印的登录地址打开本页（在服务器上运行 quillon-server url 可再次查看）。\n"
    "Open this page through the sign-in address the server printed (quillon-server url "
    "prints it again).\n";

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The name part of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::optional<std::string> host_name(std::string_view host) {
  if (host.empty()) {
    return std::nullopt;
  }
  std::string_view name;
  std::string_view rest;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // "[::1]:7480" gives the name "::1" and the rest ":7480"; the brackets go because listen_host
    // holds an IPv6 address without them.
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
  } else {
    // Without brackets the first colon ends the name, so a bare IPv6 address is refused: "::1"
    // leaves an empty name, and "fe80::1" leaves ":1" as its port, which is not all digits.
    const auto colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
  }
  if (name.empty()) {
    return std::nullopt;
  }
  if (!rest.empty()) {
    const auto port = rest.substr(1);
    if (rest.front() != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  return lower(name);
}

bool host_is_ours(std::string_view name, const GuardSettings& settings) {
  if (is_loopback_host(name) || name == lower(settings.listen_host)) {
    return true;
  }
  return std::any_of(settings.allowed_hosts.begin(), settings.allowed_hosts.end(),
                     [&](const std::string& allowed) { return lower(allowed) == name; });
}

// The value of one query parameter, undecoded: tokens are hex, so no decoding can be needed.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      // A bare "token" counts as present with an empty value, so "/?token" is still judged, and
      // refused, as a sign-in attempt.
      return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    }
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return std::nullopt;
}

bool has_session_cookie(std::string_view header, const GuardSettings& settings) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    auto pair = header.substr(0, semicolon);
    while (!pair.empty() && pair.front() == ' ') {
      pair.remove_prefix(1);
    }
    const auto equals = pair.find('=');
    // A cookie of the right name with a wrong value does not end the search: a later one in the
    // same header may still match.
    if (equals != std::string_view::npos && pair.substr(0, equals) == session_cookie_name &&
        same_secret(pair.substr(equals + 1), settings.session_secret)) {
      return true;
    }
    header =
        semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon + 1);
  }
  return false;
}

Decision refuse(unsigned status, std::string text) {
  return Decision{Verdict::refuse, status, {}, std::move(text)};
}

}  // namespace

bool same_secret(std::string_view given, std::string_view expected) {
  // The sizes must agree before CRYPTO_memcmp reads expected.size() bytes from both. An empty
  // expected value matches nothing, so an unset secret lets no request in.
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string session_cookie(const GuardSettings& settings) {
  return std::string(session_cookie_name) + "=" + settings.session_secret +
         "; Path=/; HttpOnly; SameSite=Strict" + (settings.tls ? "; Secure" : "");
}

Decision judge_request(const RequestFacts& request, const GuardSettings& settings) {
  if (!request.host) {
    return refuse(400, "a request needs a Host header\n");
  }
  const auto name = host_name(*request.host);
  if (!name || !host_is_ours(*name, settings)) {
    return refuse(403, "this server does not answer to that host name\n");
  }
  const std::string own_origin = (settings.tls ? "https://" : "http://") + lower(*request.host);
  if (request.origin && lower(*request.origin) != own_origin) {
    return refuse(403, "requests from other sites are refused\n");
  }

  const auto question = request.target.find('?');
  const auto path = request.target.substr(0, question);
  const auto query =
      question == std::string_view::npos ? std::string_view{} : request.target.substr(question + 1);
  if (!path.starts_with('/')) {
    return refuse(400, "bad request target\n");
  }
  // This comes before the cookie check because a browser signing in has no cookie yet. A wrong
  // token is refused even beside a valid cookie, and on a path other than "/" the parameter is
  // ignored. The 303 carries a bare "/", so the token is not in the path it names.
  if (const auto token = query_value(query, "token"); token && path == "/") {
    if (request.method != "GET" || request.websocket_upgrade ||
        !same_secret(*token, settings.access_token)) {
      return refuse(403, "this sign-in address is not valid\n");
    }
    return Decision{Verdict::sign_in, 303, "/", {}};
  }
  if (!request.cookie || !has_session_cookie(*request.cookie, settings)) {
    return refuse(403, std::string(sign_in_text));
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return refuse(405, "only GET and HEAD are served\n");
  }
  if (path == bridge_path) {
    // An Origin that is present was already found equal to our own, so asking for its presence is
    // enough here.
    if (!request.websocket_upgrade || !request.origin || request.method != "GET") {
      return refuse(400, "the bridge speaks WebSocket only, from the server's own page\n");
    }
    return Decision{Verdict::open_bridge, 101, std::string(path), {}};
  }
  if (request.websocket_upgrade) {
    return refuse(404, "no WebSocket here\n");
  }
  return Decision{Verdict::serve, 200, std::string(path), {}};
}

}  // namespace vediz::server
