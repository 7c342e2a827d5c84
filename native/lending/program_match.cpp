/*
 * Reduces listed and running program names to comparable keys and keeps the listed names whose key
 * is running. The running names go into a set once, and each listed name is then looked up in it
 * under the chosen naming. Windows keys are built the same way on both sides, while POSIX keeps
 * running names as they are and tries a shortened form of the listed name too.
 */
#include "native/lending/program_match.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace vediz::lending {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view file_name_of(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Windows folds case beyond ASCII too; names of games and tools are ASCII in practice, and a
// name without case (CJK) compares as it is.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// " C:\Games\Foo.EXE " becomes "foo": trimmed, stripped of its folder, lowered, and only then
// freed of the extension, so ".EXE" is caught too.
std::string windows_key(std::string_view name) {
  std::string key = ascii_lower(file_name_of(trimmed(name)));
  constexpr std::string_view extension = ".exe";
  // The size must exceed the extension's, so a file named just ".exe" keeps its name instead of
  // giving an empty key.
  if (key.size() > extension.size() && key.ends_with(extension)) {
    key.resize(key.size() - extension.size());
  }
  return key;
}

bool posix_matches(std::string_view listed, const std::set<std::string, std::less<>>& running) {
  if (running.contains(listed)) {
    return true;
  }
  // A process of another user shows only its kernel name, the first 15 bytes of the file name.
  return listed.size() > posix_kernel_name_bytes &&
         running.contains(listed.substr(0, posix_kernel_name_bytes));
}

}  // namespace

std::vector<std::string> match_programs(const std::vector<std::string>& listed,
                                        const std::vector<std::string>& running,
                                        ProgramNaming naming) {
  std::set<std::string, std::less<>> running_keys;
  for (const auto& name : running) {
    running_keys.insert(naming == ProgramNaming::windows ? windows_key(name) : name);
  }
  std::vector<std::string> matched;
  for (const auto& name : listed) {
    const std::string_view wanted = file_name_of(trimmed(name));
    // Duplicates are compared as written: "foo" and "bin/foo" can both be returned, a second "foo"
    // cannot.
    if (wanted.empty() || std::find(matched.begin(), matched.end(), name) != matched.end()) {
      continue;
    }
    const bool found = naming == ProgramNaming::windows ? running_keys.contains(windows_key(wanted))
                                                        : posix_matches(wanted, running_keys);
    if (found) {
      matched.push_back(name);
    }
  }
  return matched;
}

ProgramNaming native_program_naming() {
#ifdef _WIN32
  return ProgramNaming::windows;
#else
  return ProgramNaming::posix;
#endif
}

}  // namespace vediz::lending
