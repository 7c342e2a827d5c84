/*
 * Loads the rules from one file in the given folder and saves them there, setting a file that
 * cannot be used aside under a dated name before writing a new one. load() records whether it
 * failed, and save() uses that together with a fresh check of the file to decide whether to keep
 * the old copy.
 */
#include "native/lending/rules_store.h"

#include <optional>
#include <string>
#include <utility>

#include "native/lending/rules_file.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::lending {

RulesStore::RulesStore(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / std::string(rules_file_name)) {}

Result<LendingRules> RulesStore::load() {
  // Set first so that every early return counts as a failure; only the two successful ends clear
  // it.
  last_load_failed_ = true;
  auto content = platform::read_file(file_);
  if (!content) {
    return content.failure();  // already names the file
  }
  // The read worked but there is no content to parse: the default rules apply, and this is no
  // failure.
  if (!*content) {
    last_load_failed_ = false;
    return LendingRules{};
  }
  auto rules = parse_rules(**content);
  if (!rules) {
    return Failure{platform::path_text(file_) + ": " + rules.error()};
  }
  last_load_failed_ = false;
  return rules;
}

bool RulesStore::current_file_broken() const {
  const auto content = platform::read_file(file_);
  if (!content) {
    return true;
  }
  // A file that reads as nothing is not broken, as there is nothing to keep.
  return *content && !parse_rules(**content);
}

Result<void> RulesStore::save(const LendingRules& rules, TimePoint now) {
  const auto file_text = platform::path_text(file_);
  if (auto made = platform::create_directories(folder_); !made) {
    return Failure{"cannot write " + file_text + ": " + made.error()};
  }
  std::optional<std::filesystem::path> kept;
  // The second check catches a file damaged after the last load, and the last one skips the rename
  // when the file is gone.
  if ((last_load_failed_ || current_file_broken()) && platform::path_exists(file_)) {
    const auto aside = folder_ / broken_rules_file_name(now);
    // If the dated name is taken, the save stops here with the user's file still in place.
    if (auto renamed = platform::rename_without_replacing(file_, aside); !renamed) {
      return Failure{"cannot keep " + file_text + " as " + platform::path_text(aside) + ": " +
                     renamed.error()};
    }
    kept = aside;
  }
  if (auto written = platform::write_file_replacing(file_, rules_text(rules)); !written) {
    std::string text = "cannot write " + file_text + ": " + written.error();
    // Put the user's file back, so the next start still reports it instead of taking defaults.
    if (kept) {
      if (auto restored = platform::rename_without_replacing(*kept, file_); !restored) {
        text += "; it is kept as " + platform::path_text(*kept);
      }
    }
    return Failure{text};
  }
  last_load_failed_ = false;
  return {};
}

}  // namespace vediz::lending
