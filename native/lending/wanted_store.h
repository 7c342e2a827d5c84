#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::lending {

inline constexpr std::string_view wanted_file_name = "lending-wanted.json";

// The agent running while the record was written: if the app ends without stopping it (killed,
// crashed), the next start finds it by this and stops it before starting another.
struct RunningAgent {
  std::uint32_t pid = 0;
  std::filesystem::path control_file;
  bool operator==(const RunningAgent&) const = default;
};

struct WantedRecord {
  bool wanted = false;
  std::optional<RunningAgent> agent;
  bool operator==(const WantedRecord&) const = default;
};

// Whether lending was on when the app last ended: set by "启动", cleared by "停止" and by an end
// of lending the app decided (too many crashes, a version refused), left as it is by a quit, a
// crash of the app or a reboot, so the next start knows to lend again. Never holds a key.
class WantedStore {
 public:
  explicit WantedStore(const std::filesystem::path& folder);

  const std::filesystem::path& file() const { return file_; }
  // Nothing wanted when there is no file; a file that does not hold the record is an error
  // naming it.
  Result<WantedRecord> load() const;
  Result<void> save(const WantedRecord& record) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace vediz::lending
