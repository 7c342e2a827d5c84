// The record of wanted lending on a real file system.

#include "native/lending/wanted_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/platform/paths.h"
#include "tests/support/temp_folder.h"

namespace vediz::lending {
namespace {

using vediz::testing::TempFolder;
using vediz::testing::write_file;

TEST(WantedStore, NothingWantedWithoutAFileAndARecordReadsBackAsWritten) {
  TempFolder folder;
  // The folder `app` does not exist yet: the load has to take that as nothing recorded, and the
  // first save has to create it.
  const WantedStore store(folder.path() / "app");
  const auto missing = store.load();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, WantedRecord{});

  // The first path holds a space and characters outside ASCII, which a wrong text encoding would
  // damage. The second record replaces the first and has no agent, so nothing of the earlier one
  // may remain.
  for (const WantedRecord& record :
       {WantedRecord{true, RunningAgent{4242, folder.path() / "控制 文件.json"}},
        WantedRecord{false, std::nullopt}}) {
    ASSERT_TRUE(store.save(record));
    const auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, record);
  }
}

TEST(WantedStore, ARecordThatDoesNotReadIsAnErrorNamingTheFile) {
  // Among these, `agent` must be present even when there is none, and a process id of 0 is
  // refused.
  const std::vector<std::string> broken = {
      "",
      "{\"version\":1,\"wanted\":true}",
      "{\"version\":2,\"wanted\":true,\"agent\":null}",
      "{\"version\":1,\"wanted\":\"yes\",\"agent\":null}",
      "{\"version\":1,\"wanted\":true,\"agent\":{\"pid\":0,\"controlFile\":\"c\"}}",
      "{\"version\":1,\"wanted\":true,\"wanted\":false,\"agent\":null}",
  };
  TempFolder folder;
  const WantedStore store(folder.path());
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    write_file(store.file(), text);
    const auto loaded = store.load();
    ASSERT_FALSE(loaded);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(loaded.error().rfind(platform::path_text(store.file()) + ": ", 0), 0U)
        << loaded.error();
  }
}

}  // namespace
}  // namespace vediz::lending
