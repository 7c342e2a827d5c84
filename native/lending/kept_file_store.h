#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "native/lending/lending_rules.h"
#include "native/platform/result.h"

namespace vediz::lending {

namespace kept_file {

// The file's text; nothing when there is none. A failure names the file.
Result<std::optional<std::string>> read(const std::filesystem::path& file);
std::string path_text(const std::filesystem::path& file);

// Writes `text` in one step, making the folder when it is missing. When `broken` and a file is
// there, it is first renamed beside it to `aside`; a name already taken is an error, never
// replaced, and a failed write puts the old file back.
Result<void> replace(const std::filesystem::path& folder, const std::filesystem::path& file,
                     const std::string& text, bool broken, const std::filesystem::path& aside);

}  // namespace kept_file

// A file of the user's settings in the app's own per-user folder (the config folder joined with
// the app's identifier; tests pass a folder of their own). What the user wrote is never lost: a
// file that cannot be read is reported, never taken for the defaults, and is kept beside the new
// one when new settings are saved. One store per folder, used from one thread.
//
// `Format` gives the value's type (`Value`), the file's name (`file_name`), `parse(text)`,
// `text(value)` and the name a broken file is kept under (`broken_file_name(now)`).
template <class Format>
class KeptFileStore {
 public:
  using Value = typename Format::Value;

  explicit KeptFileStore(std::filesystem::path folder)
      : folder_(std::move(folder)), file_(folder_ / std::string(Format::file_name)) {}

  const std::filesystem::path& file() const { return file_; }

  // The value in the file, or the default value when there is no file. A file that cannot be
  // read or does not hold a valid value is an error naming the file and why, and stays as it is.
  Result<Value> load() {
    last_load_failed_ = true;
    auto content = kept_file::read(file_);
    if (!content) {
      return content.failure();
    }
    if (!*content) {
      last_load_failed_ = false;
      return Value{};
    }
    auto value = Format::parse(**content);
    if (!value) {
      return Failure{kept_file::path_text(file_) + ": " + value.error()};
    }
    last_load_failed_ = false;
    return value;
  }

  // Writes the value in one step. When the file there is broken (the last load failed, or it
  // does not parse now) it is first renamed beside it to `Format::broken_file_name(now)`.
  Result<void> save(const Value& value, TimePoint now) {
    const bool broken = last_load_failed_ || current_file_broken();
    auto saved = kept_file::replace(folder_, file_, Format::text(value), broken,
                                    folder_ / Format::broken_file_name(now));
    if (saved) {
      last_load_failed_ = false;
    }
    return saved;
  }

 private:
  bool current_file_broken() const {
    const auto content = kept_file::read(file_);
    if (!content) {
      return true;
    }
    return *content && !Format::parse(**content);
  }
  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool last_load_failed_ = false;
};

}  // namespace vediz::lending
