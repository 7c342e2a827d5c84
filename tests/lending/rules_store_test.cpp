// The rules file on a real file system: what the user wrote is never lost or taken for defaults.

#include "native/lending/rules_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#endif

#include <functional>
#include <string>
#include <vector>

#include "native/lending/rules_file.h"
#include "native/platform/error.h"
#include "native/platform/paths.h"
#include "tests/support/temp_folder.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif

namespace vediz::lending {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using vediz::testing::read_file;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

#ifdef _WIN32
// What the system reports when a folder is read as if it were a file. Windows already refuses to
// open it, while POSIX systems fail the read with EISDIR, so the expected text differs by
// platform.
constexpr int folder_not_readable = ERROR_ACCESS_DENIED;
constexpr int name_taken = ERROR_ALREADY_EXISTS;
#else
constexpr int folder_not_readable = EISDIR;
constexpr int name_taken = EEXIST;
#endif

// Paths as the store's errors write them.
std::string text(const fs::path& path) {
  return platform::path_text(path);
}

// The store takes the time of a save from its caller, so the name of a kept copy is known in
// advance: this time gives `20250330T060000Z`. Tests add a second or an hour to get a different
// name.
const TimePoint saved_at = TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30}} + 6h;

// Set apart from the defaults, so a load that fell back to them could not pass for one that read
// these rules.
LendingRules some_rules() {
  LendingRules rules;
  rules.schedule = {true, {{Weekday::sunday, {22 * 60}, {6 * 60}}}};
  rules.idle = {true, 10};
  rules.programs = {true, {"game.exe", "顶级游戏"}, true};
  rules.battery = {true};
  return rules;
}

// Lists only the folder's direct children, in whatever order the system gives them, which is why
// callers compare without order. As the callers match the complete list, a leftover temporary file
// would fail them too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(text(entry.path().filename()));
  }
  return names;
}

// Files that are there but hold no rules the app can use, each with the error a load gives.
struct BrokenFile {
  const char* name;
  // Both functions take the path because each test puts the file in a temporary folder of its own.
  std::function<void(const fs::path& file)> make;
  std::function<std::string(const fs::path& file)> expected_error;
};

// Takes the expected reason from the parser itself, so these tests pin only the path in front of
// it. The content has to be text that parse_rules refuses, since its error is read without a
// check.
std::string parse_error_for(const fs::path& file, const std::string& content) {
  return text(file) + ": " + parse_rules(content).error();
}

// The text of the defaults with the 12 characters `"minutes": 3` replaced, so nothing but the
// range check can refuse it. This relies on rules_text writing one space after the colon and on a
// default of 3; if the pattern is not found, replace throws.
const std::string out_of_range = [] {
  auto text = rules_text(LendingRules{});
  text.replace(text.find("\"minutes\": 3"), 12, "\"minutes\": 0");
  return text;
}();

const std::vector<BrokenFile> broken_files = {
    {"cut short", [](const fs::path& file) { write_file(file, "{\"version\": 1, \"sche"); },
     [](const fs::path& file) { return parse_error_for(file, "{\"version\": 1, \"sche"); }},
    {"a rule out of range", [](const fs::path& file) { write_file(file, out_of_range); },
     [](const fs::path& file) {
       return text(file) + ": 出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0";
     }},
    {"empty", [](const fs::path& file) { write_file(file, ""); },
     [](const fs::path& file) { return parse_error_for(file, ""); }},
    // Unreadable as root too: a folder where the file should be.
    {"a folder in its place", [](const fs::path& file) { write_file(file / "inside", "mine"); },
     [](const fs::path& file) {
       // This error comes from the operating system and not from the parser, so it has the `cannot
       // read` form.
       return "cannot read " + text(file) + ": " + platform::os_error_text(folder_not_readable);
     }},
};

// What is at the rules file's place, to compare before and after.
std::string snapshot(const fs::path& file) {
  // The prefix keeps a folder from comparing equal to a plain file with the same content. It works
  // for the kept copy as well as for the rules file.
  return fs::is_directory(file) ? "folder:" + read_file(file / "inside") : read_file(file);
}

TEST(RulesStore, NoFileGivesTheDefaultsAndMakesNothing) {
  const TempFolder root;
  // The second folder lacks two levels. If a load made either of them, `not-yet` would show up in
  // the listing of the root below.
  for (const auto& folder : {root.path(), root.path() / "not-yet" / "vediz"}) {
    SCOPED_TRACE(folder);
    RulesStore store(folder);
    const auto rules = store.load();
    ASSERT_TRUE(rules.ok()) << rules.error();
    EXPECT_EQ(*rules, LendingRules{});
  }
  EXPECT_TRUE(names_in(root.path()).empty());
}

TEST(RulesStore, SavedRulesReadBackInAFolderMadeForThem) {
  const TempFolder root;
  const auto folder = root.path() / "config" / "vediz";
  RulesStore store(folder);
  ASSERT_TRUE(store.load().ok());
  // The first save has to create both `config` and `vediz`. The next one comes a second later, so
  // a copy wrongly kept aside would have a free name and would show up in the listing.
  ASSERT_TRUE(store.save(some_rules(), saved_at));
  ASSERT_TRUE(store.save(some_rules(), saved_at + 1s));  // over a valid file: nothing kept aside
  EXPECT_THAT(names_in(folder), UnorderedElementsAre("lending-rules.json"));
  EXPECT_EQ(read_file(store.file()), rules_text(some_rules()));

  // A new store remembers nothing of the saves, so these rules can only come from the file.
  RulesStore fresh(folder);
  const auto rules = fresh.load();
  ASSERT_TRUE(rules.ok()) << rules.error();
  EXPECT_EQ(*rules, some_rules());
}

// A load only reports: the content stays the same and no copy appears. Setting the file aside is
// left to a save.
TEST(RulesStore, ABrokenFileIsAnErrorNamingItAndIsLeftAsItIs) {
  for (const auto& broken : broken_files) {
    SCOPED_TRACE(broken.name);
    const TempFolder folder;
    RulesStore store(folder.path());
    broken.make(store.file());
    const auto before = snapshot(store.file());

    const auto rules = store.load();
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error(), broken.expected_error(store.file()));
    EXPECT_EQ(snapshot(store.file()), before);
    EXPECT_THAT(names_in(folder.path()), UnorderedElementsAre("lending-rules.json"));
  }
}

TEST(RulesStore, SavingOverABrokenFileKeepsItUnderItsTimeStampedName) {
  for (const auto& broken : broken_files) {
    // Whether the store saw the file fail to load or meets it first when saving.
    for (const bool loaded_first : {true, false}) {
      SCOPED_TRACE(std::string(broken.name) + (loaded_first ? ", loaded first" : ", not loaded"));
      // Each of the two runs needs a new folder and store, because a successful save leaves a
      // valid file behind and there would be nothing broken left to meet.
      const TempFolder folder;
      RulesStore store(folder.path());
      broken.make(store.file());
      const auto before = snapshot(store.file());
      if (loaded_first) {
        ASSERT_FALSE(store.load().ok());
      }

      const auto saved = store.save(some_rules(), saved_at);
      ASSERT_TRUE(saved.ok()) << saved.error();
      const auto kept = folder.path() / "lending-rules.broken-20250330T060000Z.json";
      EXPECT_THAT(names_in(folder.path()),
                  UnorderedElementsAre("lending-rules.json", text(kept.filename())));
      // For the folder in the file's place this shows that it was kept together with what is
      // inside it.
      EXPECT_EQ(snapshot(kept), before);
      const auto rules = RulesStore(folder.path()).load();
      ASSERT_TRUE(rules.ok()) << rules.error();
      EXPECT_EQ(*rules, some_rules());
    }
  }
}

// The file is broken again by hand before each save. Saves at 06:00 and 07:00 give two different
// names, and the third, again at 07:00, asks for the second one's name.
TEST(RulesStore, EachBrokenFileKeepsItsOwnCopyAndATakenNameIsAnError) {
  const TempFolder folder;
  RulesStore store(folder.path());
  write_file(store.file(), "first");
  ASSERT_TRUE(store.save(some_rules(), saved_at));
  write_file(store.file(), "second");
  ASSERT_TRUE(store.save(some_rules(), saved_at + 1h));
  const std::vector<std::string> both = {"lending-rules.json",
                                         "lending-rules.broken-20250330T060000Z.json",
                                         "lending-rules.broken-20250330T070000Z.json"};
  EXPECT_THAT(names_in(folder.path()), UnorderedElementsAreArray(both));

  // A third in the same second as the second: its copy's name is taken, and nothing moves.
  write_file(store.file(), "third");
  const auto saved = store.save(some_rules(), saved_at + 1h);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "cannot keep " + text(store.file()) + " as " +
                               text(folder.path() / both[2]) + ": " +
                               platform::os_error_text(name_taken));
  EXPECT_THAT(names_in(folder.path()), UnorderedElementsAreArray(both));
  // The new rules must not be written before the old file has its copy, or this text would be lost
  // when the name turns out to be taken.
  EXPECT_EQ(read_file(store.file()), "third");
  EXPECT_EQ(read_file(folder.path() / both[1]), "first");
  EXPECT_EQ(read_file(folder.path() / both[2]), "second");
}

#ifndef _WIN32
using vediz::testing::FileSizeLimit;

TEST(RulesStore, ASaveThatCannotWritePutsTheBrokenFileBack) {
  const TempFolder folder;
  RulesStore store(folder.path());
  write_file(store.file(), "mine");
  ASSERT_FALSE(store.load().ok());
  Result<void> saved;
  {
    // The text of the rules is longer than 16 bytes, so writing it fails with EFBIG, while
    // renaming a file is not affected by such a limit. The limit ends with this block, which lets
    // the later save go through.
    const FileSizeLimit limit(16);
    saved = store.save(some_rules(), saved_at);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(),
            "cannot write " + text(store.file()) + ": " + platform::os_error_text(EFBIG));
  // A single name means that the kept copy was moved back and no half-written file stayed behind.
  EXPECT_THAT(names_in(folder.path()), UnorderedElementsAre("lending-rules.json"));
  EXPECT_EQ(read_file(store.file()), "mine");
  // Still reported, never the defaults; a later save still keeps it.
  EXPECT_THAT(RulesStore(folder.path()).load().error(), StartsWith(text(store.file())));
  // Uses the same time as the failed save. That works only because the failed save left nothing
  // under the copy's name; otherwise the name would be taken.
  ASSERT_TRUE(store.save(some_rules(), saved_at));
  EXPECT_EQ(read_file(folder.path() / "lending-rules.broken-20250330T060000Z.json"), "mine");
}
#endif

}  // namespace
}  // namespace vediz::lending
