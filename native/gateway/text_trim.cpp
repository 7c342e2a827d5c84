/*
 * Trims Unicode white space from both ends of UTF-8 text and lower-cases ASCII letters. Trimming
 * decodes one character at a time, forwards from the start and then backwards from the end, and
 * stops at the first one that is malformed or not white space. The result is a view into the
 * caller's text, so that text must outlive it.
 */
#include "native/gateway/text_trim.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vediz::gateway {
namespace {

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
};

// char may be signed, which would make bytes from 0x80 up negative and break the comparisons and
// masks on them.
std::uint8_t byte_at(std::string_view text, std::size_t index) {
  return static_cast<std::uint8_t>(text[index]);
}

// Decodes the character that starts at `start`; nullopt for a malformed sequence.
std::optional<DecodedCharacter> decode_at(std::string_view text, std::size_t start) {
  const std::uint8_t lead = byte_at(text, start);
  std::size_t length = 0;
  char32_t code_point = 0;
  if (lead < 0x80) {
    return DecodedCharacter{lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, so a character cut off by the end of the text is never read past it.
  if (start + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const std::uint8_t continuation = byte_at(text, start + offset);
    if ((continuation & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E3 80 80 starts with 3, becomes 0xC0 and then 0x3000,
    // a white space character.
    code_point = (code_point << 6) | (continuation & 0x3Fu);
  }
  // Indexed by sequence length. C0 A0 spells 0x20 in two bytes, below the minimum of 0x80, so it
  // is not taken for a blank.
  constexpr char32_t smallest_of_length[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < smallest_of_length[length]) {
    return std::nullopt;  // an overlong form is not the character it spells
  }
  return DecodedCharacter{code_point, length};
}

// The start of the character that ends just before `end`, or nullopt when none is well formed.
std::optional<DecodedCharacter> decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // Steps back over continuation bytes to a lead byte, at most four bytes in all, the longest
  // sequence.
  while (start > 0 && end - start < 4) {
    --start;
    if ((byte_at(text, start) & 0xC0) != 0x80) {
      const auto decoded = decode_at(text, start);
      // The sequence must end exactly at `end`. For 'a' followed by a stray 0x80, the step back
      // reaches 'a', whose length of 1 falls short, so nothing is trimmed.
      if (decoded && start + decoded->length == end) {
        return decoded;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) {
      break;
    }
    begin += decoded->length;
  }
  std::size_t end = text.size();
  // For text that is all white space `begin` has already reached the end, so this loop does not
  // run and the result is empty.
  while (end > begin) {
    const auto decoded = decode_before(text, end);
    if (!decoded || !is_white_space(decoded->code_point)) {
      break;
    }
    end -= decoded->length;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) {
    // The explicit range does not depend on the locale, and the bytes of multi-byte UTF-8
    // characters lie outside it.
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character - 'A' + 'a');
    }
  }
  return lowered;
}

}  // namespace vediz::gateway
