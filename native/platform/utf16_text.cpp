#include "native/platform/utf16_text.h"

#include <cstdint>

namespace vediz::platform {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// What a lead byte promises: the sequence's length (0 when the byte cannot lead one) and the
// range its second byte must fall in. Follows Unicode's table of well-formed sequences, so
// overlong forms, surrogates and values past U+10FFFF are ill-formed.
struct SequenceShape {
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

SequenceShape sequence_shape(std::uint8_t lead) {
  if (lead < 0x80)
    return {1};
  if (lead >= 0xC2 && lead <= 0xDF)
    return {2};
  if (lead >= 0xE0 && lead <= 0xEF)
    return {3, std::uint8_t(lead == 0xE0 ? 0xA0 : 0x80), std::uint8_t(lead == 0xED ? 0x9F : 0xBF)};
  if (lead >= 0xF0 && lead <= 0xF4)
    return {4, std::uint8_t(lead == 0xF0 ? 0x90 : 0x80), std::uint8_t(lead == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

// How many bytes from `at` fit the sequence its lead byte starts, up to the sequence's length.
std::size_t fitting_prefix(std::string_view text, std::size_t at, const SequenceShape& shape) {
  std::size_t taken = 1;
  while (taken < shape.length && at + taken < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[at + taken]);
    const bool fits = taken == 1 ? next >= shape.low && next <= shape.high : (next & 0xC0) == 0x80;
    if (!fits)
      break;
    ++taken;
  }
  return taken;
}

// Length of the well-formed UTF-8 sequence at `at`, with its code point; 0 when the bytes there
// do not start one.
std::size_t decode_utf8_at(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const SequenceShape shape = sequence_shape(lead);
  if (shape.length == 0 || fitting_prefix(text, at, shape) < shape.length)
    return 0;
  char32_t value = shape.length == 1 ? lead : lead & (0x7F >> shape.length);
  for (std::size_t i = 1; i < shape.length; ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  }
  code_point = value;
  return shape.length;
}

// How many bytes one U+FFFD stands for: the maximal prefix of a well-formed sequence, at least
// one byte (the "maximal subpart" practice that text decoders share).
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const SequenceShape shape = sequence_shape(static_cast<std::uint8_t>(text[at]));
  return shape.length < 2 ? 1 : fitting_prefix(text, at, shape);
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8_at(utf8, at, code_point);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(replacement_character));
      at += ill_formed_length(utf8, at);
      continue;
    }
    append_utf16(out, code_point);
    at += length;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 &&
        utf16[at + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(utf16[at + 1]) - 0xDC00);
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code_point = replacement_character;
    }
    append_utf8(out, code_point);
  }
  return out;
}

}  // namespace vediz::platform
