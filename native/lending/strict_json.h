#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"

namespace vediz::lending {

// Parses one JSON text, refusing a member name repeated inside one object (the usual reading
// would keep only the last, silently). Failure texts follow "<prefix>：<why>".
Result<nlohmann::json> parse_strict_json(std::string_view text, std::string_view prefix);

// Reads the members of one JSON object strictly: a missing member, a member the format does not
// have, a value of the wrong type or outside its range is refused with a text naming the member's
// full path (`schedule.windows[0].start`) and why.
class StrictRecord {
 public:
  // `record` must outlive the reader.
  StrictRecord(const nlohmann::json& record, std::string path, std::string_view prefix);

  // The value must be an object with exactly these members, nothing else.
  Result<void> check_members(std::initializer_list<std::string_view> names) const;

  Result<bool> boolean(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name, std::int64_t min, std::int64_t max) const;
  Result<std::string> text(std::string_view name) const;
  Result<StrictRecord> record(std::string_view name) const;
  Result<std::vector<std::string>> text_list(std::string_view name) const;
  // An array of objects, each read by its own reader.
  Result<std::vector<StrictRecord>> record_list(std::string_view name) const;

  std::string path_of(std::string_view name) const;
  Failure invalid(std::string_view name, std::string_view why) const;

 private:
  Result<const nlohmann::json*> member(std::string_view name) const;
  Failure wrong_type(std::string_view name, std::string_view expected,
                     const nlohmann::json& found) const;

  const nlohmann::json* record_;
  std::string path_;
  std::string prefix_;
};

}  // namespace vediz::lending
