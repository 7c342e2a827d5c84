#pragma once

#include <filesystem>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::lending {

inline constexpr std::string_view wanted_file_name = "lending-wanted.json";

// Whether lending was on when the app last ended: set by "启动", cleared by "停止" and by an end
// of lending the app decided (too many crashes, a version refused), left as it is by a quit, a
// crash of the app or a reboot, so the next start knows to lend again. Never holds a key.
class WantedStore {
 public:
  explicit WantedStore(const std::filesystem::path& folder);

  const std::filesystem::path& file() const { return file_; }
  // False when there is no file; a file that does not hold the record is an error naming it.
  Result<bool> load() const;
  Result<void> save(bool wanted) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace vediz::lending
