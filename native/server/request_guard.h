#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::server {

inline constexpr std::string_view session_cookie_name = "vediz-session";
inline constexpr std::string_view bridge_path = "/bridge";

// What the guard reads of one request; nothing else of it can change the verdict.
struct RequestFacts {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> cookie;
  bool websocket_upgrade = false;
};

struct GuardSettings {
  std::string access_token;    // printed once, taken only by the sign-in address
  std::string session_secret;  // the cookie's value, never shown
  bool tls = false;
  std::string listen_host;
  std::vector<std::string> allowed_hosts;
};

enum class Verdict { serve, sign_in, open_bridge, refuse };

struct Decision {
  Verdict verdict = Verdict::refuse;
  unsigned status = 403;
  std::string path;  // the path to serve (without query), for Verdict::serve
  std::string text;  // why, for a refusal
};

// Host first (against DNS rebinding), then Origin (against cross-site requests and WebSocket
// hijacking), then the sign-in exchange, then the session cookie, then the method. Every
// secret is compared in constant time.
Decision judge_request(const RequestFacts& request, const GuardSettings& settings);

// "vediz-session=<secret>; Path=/; HttpOnly; SameSite=Strict" (and Secure over TLS).
std::string session_cookie(const GuardSettings& settings);

bool same_secret(std::string_view given, std::string_view expected);

}  // namespace vediz::server
