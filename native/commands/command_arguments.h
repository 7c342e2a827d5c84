#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"

namespace vediz::commands {

// Strict conversion of a command's JSON argument record: a missing required key or a value of
// the wrong type is refused with a text naming the command and the key, before anything runs.
// Keys a record does not know are ignored.
class ArgumentReader {
 public:
  // Whether a text may hold U+0000. Texts handed to the operating system (arguments, variables,
  // paths, URLs) must not: its C calls would end the text there and act on a different one.
  // Refused unless the caller knows the text only travels escaped (inside JSON, for example).
  enum class Nul { allowed, refused };

  ArgumentReader(std::string_view command, const nlohmann::json& record, std::string path = {});

  // The record itself must be an object (a missing record counts as an empty one).
  Result<void> check_is_record() const;
  // The record as the page sent it, for a reader of its own (the lending rules' file format).
  const nlohmann::json& record() const { return *record_; }
  // An error naming `key` of this record, in the words of every argument error.
  Failure invalid(std::string_view key, std::string_view reason) const;

  Result<ArgumentReader> required_record(std::string_view key) const;
  // Absent or null gives nothing.
  Result<std::optional<ArgumentReader>> optional_record(std::string_view key) const;

  Result<std::string> required_string(std::string_view key, Nul nul = Nul::refused) const;
  Result<std::optional<std::string>> optional_string(std::string_view key,
                                                     Nul nul = Nul::refused) const;
  Result<bool> required_bool(std::string_view key) const;
  // Absent or null gives nothing.
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::vector<std::string>> required_string_list(std::string_view key,
                                                        Nul nul = Nul::refused) const;
  // A key holding NUL is named with "\u0000" in its place.
  Result<std::map<std::string, std::string>> required_string_map(std::string_view key,
                                                                 Nul nul = Nul::refused) const;

 private:
  std::string key_path(std::string_view key) const;
  Result<void> check_nul(std::string_view key, std::string_view text, Nul nul) const;
  Failure wrong_type(std::string_view key, std::string_view expected,
                     const nlohmann::json& found) const;
  // The member, or nothing when absent; null is returned as a null value.
  const nlohmann::json* find(std::string_view key) const;

  std::string command_;
  const nlohmann::json* record_;
  std::string path_;
};

}  // namespace vediz::commands
