// Owner-only files on a real file system. The tests run as root on the build machine, which
// ignores permission bits, so failures are made by other means (a file size limit, a folder
// where the file should be, a file where a folder should be).

#include "native/platform/owner_only_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/posix_files.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vediz::testing::FileSizeLimit;
using vediz::testing::mode_of;
using vediz::testing::names_in;
using vediz::testing::read_file;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// A failed ASSERT leaves only this helper, not the test that called it, so the checks after a
// failed write still run and report.
void write_or_fail(const fs::path& file, std::string_view bytes) {
  const auto written = write_owner_only_file(file, bytes);
  ASSERT_TRUE(written.ok()) << written.error();
}

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. An
// absent file gives nullopt, while a failed read gives "<failed>", so an error is never taken for
// absence.
std::optional<std::string> read_or_fail(const fs::path& file) {
  auto content = read_owner_only_file(file);
  EXPECT_TRUE(content.ok()) << content.error();
  return content.ok() ? *content : std::optional<std::string>("<failed>");
}

// Each test gets a fixture of its own. The "keys" folder is not created here, so a test's first
// write has to make it unless the test did so itself.
class OwnerOnlyFile : public ::testing::Test {
 protected:
  TempFolder temp;
  fs::path file() const { return temp.path() / "keys" / "item"; }
};

TEST_F(OwnerOnlyFile, WriteMakesMissingFoldersOwnerOnlyAndTheFileOwnerOnly) {
  // A permissive umask must not widen what is created.
  const mode_t old_umask = ::umask(0);
  // Two missing levels, so that the folder in between is checked as well as the last one. With a
  // umask of 0 nothing is masked off, so 0700 and 0600 must come from the writer itself.
  const auto nested = temp.path() / "a" / "b" / "item";
  const auto written = write_owner_only_file(nested, "vdz-secret");
  ::umask(old_umask);
  // The umask belongs to the whole process and is already restored here, because a failed ASSERT
  // would leave the test at once.
  ASSERT_TRUE(written.ok()) << written.error();

  EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(nested), 0600u);
  EXPECT_EQ(read_or_fail(nested), "vdz-secret");
}

TEST_F(OwnerOnlyFile, AnExistingFolderKeepsItsMode) {
  fs::create_directory(temp.path() / "keys");
  // Set explicitly, since the mode from create_directory passes through the umask. 0755 differs
  // from the 0700 that a folder made by the writer gets.
  fs::permissions(temp.path() / "keys", fs::perms(0755));
  write_or_fail(file(), "x");
  EXPECT_EQ(mode_of(temp.path() / "keys"), 0755u);
}

TEST_F(OwnerOnlyFile, ReplacingKeepsTheModeAndLeavesOnlyTheFile) {
  // The first text is longer on purpose: writing over it in place without cutting the file would
  // leave "second and longer than the second".
  write_or_fail(file(), "first, and longer than the second");
  write_or_fail(file(), "second");

  EXPECT_EQ(read_or_fail(file()), "second");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_THAT(names_in(file().parent_path()), ElementsAre("item"));
}

TEST_F(OwnerOnlyFile, ContentPassesByteForByte) {
  // The length of 12 is given because a plain C string would end at the NUL and keep only "nul".
  // Together with the filler the content is 100012 bytes.
  const std::string bytes = std::string("nul\0inside\xff\n", 12) + std::string(100000, 'k');
  write_or_fail(file(), bytes);
  EXPECT_EQ(read_or_fail(file()), bytes);
  // Empty content is still content: it must read back as an empty string, not as the nullopt of an
  // absent file.
  write_or_fail(file(), "");
  EXPECT_EQ(read_or_fail(file()), "");
}

TEST_F(OwnerOnlyFile, WritingOverALinkReplacesTheLinkNotWhatItPointsTo) {
  const auto elsewhere = temp.path() / "elsewhere";
  write_file(elsewhere, "not ours to change");
  fs::create_directory(file().parent_path());
  // The link has to be there before the write, so its folder is made by hand. A write that
  // followed the link would change the other file.
  fs::create_symlink(elsewhere, file());

  write_or_fail(file(), "vdz-secret");

  EXPECT_EQ(read_file(elsewhere), "not ours to change");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(read_or_fail(file()), "vdz-secret");
}

TEST_F(OwnerOnlyFile, AFailedWriteLeavesTheOldContentAndNoTemporaryFile) {
  write_or_fail(file(), "old content");
  Result<void> written;
  {
    // The limit covers only this block, so the checks below run without it. The 4096 bytes go past
    // 1024, which makes the write fail even for root.
    const FileSizeLimit limit(1024);
    written = write_owner_only_file(file(), std::string(4096, 'n'));
  }
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error(), StartsWith("cannot write " + file().string() + ": "));
  EXPECT_THAT(written.error(), HasSubstr("os error"));
  EXPECT_EQ(read_or_fail(file()), "old content");
  EXPECT_THAT(names_in(file().parent_path()), ElementsAre("item"));
}

TEST_F(OwnerOnlyFile, WritesThatCannotHappenSayWhereAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& root)> prepare;
  };
  // Each prepare function sets up the obstacle under the root it is given and returns the path to
  // write to.
  const std::vector<Case> cases = {
      {"a non-empty folder where the file should be",
       [](const fs::path& root) {
         // The inner folder keeps "item" from being empty, so it cannot be cleared away with a
         // plain rmdir.
         fs::create_directories(root / "item" / "inside");
         return root / "item";
       }},
      {"a regular file where a folder should be",
       [](const fs::path& root) {
         write_file(root / "plain", "");
         return root / "plain" / "item";
       }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    const TempFolder root;
    const auto target = prepare(root.path());
    // The listing taken before the write holds just the obstacle, "item" or "plain". Any temporary
    // file or folder left in the root would show up as a further name.
    const auto before = names_in(root.path());

    const auto written = write_owner_only_file(target, "vdz-secret");

    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error(), StartsWith("cannot write " + target.string() + ": "));
    EXPECT_EQ(names_in(root.path()), before);
  }
}

TEST_F(OwnerOnlyFile, ReadingRefusesFilesOthersCouldSeeOrPlant) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;
    std::string refusal;
  };
  // The mode is set after the file is written, so the umask plays no part. The inner lambda holds
  // its own copy of the mode, which it needs once the outer call has returned.
  const auto with_mode = [](unsigned mode) {
    return [mode](const fs::path& file) {
      write_file(file, "vdz-secret");
      fs::permissions(file, fs::perms(mode));
    };
  };
  const std::string loose = "are too open: group or others may read or write it; run chmod 600 ";
  // The first row has the message show the mode in octal. The four after it each set a single bit
  // beyond the owner's, such as 0020 in 0620, so every one of those bits must be enough for a
  // refusal.
  const std::vector<Case> cases = {
      {"readable by all", with_mode(0644), "permissions 0644 for "},
      {"writable by the group", with_mode(0620), loose},
      {"readable by others only", with_mode(0604), loose},
      {"writable by others only", with_mode(0602), loose},
      {"readable by the group only", with_mode(0640), loose},
      {"a link to an owner-only file",
       [](const fs::path& file) {
         // What the link points to would be accepted if read directly, so the refusal can only be
         // due to the link.
         const auto real = file.parent_path() / "real";
         write_file(real, "vdz-secret");
         fs::permissions(real, fs::perms(0600));
         fs::create_symlink(real, file);
       },
       "is a symbolic link; refusing to read it"},
      {"a dangling link",
       [](const fs::path& file) { fs::create_symlink(file.parent_path() / "nothing", file); },
       "is a symbolic link; refusing to read it"},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); },
       "is not a regular file; refusing to read it"},
      // Would block an ordinary open until someone writes to it.
      {"a named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "is not a regular file; refusing to read it"},
  };
  for (const auto& [name, make, refusal] : cases) {
    SCOPED_TRACE(name);
    const TempFolder root;
    const auto target = root.path() / "item";
    make(target);

    const auto content = read_owner_only_file(target);

    ASSERT_FALSE(content.ok());
    EXPECT_THAT(content.error(), HasSubstr(target.string()));
    EXPECT_THAT(content.error(), HasSubstr(refusal));
    // The message may name the file but must not repeat its content, since errors get shown and
    // logged.
    EXPECT_THAT(content.error(), ::testing::Not(HasSubstr("vdz-secret")));
  }
}

TEST_F(OwnerOnlyFile, ReadingAcceptsOwnerOnlyModesAndReadsAbsenceAsNothing) {
  // None of these modes has a bit in 0077, while the refused 0640 has 0040. The trace prints the
  // mode in decimal, so 0600 appears as 384.
  for (const unsigned mode : {0600u, 0400u, 0700u}) {
    SCOPED_TRACE(mode);
    const TempFolder root;
    write_file(root.path() / "item", "vdz-secret");
    fs::permissions(root.path() / "item", fs::perms(mode));
    EXPECT_EQ(read_or_fail(root.path() / "item"), "vdz-secret");
  }
  // Here even the "keys" folder is missing, and that too must read as absence.
  EXPECT_EQ(read_or_fail(file()), std::nullopt);
}

TEST_F(OwnerOnlyFile, RemovingDeletesTheFileAndAbsenceIsNoError) {
  write_or_fail(file(), "vdz-secret");

  const auto removed = remove_owner_only_file(file());
  ASSERT_TRUE(removed.ok()) << removed.error();
  // symlink_status looks at the name itself, so even a dangling link left behind would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
  EXPECT_EQ(read_or_fail(file()), std::nullopt);

  // First only the file is missing, then its folder as well.
  EXPECT_TRUE(remove_owner_only_file(file()).ok());
  EXPECT_TRUE(remove_owner_only_file(temp.path() / "no-folder" / "item").ok());

  // A folder with something in it now has the file's name. Removing must refuse it rather than
  // delete a whole tree.
  fs::create_directories(file() / "inside");
  const auto refused = remove_owner_only_file(file());
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), StartsWith("cannot remove " + file().string() + ": "));
}

}  // namespace
}  // namespace vediz::platform
