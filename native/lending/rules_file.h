#pragma once

#include <string>
#include <string_view>

#include "native/lending/lending_rules.h"
#include "native/platform/result.h"

namespace vediz::lending {

// The rules file's format version; a file of another version is refused, never guessed at.
inline constexpr int rules_file_version = 1;

// The file in the per-user configuration folder.
inline constexpr std::string_view rules_file_name = "lending-rules.json";

// Reads the rules file's text. Every member is required and nothing else is allowed; a failure
// names the member and why, "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0".
Result<LendingRules> parse_rules(std::string_view text);

// The file's text for the rules: every member written, two-space indents, a final newline.
std::string rules_text(const LendingRules& rules);

// The name a rules file that could not be read is kept under when new rules replace it, beside
// it in the same folder: "lending-rules.broken-20250330T060000Z.json". Each replacement keeps
// its own copy.
std::string broken_rules_file_name(TimePoint now);

// "<stem>.broken-20250330T060000Z.json": the name any settings file that could not be read is
// kept under beside its replacement.
std::string broken_file_name(std::string_view stem, TimePoint now);

// Instants in the file: UTC, "2025-03-30T06:00:00Z".
std::string format_utc_instant(TimePoint instant);
std::optional<TimePoint> parse_utc_instant(std::string_view text);

}  // namespace vediz::lending
