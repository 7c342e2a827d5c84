/*
 * Decides how a request to the metrics listener is answered, from its target, its method and two
 * of its headers. It keeps no state and does no input or output; the caller turns the verdict into
 * a response.
 */
#include "native/server/metrics_access.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

namespace vediz::server {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digest_of(std::string_view text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// Both sides hashed first, so neither the length nor the first differing byte of the token
// shows in the time taken.
bool same_token(std::string_view given, std::string_view expected) {
  const Digest a = digest_of(given);
  const Digest b = digest_of(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The scheme is matched in either case, the token exactly. For "BEARER  abc " the first seven
// characters match `scheme`, the spaces round the rest are dropped and "abc" is compared.
bool bearer_matches(std::optional<std::string_view> header, std::string_view token) {
  if (!header) {
    return false;
  }
  constexpr std::string_view scheme = "bearer ";
  if (header->size() <= scheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = (*header)[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
      return false;
    }
  }
  auto given = header->substr(scheme.size());
  while (!given.empty() && given.front() == ' ') {
    given.remove_prefix(1);
  }
  while (!given.empty() && given.back() == ' ') {
    given.remove_suffix(1);
  }
  return same_token(given, token);
}

}  // namespace

// The order sets the reply: a wrong path gets not_found even with a bad token, and a POST to the
// metrics gets not_allowed before the token is looked at. The target must match in full, so
// "/metrics?a=1" is not found.
MetricsReply metrics_reply(const MetricsRequest& request, const std::optional<std::string>& token) {
  if (request.target != metrics_path || request.upgrade) {
    return MetricsReply::not_found;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return MetricsReply::not_allowed;
  }
  if (token && !bearer_matches(request.authorization, *token)) {
    return MetricsReply::unauthorized;
  }
  return MetricsReply::metrics;
}

}  // namespace vediz::server
