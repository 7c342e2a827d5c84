#pragma once

#include <string>
#include <string_view>

#include "native/lending/kept_file_store.h"
#include "native/lending/lending_rules.h"
#include "native/lending/rules_file.h"

namespace vediz::lending {

struct RulesFileFormat {
  using Value = LendingRules;
  static constexpr std::string_view file_name = rules_file_name;
  static Result<LendingRules> parse(std::string_view text) { return parse_rules(text); }
  static std::string text(const LendingRules& rules) { return rules_text(rules); }
  static std::string broken_file_name(TimePoint now) { return broken_rules_file_name(now); }
};

// The rules file: a broken one is kept beside the new one as `broken_rules_file_name(now)`.
using RulesStore = KeptFileStore<RulesFileFormat>;

}  // namespace vediz::lending
