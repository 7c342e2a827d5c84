/*
 * Shortens a log line in two steps: base64 image data gives way to its character count, then
 * whatever still exceeds log_line_byte_cap is cut. Redaction goes first so that image data does
 * not use up the cap and push out the text after it. A line without an image marker skips the
 * rebuild.
 */
#include "native/provider_process/log_sanitizer.h"

#include <algorithm>
#include <functional>

namespace vediz::provider_process {
namespace {

constexpr std::string_view image_marker = "data:image/";
constexpr std::string_view base64_separator = ";base64,";

std::size_t find_image_marker(std::string_view text, std::size_t from) {
  // Built once and reused; it keeps iterators into image_marker, which lives as long as the
  // program.
  static const std::boyer_moore_horspool_searcher searcher(image_marker.begin(),
                                                           image_marker.end());
  const auto haystack = text.substr(from);
  const auto found = std::search(haystack.begin(), haystack.end(), searcher);
  if (found == haystack.end()) {
    return std::string_view::npos;
  }
  return from + static_cast<std::size_t>(found - haystack.begin());
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_subtype_character(char c) {
  return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

bool is_base64_character(char c) {
  return is_ascii_alphanumeric(c) || c == '+' || c == '/' || c == '=';
}

// Here cursor is the first byte not yet copied, and each pass moves it beyond the current marker,
// so the loop ends. "data:image/png;base64,AAAA end" becomes
// "data:image/png;base64,[REDACTED_IMAGE_BASE64:4 chars] end".
std::string redact_images(std::string_view line, std::size_t first_marker) {
  std::string out;
  out.reserve(line.size());
  std::size_t cursor = 0;
  std::size_t marker = first_marker;
  while (marker != std::string_view::npos) {
    const std::size_t subtype_start = marker + image_marker.size();
    const std::size_t separator = line.find(base64_separator, subtype_start);
    const auto keep_marker_and_move_on = [&] {
      out.append(line, cursor, subtype_start - cursor);
      cursor = subtype_start;
    };
    if (separator == std::string_view::npos) {
      keep_marker_and_move_on();
    } else {
      const auto subtype = line.substr(subtype_start, separator - subtype_start);
      // The separator found may belong to a later image. A space or colon in between gives that
      // away, and then only this marker is copied so that the search resumes right behind it.
      if (subtype.empty() || !std::all_of(subtype.begin(), subtype.end(), is_subtype_character)) {
        keep_marker_and_move_on();
      } else {
        const std::size_t data_start = separator + base64_separator.size();
        std::size_t data_end = data_start;
        while (data_end < line.size() && is_base64_character(line[data_end])) {
          ++data_end;
        }
        out.append(line, cursor, data_start - cursor);
        if (data_end > data_start) {
          out += "[REDACTED_IMAGE_BASE64:";
          out += std::to_string(data_end - data_start);
          out += " chars]";
        }
        cursor = data_end;
      }
    }
    marker = find_image_marker(line, cursor);
  }
  out.append(line, cursor);
  return out;
}

void cap_length(std::string& text) {
  if (text.size() <= log_line_byte_cap) {
    return;
  }
  // This is the first byte to drop. If a three-byte character starts at 16383, the byte here is a
  // continuation byte and the cut moves back to 16383.
  std::size_t cut = log_line_byte_cap;
  // Never split a UTF-8 character: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  // Taken before the resize: 20000 ASCII bytes give 3616. The note itself comes on top of the cap.
  const std::size_t removed = text.size() - cut;
  text.resize(cut);
  text += "...[TRUNCATED:";
  text += std::to_string(removed);
  text += " bytes]";
}

}  // namespace

std::string sanitize_log_line(std::string line) {
  const std::size_t first_marker = find_image_marker(line, 0);
  if (first_marker != std::string_view::npos) {
    line = redact_images(line, first_marker);
  }
  cap_length(line);
  return line;
}

}  // namespace vediz::provider_process
