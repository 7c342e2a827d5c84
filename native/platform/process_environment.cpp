/*
 * Builds the UTF-16 environment block for a Windows child. Overrides become entries first,
 * inherited entries they don't replace are kept, and the combined list is sorted and joined with
 * NULs. The same order function decides which names match and how entries sort, so both steps
 * agree.
 */
#include "native/platform/process_environment.h"

#include <algorithm>
#include <cstddef>

#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// The name ends at the first '=' after the first character: Windows keeps the current folder
// of each drive in hidden entries such as "=C:=C:\work".
std::u16string_view name_of(std::u16string_view entry) {
  const auto end = entry.find(u'=', 1);
  return end == std::u16string_view::npos ? entry : entry.substr(0, end);
}

std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace

int ascii_name_order(std::u16string_view left, std::u16string_view right) {
  const auto upper = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  const std::size_t shared = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < shared; ++i) {
    // Folding to upper case puts letters before the underscore: "AB" sorts before "A_", and so
    // does "ab".
    const char16_t a = upper(left[i]);
    const char16_t b = upper(right[i]);
    if (a != b) {
      return a < b ? -1 : 1;
    }
  }
  // When one name begins the other, the shorter comes first: "PATH" before "PATHEXT".
  return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

std::u16string windows_environment_block(const std::vector<std::u16string>& inherited,
                                         const std::map<std::string, std::string>& overrides,
                                         VariableNameOrder order) {
  std::vector<std::u16string> replacing;
  for (const auto& [name, value] : overrides) {
    const std::u16string wide_name = utf8_to_utf16(up_to_nul(name));
    // The map is case-sensitive, so it can hold both "PATH" and "Path"; "PATH" comes first there
    // and "Path" is dropped.
    const bool shadowed = std::any_of(replacing.begin(), replacing.end(), [&](const auto& entry) {
      return order(name_of(entry), wide_name) == 0;
    });
    if (!shadowed) {
      replacing.push_back(wide_name + u"=" + utf8_to_utf16(up_to_nul(value)));
    }
  }

  std::vector<std::u16string> entries;
  for (const auto& entry : inherited) {
    const auto name = name_of(entry);
    const bool replaced = std::any_of(replacing.begin(), replacing.end(), [&](const auto& other) {
      return order(name_of(other), name) == 0;
    });
    if (!replaced) {
      entries.push_back(entry);
    }
  }
  entries.insert(entries.end(), replacing.begin(), replacing.end());
  // Inherited entries with equal names are not merged; the stable sort keeps them in their given
  // order.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& left, const auto& right) {
    return order(name_of(left), name_of(right)) < 0;
  });

  std::u16string block;
  for (const auto& entry : entries) {
    block += entry;
    block.push_back(u'\0');
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) {
    block.push_back(u'\0');
  }
  // After a last entry "A=1" the block ends in two NULs: the entry's own and this one.
  block.push_back(u'\0');
  return block;
}

}  // namespace vediz::platform
