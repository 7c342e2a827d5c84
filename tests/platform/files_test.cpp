// Replacing and renaming files on a real file system. The tests run as root on the build
// machine, which ignores permission bits, so failures are made by other means: a file size limit
// that stops a write half way, a folder where the file should be, a missing folder.

#include "native/platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "native/platform/error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/posix_files.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vediz::testing::FileSizeLimit;
using vediz::testing::mode_of;
using vediz::testing::names_in;
using vediz::testing::read_file;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// The empty write must leave an empty file in place, not remove it.
TEST(WriteFileReplacing, EachWriteReplacesTheWholeContent) {
  const TempFolder folder;
  const auto file = folder.path() / "settings.json";
  // Longer, then shorter, then empty: nothing of an earlier content may survive.
  for (const std::string content : {"a longer first content", "short", ""}) {
    ASSERT_TRUE(write_file_replacing(file, content)) << content;
    EXPECT_EQ(read_file(file), content);
  }
  // The exact listing also shows that no helper file stays beside the target after three
  // successful writes.
  EXPECT_THAT(names_in(folder.path()), ElementsAre("settings.json"));
}

TEST(WriteFileReplacing, ANewFileIsReadableByAllAndAReplacedOneKeepsItsMode) {
  const TempFolder folder;
  const auto file = folder.path() / "settings.json";
  // The umask belongs to the whole process, so it is pinned for the check and put back afterwards.
  // With 022, a file asked for with 0666 ends up as 0644, whatever mask the test runner had.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_file_replacing(file, "first"));
  EXPECT_EQ(mode_of(file), 0644u);
  // 0600 differs from the 0644 a new file gets here, so a replacement that did not take over the
  // old file's mode would be noticed.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_replacing(file, "second"));
  ::umask(mask);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "second");
}

TEST(WriteFileReplacing, AWriteStoppedHalfWayLeavesTheOldContentAndNoTemporaryFile) {
  const TempFolder folder;
  const auto file = folder.path() / "settings.json";
  ASSERT_TRUE(write_file_replacing(file, "old content"));
  // Declared outside the block so that the result outlives the limit, and the checks below run
  // after the limit object is gone.
  Result<void> written;
  {
    // 4096 bytes against a limit of 1024: the write can start but cannot finish, which is the case
    // where a half-written file could be left.
    const FileSizeLimit limit(1024);
    written = write_file_replacing(file, std::string(4096, 'n'));
  }
  ASSERT_FALSE(written.ok());
  // The reported error must be that of the failed write, even though the temporary file is removed
  // before the call returns.
  EXPECT_EQ(written.error(), os_error_text(EFBIG));
  EXPECT_EQ(read_file(file), "old content");
  EXPECT_THAT(names_in(folder.path()), ElementsAre("settings.json"));
}

TEST(WriteFileReplacing, AWriteThatCannotHappenGivesTheSystemsErrorAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    // Sets up the obstacle under the root and returns the path to write to.
    std::function<fs::path(const fs::path& root)> prepare;
    int error;
    std::vector<std::string> left_in_root;
  };
  const std::vector<Case> cases = {
      {"a folder where the file should be",
       [](const fs::path& root) {
         // Putting a file beneath it makes settings.json a folder, and one that is not empty.
         write_file(root / "settings.json" / "inside", "kept");
         return root / "settings.json";
       },
       EISDIR,
       {"settings.json"}},
      {"a folder that does not exist",
       [](const fs::path& root) { return root / "no-such" / "f"; },
       ENOENT,
       {}},
      {"a file where the folder should be",
       [](const fs::path& root) {
         // The target's parent is a regular file, so the path cannot be resolved and the system
         // answers ENOTDIR.
         write_file(root / "plain", "kept");
         return root / "plain" / "settings.json";
       },
       ENOTDIR,
       {"plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that left_in_root can be the full listing and not be mixed
    // with an earlier case's files.
    const TempFolder folder;
    const auto target = c.prepare(folder.path());
    const auto written = write_file_replacing(target, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), os_error_text(c.error));
    // For the missing folder the list is empty, so the write must not create `no-such` on its way
    // to failing.
    EXPECT_EQ(names_in(folder.path()), c.left_in_root);
  }
}

// Covers a free target, a taken one and a missing source, in that order; the second step relies on
// the first having put kept.json in place.
TEST(RenameWithoutReplacing, MovesTheFileAndRefusesToReplaceAnother) {
  const TempFolder folder;
  const auto from = folder.path() / "current.json";
  const auto to = folder.path() / "kept.json";
  write_file(from, "first");
  ASSERT_TRUE(rename_without_replacing(from, to));
  EXPECT_THAT(names_in(folder.path()), ElementsAre("kept.json"));
  EXPECT_EQ(read_file(to), "first");

  // The first rename moved this file away, so it is made again with other content, which tells the
  // two files apart below.
  write_file(from, "second");
  const auto renamed = rename_without_replacing(from, to);
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error(), os_error_text(EEXIST));
  // A refused rename must leave both names and both contents as they were.
  EXPECT_THAT(names_in(folder.path()), UnorderedElementsAre("current.json", "kept.json"));
  EXPECT_EQ(read_file(from), "second");
  EXPECT_EQ(read_file(to), "first");

  // The target name is free here, so ENOENT can only come from the absent source.
  const auto missing = rename_without_replacing(folder.path() / "absent", folder.path() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

}  // namespace
}  // namespace vediz::platform
