/*
 * Validates, repairs and trims UTF-8 text. Validation and repair share one routine that measures
 * the sequence at a position, or tells how many bytes to replace when it is ill-formed; runs of
 * ASCII are skipped eight bytes at a time. Trimming decodes code points from both ends and lets
 * the caller's predicate decide which are blank.
 */
#include "native/provider_process/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace vediz::provider_process {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `position`, or 0 with `subpart` set to the length of
// the maximal ill-formed subpart to replace.
std::size_t well_formed_length(std::string_view bytes, std::size_t position, std::size_t& subpart) {
  const auto byte_at = [&](std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); };
  const std::uint8_t lead = byte_at(position);
  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lower second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (lead == 0xE0) {
      second_low = 0xA0;
    } else if (lead == 0xED) {
      // ED A0 and above would encode the surrogates U+D800 to U+DFFF, which UTF-8 excludes.
      second_high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Below 90 the four bytes would spell a code point under U+10000, again overlong.
    if (lead == 0xF0) {
      second_low = 0x90;
    } else if (lead == 0xF4) {
      // F4 8F BF BF is U+10FFFF, the last code point.
      second_high = 0x8F;
    }
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is replaced singly.
    subpart = 1;
    return 0;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const std::size_t index = position + offset;
    // Text cut off inside a sequence: a final E2 82 gives subpart 2 and so one replacement for
    // both bytes.
    if (index >= bytes.size()) {
      subpart = offset;
      return 0;
    }
    const std::uint8_t byte = byte_at(index);
    const std::uint8_t low = offset == 1 ? second_low : 0x80;
    const std::uint8_t high = offset == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) {
      // Counts only the bytes before the offending one, which is then examined as a possible lead:
      // in E2 41 the E2 is replaced and the "A" survives.
      subpart = offset;
      return 0;
    }
  }
  return length;
}

std::size_t ascii_prefix_length(std::string_view bytes) {
  std::size_t position = 0;
  while (position + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + position, sizeof word);
    // The mask tests the top bit of all eight bytes at once, so the machine's byte order does not
    // matter; memcpy allows an unaligned position.
    if ((word & 0x8080808080808080ULL) != 0) {
      break;
    }
    position += 8;
  }
  // Finds the exact end within the word that stopped the loop, or covers the last bytes, fewer
  // than eight.
  while (position < bytes.size() && static_cast<std::uint8_t>(bytes[position]) < 0x80) {
    ++position;
  }
  return position;
}

std::size_t first_invalid_position(std::string_view bytes) {
  std::size_t position = ascii_prefix_length(bytes);
  while (position < bytes.size()) {
    std::size_t subpart = 0;
    const std::size_t length = well_formed_length(bytes, position, subpart);
    if (length == 0) {
      return position;
    }
    position += length;
    if (length == 1) {
      // One ASCII byte is often followed by more, so the fast scan resumes here.
      position += ascii_prefix_length(bytes.substr(position));
    }
  }
  return std::string_view::npos;
}

bool is_whitespace_code_point(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
         code_point == 0x3000;
}

// Expects a complete sequence of the given length and does not validate it. E3 80 80 with length 3
// gives 3 << 12, which is U+3000.
char32_t decode_at(std::string_view text, std::size_t position, std::size_t length) {
  const auto byte = [&](std::size_t index) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(text[position + index]));
  };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// Judges by the lead byte alone, so the answer is meaningful only for well-formed text.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead < 0xE0) {
    return 2;
  }
  if (lead < 0xF0) {
    return 3;
  }
  return 4;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_position(bytes) == std::string_view::npos;
}

void repair_utf8(std::string& bytes) {
  std::size_t position = first_invalid_position(bytes);
  // Valid text is left untouched, without building a second string.
  if (position == std::string::npos) {
    return;
  }
  std::string repaired(bytes, 0, position);
  repaired.reserve(bytes.size() + 8);
  const std::string_view view(bytes);
  while (position < view.size()) {
    std::size_t subpart = 0;
    const std::size_t length = well_formed_length(view, position, subpart);
    if (length == 0) {
      repaired += replacement_character;
      // subpart is at least 1 whenever length is 0, so the loop always advances.
      position += subpart;
    } else {
      repaired.append(view, position, length);
      position += length;
    }
  }
  // Assigned only after the loop, because view points into bytes until then.
  bytes = std::move(repaired);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text(bytes);
  repair_utf8(text);
  return text;
}

// Returns a view into the caller's text, which must outlive it. With the whitespace predicate, E3
// 80 80 followed by "a " moves start to 3 and end from 5 to 4, leaving "a".
std::string_view trim_code_points(std::string_view text, bool (*is_blank)(char32_t)) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[start]));
    // The length test comes first so that decode_at does not read past the end of a truncated
    // sequence.
    if (start + length > text.size() || !is_blank(decode_at(text, start, length))) {
      break;
    }
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    // Steps back over continuation bytes, those of the form 10xxxxxx, to reach the lead of the
    // last code point, and does not go before start.
    while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    if (!is_blank(decode_at(text, begin, end - begin))) {
      break;
    }
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  return trim_code_points(text, is_whitespace_code_point);
}

}  // namespace vediz::provider_process
