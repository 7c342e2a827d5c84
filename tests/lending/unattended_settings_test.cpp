// The unattended settings' file on a real file system: read strictly, never taken for the
// defaults when it is broken, and kept aside when new settings replace a broken one.

#include "native/lending/unattended_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/lending/unattended_settings_store.h"
#include "native/platform/paths.h"
#include "tests/support/temp_folder.h"

namespace vediz::lending {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using vediz::testing::read_file;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// Fixes the name of a copy kept aside, which carries this time as `20250330T060000Z`.
const TimePoint saved_at = TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30}} + 6h;

// Called after a save, because listing a folder that does not exist throws. The order of the names
// is up to the system.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(platform::path_text(entry.path().filename()));
  }
  return names;
}

// The text of the defaults is pinned to the character, final newline included. The round trip uses
// both values, so a reader that answered with the default `true` whatever the text says would fail
// on `false`.
TEST(UnattendedSettingsFile, ReadsWhatItWritesInTheContractsForm) {
  EXPECT_EQ(unattended_settings_text(UnattendedSettings{}),
            "{\n  \"version\": 1,\n  \"resumeLending\": true\n}\n");
  for (const bool resume : {true, false}) {
    const auto parsed = parse_unattended_settings(unattended_settings_text({resume}));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->resume_lending, resume);
  }
}

TEST(UnattendedSettingsFile, RefusesAnythingButExactlyItsMembers) {
  // Values are not converted: the number 1 and the string "false" are refused where a boolean
  // belongs. In the text with the repeated member both values have the right type, so only the
  // repeat can be the reason; a plain JSON parse would keep one of them without a word.
  const struct {
    const char* text;
    const char* names;  // what the error must name
  } cases[] = {
      {R"({"version": 1, "resumeLending": true, "startAtLogin": true})", "`startAtLogin`"},
      {R"({"version": 1})", "`resumeLending`"},
      {R"({"version": 2, "resumeLending": true})", "`version`"},
      {R"({"version": 1, "resumeLending": 1})", "`resumeLending`"},
      {R"({"version": 1, "resumeLending": "false"})", "`resumeLending`"},
      {R"({"version": 1, "resumeLending": false, "resumeLending": true})", "resumeLending"},
      {R"([true])", ""},
      {R"({"version": 1, "resumeLending": tru)", ""},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.text);
    const auto parsed = parse_unattended_settings(broken.text);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error(), ::testing::StartsWith("自动运行设置无效："));
    EXPECT_THAT(parsed.error(), ::testing::HasSubstr(broken.names));
  }
}

TEST(UnattendedSettingsStore, NoFileGivesTheDefaultsAndSavedSettingsReadBack) {
  const TempFolder root;
  const auto folder = root.path() / "config" / "vediz";
  UnattendedSettingsStore store(folder);
  const auto defaults = store.load();
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->resume_lending);
  // Loading must not create the folder; the save below has to make both of its levels.
  EXPECT_FALSE(fs::exists(folder));

  // Saves `false` because the default is `true`: a load that missed the file would be caught by
  // the last check.
  ASSERT_TRUE(store.save({false}, saved_at));
  EXPECT_THAT(names_in(folder), UnorderedElementsAre("unattended-settings.json"));
  const auto loaded = UnattendedSettingsStore(folder).load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->resume_lending);
}

TEST(UnattendedSettingsStore, ABrokenFileIsReportedThenKeptAsideWhenReplaced) {
  const TempFolder folder;
  UnattendedSettingsStore store(folder.path());
  // Well-formed JSON with a value of the wrong type, so the refusal has to come from the check of
  // the member and must name it after the file's path.
  const std::string broken = R"({"version": 1, "resumeLending": "no"})";
  write_file(store.file(), broken);

  const auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(),
              ::testing::StartsWith(platform::path_text(store.file()) + ": 自动运行设置无效："));
  EXPECT_THAT(loaded.error(), ::testing::HasSubstr("`resumeLending`"));
  // The load leaves the broken text in place; only the save that follows moves it aside.
  EXPECT_EQ(read_file(store.file()), broken);

  ASSERT_TRUE(store.save({false}, saved_at));
  const auto kept = "unattended-settings.broken-20250330T060000Z.json";
  EXPECT_THAT(names_in(folder.path()), UnorderedElementsAre("unattended-settings.json", kept));
  EXPECT_EQ(read_file(folder.path() / kept), broken);

  // A second broken file in the same second: its copy's name is taken and nothing moves.
  write_file(store.file(), "{");
  // A new store with the same time asks for the same copy name, so the refusal comes from the file
  // already there and not from something the first store remembers.
  const auto refused = UnattendedSettingsStore(folder.path()).save({true}, saved_at);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("cannot keep "));
  // Still the broken text, so the new settings were not written before the old file had its copy.
  EXPECT_EQ(read_file(store.file()), "{");
}

}  // namespace
}  // namespace vediz::lending
