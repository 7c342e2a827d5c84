#pragma once

#include <filesystem>

#include "native/lending/lending_rules.h"
#include "native/platform/result.h"

namespace vediz::lending {

// The rules file in the app's own per-user folder (the config folder joined with the app's
// identifier; tests pass a folder of their own). What the user wrote is never lost: a file that
// cannot be read is reported, never taken for the defaults, and is kept beside the new one when
// new rules are saved. One store per folder, used from one thread.
class RulesStore {
 public:
  explicit RulesStore(std::filesystem::path folder);

  const std::filesystem::path& file() const { return file_; }

  // The rules in the file, or the default rules when there is no file. A file that cannot be read
  // or does not hold valid rules is an error naming the file and why, and stays as it is.
  Result<LendingRules> load();

  // Writes the rules in one step, making the folder when it is missing. When the file there is
  // broken (the last load failed, or it does not parse now) it is first renamed beside it to
  // `broken_rules_file_name(now)`; a name already taken is an error, never replaced.
  Result<void> save(const LendingRules& rules, TimePoint now);

 private:
  bool current_file_broken() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool last_load_failed_ = false;
};

}  // namespace vediz::lending
