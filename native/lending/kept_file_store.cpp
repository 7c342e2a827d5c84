/*
 * Reads a settings file and replaces it in one step, first moving a broken one aside and moving it
 * back when the write fails.
 */
#include "native/lending/kept_file_store.h"

#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::lending::kept_file {

Result<std::optional<std::string>> read(const std::filesystem::path& file) {
  return platform::read_file(file);  // a failure already names the file
}

std::string path_text(const std::filesystem::path& file) {
  return platform::path_text(file);
}

Result<void> replace(const std::filesystem::path& folder, const std::filesystem::path& file,
                     const std::string& text, bool broken, const std::filesystem::path& aside) {
  const auto file_text = platform::path_text(file);
  if (auto made = platform::create_directories(folder); !made) {
    return Failure{"cannot write " + file_text + ": " + made.error()};
  }
  // Set only after the rename succeeded, so the failure path below knows whether there is an old
  // file to put back.
  std::optional<std::filesystem::path> kept;
  // A broken file may be gone by now; then there is nothing to keep and the new text is simply
  // written.
  if (broken && platform::path_exists(file)) {
    if (auto renamed = platform::rename_without_replacing(file, aside); !renamed) {
      return Failure{"cannot keep " + file_text + " as " + platform::path_text(aside) + ": " +
                     renamed.error()};
    }
    kept = aside;
  }
  if (auto written = platform::write_file_replacing(file, text); !written) {
    std::string failure = "cannot write " + file_text + ": " + written.error();
    // Put the user's file back, so the next start still reports it instead of taking defaults.
    if (kept) {
      // Again without replacing: a file that has taken the name meanwhile stays, and the message
      // then says where the old one is.
      if (auto restored = platform::rename_without_replacing(*kept, file); !restored) {
        failure += "; it is kept as " + platform::path_text(*kept);
      }
    }
    return Failure{failure};
  }
  return {};
}

}  // namespace vediz::lending::kept_file
