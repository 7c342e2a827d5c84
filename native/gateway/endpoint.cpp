#include "native/gateway/endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "native/gateway/text_trim.h"

namespace vediz::gateway {
namespace {

// The parser's messages, worded as the URL parser this behaviour was first built on words them,
// so a base refused on one platform reads the same on the other.
constexpr std::string_view malformed_input_text = "Malformed input to a URL function";
constexpr std::string_view unsupported_scheme_text = "Unsupported URL scheme";
constexpr std::string_view no_host_text = "No host part in the URL";
constexpr std::string_view bad_hostname_text = "Bad hostname";
constexpr std::string_view bad_ipv6_text = "Bad IPv6 address";
constexpr std::string_view bad_port_text =
    "Port number was not a decimal number between 0 and 65535";
constexpr std::string_view bad_user_text = "Bad user";
constexpr std::string_view bad_password_text = "Bad password";
constexpr std::string_view bad_file_url_text = "Bad file:// URL";

Failure failure(std::string_view text) {
  return Failure{std::string(text)};
}

bool is_ascii_letter(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool is_digit(char character) {
  return character >= '0' && character <= '9';
}

bool is_scheme_character(char character) {
  return is_ascii_letter(character) || is_digit(character) || character == '+' ||
         character == '-' || character == '.';
}

std::optional<int> hex_value(char character) {
  if (is_digit(character)) {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return std::nullopt;
}

bool is_control(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return byte < 0x20 || byte == 0x7f;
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

bool starts_without_case(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         ascii_lowercase(text.substr(0, lower_prefix.size())) == lower_prefix;
}

// A file URL names no host (or this machine), and its path is replaced like any other.
Result<std::string> file_endpoint(std::string_view rest, std::string_view path) {
  if (rest.starts_with("//")) {
    const std::string_view after_slashes = rest.substr(2);
    if (!after_slashes.starts_with('/') && !starts_without_case(after_slashes, "localhost/") &&
        !after_slashes.starts_with("127.0.0.1/")) {
      return failure(bad_file_url_text);
    }
  }
  return "file://" + std::string(path);
}

// For http and https only the scheme and the authority survive, so the rest is cut off before
// the authority is checked, the way a WHATWG URL parser reads such a base: tabs and line breaks
// are removed anywhere, any run of slashes or backslashes after the scheme is the authority's
// lead ("https:host", "https:\\host"), and the authority ends at the first slash, backslash,
// "?" or "#".
std::string authority_of(std::string_view rest) {
  std::string kept;
  for (const char character : rest) {
    if (character != '\t' && character != '\n' && character != '\r') {
      kept += character;
    }
  }
  const std::size_t start = kept.find_first_not_of("/\\");
  if (start == std::string::npos) {
    return {};
  }
  return kept.substr(start, kept.find_first_of("/\\?#", start) - start);
}

bool valid_user_information(std::string_view text) {
  for (const char character : text) {
    if (character == ' ' || is_control(character)) {
      return false;
    }
  }
  return true;
}

// The port as a plain decimal number; leading zeros go, an empty port is no port.
Result<std::string> normalized_port(std::string_view text) {
  if (text.empty()) {
    return std::string();
  }
  std::uint32_t value = 0;
  for (const char character : text) {
    if (!is_digit(character)) {
      return failure(bad_port_text);
    }
    value = value * 10 + static_cast<std::uint32_t>(character - '0');
    if (value > 65535) {
      return failure(bad_port_text);
    }
  }
  return std::to_string(value);
}

// Percent escapes in a host name are decoded; a "%" that starts none stays as it is.
Result<std::string> decoded_host(std::string_view text) {
  std::string host;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) && hex_value(text[i + 2])) {
      const char decoded =
          static_cast<char>(*hex_value(text[i + 1]) * 16 + *hex_value(text[i + 2]));
      if (is_control(decoded)) {
        return failure(bad_hostname_text);
      }
      host += decoded;
      i += 2;
    } else {
      host += text[i];
    }
  }
  return host;
}

bool valid_host_name(std::string_view host) {
  constexpr std::string_view refused = " /:#?!@{}[]\\$'\"^`*<>=;,+&()";
  for (const char character : host) {
    if (is_control(character) || refused.find(character) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// One dotted part of a numeric IPv4 host: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_part(std::string_view part) {
  if (part.empty() || !is_digit(part.front())) {
    return std::nullopt;
  }
  unsigned base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) {
      return std::nullopt;
    }
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char character : part) {
    const std::optional<int> digit = hex_value(character);
    if (!digit || static_cast<unsigned>(*digit) >= base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(*digit);
    if (value > 0xffffffffu) {
      return std::nullopt;
    }
  }
  return value;
}

// A host written as one to four numbers ("127.1", "0x7f000001") is an IPv4 address; it is
// written out in the usual four parts so every later step sees one spelling.
std::optional<std::string> normalized_ipv4(std::string_view host) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    if (count == parts.size()) {
      return std::nullopt;
    }
    const std::optional<std::uint64_t> part = ipv4_part(host.substr(start, dot - start));
    if (!part) {
      return std::nullopt;
    }
    parts[count++] = *part;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 255) {
      return std::nullopt;
    }
    address |= parts[i] << (8 * (3 - i));
  }
  const std::uint64_t last_limit = (std::uint64_t{1} << (8 * (5 - count))) - 1;
  if (parts[count - 1] > last_limit) {
    return std::nullopt;
  }
  address |= parts[count - 1];
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
         "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// The sixteen bytes of an IPv6 address in text form, or nothing when the text is not one.
std::optional<std::array<std::uint8_t, 16>> ipv6_bytes(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  std::optional<std::size_t> gap;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (text.size() == 2) {
      return bytes;
    }
  } else if (text.starts_with(':')) {
    return std::nullopt;
  }
  while (i < text.size()) {
    const std::size_t end = text.find(':', i);
    const std::string_view group = text.substr(i, end - i);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      std::array<std::uint8_t, 4> ipv4{};
      std::size_t octets = 0;
      std::size_t start = 0;
      while (true) {
        if (octets == ipv4.size()) {
          return std::nullopt;
        }
        const std::size_t dot = group.find('.', start);
        const std::string_view octet = group.substr(start, dot - start);
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) {
          return std::nullopt;
        }
        unsigned value = 0;
        for (const char character : octet) {
          if (!is_digit(character)) {
            return std::nullopt;
          }
          value = value * 10 + static_cast<unsigned>(character - '0');
        }
        if (value > 255) {
          return std::nullopt;
        }
        ipv4[octets++] = static_cast<std::uint8_t>(value);
        if (dot == std::string_view::npos) {
          break;
        }
        start = dot + 1;
      }
      if (octets != 4 || filled + 4 > 16) {
        return std::nullopt;
      }
      for (const std::uint8_t octet : ipv4) {
        bytes[filled++] = octet;
      }
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4 || filled + 2 > 16) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (const char character : group) {
      const std::optional<int> digit = hex_value(character);
      if (!digit) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(*digit);
    }
    bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
    bytes[filled++] = static_cast<std::uint8_t>(value & 0xff);
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (gap) {
        return std::nullopt;
      }
      gap = filled;
      i = end + 2;
      if (i == text.size()) {
        break;
      }
    } else if (end + 1 == text.size()) {
      return std::nullopt;
    } else {
      i = end + 1;
    }
  }
  if (gap) {
    if (filled == 16) {
      return std::nullopt;
    }
    const std::size_t moved = filled - *gap;
    for (std::size_t k = 0; k < moved; ++k) {
      bytes[15 - k] = bytes[filled - 1 - k];
      bytes[filled - 1 - k] = 0;
    }
  } else if (filled != 16) {
    return std::nullopt;
  }
  return bytes;
}

// The shortest text of an IPv6 address: lower-case groups without leading zeros, the longest
// run of two or more zero groups as "::", an IPv4-mapped address with its dotted tail.
std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t g = 0; g < 8; ++g) {
    groups[g] = (unsigned{bytes[2 * g]} << 8) | bytes[2 * g + 1];
  }
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t g = 0; g < 8;) {
    std::size_t length = 0;
    while (g + length < 8 && groups[g + length] == 0) {
      ++length;
    }
    if (length > best_length) {
      best_start = g;
      best_length = length;
    }
    g += length == 0 ? 1 : length;
  }
  const bool mapped_ipv4 =
      best_start == 0 && (best_length == 6 || (best_length == 5 && groups[5] == 0xffff));
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t g = 0; g < 8; ++g) {
    if (g == best_start) {
      text += "::";
      g += best_length - 1;
      continue;
    }
    if (!text.empty() && !text.ends_with(':')) {
      text += ':';
    }
    if (mapped_ipv4 && g == 6) {
      for (std::size_t i = 12; i < 16; ++i) {
        text += std::to_string(bytes[i]);
        text += i < 15 ? "." : "";
      }
      break;
    }
    std::string group;
    for (unsigned value = groups[g]; value != 0 || group.empty(); value >>= 4) {
      group.insert(group.begin(), digits[value & 0xf]);
    }
    text += group;
  }
  return text;
}

// "[address]" or "[address%25zone]"; the address is written shorter when it can be.
Result<std::string> checked_ipv6_host(std::string_view bracketed) {
  std::string_view inner = bracketed.substr(1, bracketed.size() - 2);
  std::string zone;
  if (const std::size_t percent = inner.find('%'); percent != std::string_view::npos) {
    std::string_view zone_text = inner.substr(percent + 1);
    if (zone_text.starts_with("25") && zone_text.size() > 2) {
      zone_text.remove_prefix(2);
    }
    if (zone_text.empty()) {
      return failure(bad_ipv6_text);
    }
    for (const char character : zone_text) {
      if (!is_ascii_letter(character) && !is_digit(character) &&
          std::string_view("-._~%:").find(character) == std::string_view::npos) {
        return failure(bad_ipv6_text);
      }
    }
    zone = "%25" + std::string(zone_text);
    inner = inner.substr(0, percent);
  }
  const std::optional<std::array<std::uint8_t, 16>> bytes = ipv6_bytes(inner);
  if (!bytes) {
    return failure(bad_ipv6_text);
  }
  const std::string shorter = ipv6_text(*bytes);
  return "[" + (shorter.size() < inner.size() ? shorter : std::string(inner)) + zone + "]";
}

// Checks the authority "user:password@host:port" and writes it out with the host and port in
// their plain form; the user information stays as written.
Result<std::string> checked_authority(std::string_view authority) {
  std::string user_information;
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view information = authority.substr(0, at);
    const std::size_t colon = information.find(':');
    if (!valid_user_information(information.substr(0, colon))) {
      return failure(bad_user_text);
    }
    if (colon != std::string_view::npos && !valid_user_information(information.substr(colon + 1))) {
      return failure(bad_password_text);
    }
    user_information = std::string(information) + "@";
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  const std::size_t host_end =
      authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (authority.starts_with('[') && host_end == std::string_view::npos) {
    return failure(bad_ipv6_text);
  }
  if (host_end != std::string_view::npos) {
    const std::size_t port_mark = authority.starts_with('[') ? host_end + 1 : host_end;
    host = authority.substr(0, port_mark);
    if (port_mark < authority.size()) {
      if (authority[port_mark] != ':') {
        return failure(bad_port_text);
      }
      port_text = authority.substr(port_mark + 1);
    }
  }
  Result<std::string> port = normalized_port(port_text);
  if (!port) {
    return port.failure();
  }
  if (host.empty()) {
    return failure(no_host_text);
  }

  std::string written_host;
  if (host.starts_with('[')) {
    Result<std::string> address = checked_ipv6_host(host);
    if (!address) {
      return address.failure();
    }
    written_host = std::move(*address);
  } else if (const std::optional<std::string> address = normalized_ipv4(host)) {
    written_host = *address;
  } else {
    Result<std::string> name = decoded_host(host);
    if (!name) {
      return name.failure();
    }
    if (!valid_host_name(*name)) {
      return failure(bad_hostname_text);
    }
    for (const char character : *name) {
      written_host += character == '%' ? std::string("%25") : std::string(1, character);
    }
  }
  return user_information + written_host + (port->empty() ? "" : ":" + *port);
}

}  // namespace

Result<std::string> build_endpoint(std::string_view base_url, std::string_view path) {
  const std::string_view base = trim_white_space(base_url);
  if (!starts_with_scheme(base)) {
    return failure(relative_url_failure_text);
  }
  if (base.find('\0') != std::string_view::npos) {
    return failure(malformed_input_text);
  }
  const std::size_t colon = base.find(':');
  const std::string scheme = ascii_lowercase(base.substr(0, colon));
  const std::string_view rest = base.substr(colon + 1);
  if (scheme == "file") {
    return file_endpoint(rest, path);
  }
  // The transfer speaks http and https only; no other scheme has an endpoint to build.
  if (scheme != "http" && scheme != "https") {
    return failure(unsupported_scheme_text);
  }
  const std::string authority = authority_of(rest);
  if (authority.empty()) {
    return failure(no_host_text);
  }
  Result<std::string> checked = checked_authority(authority);
  if (!checked) {
    return checked.failure();
  }
  return scheme + "://" + *checked + std::string(path);
}

std::string url_without_password(const std::string& url) {
  const std::size_t authority_start = url.find("://");
  if (authority_start == std::string::npos) {
    return url;
  }
  const std::size_t start = authority_start + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::size_t at = url.find('@', start);
  if (at == std::string::npos || at > end) {
    return url;
  }
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) {
    return url;
  }
  return url.substr(0, colon) + url.substr(at);
}

}  // namespace vediz::gateway
