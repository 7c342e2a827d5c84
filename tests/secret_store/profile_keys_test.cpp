/*
 * Checks the profile key record in two stages: first the encoding alone, without a keyring, then
 * saving and loading through a real one. The keyring tests share a fixture that requires a
 * throwaway session and deletes the item after each test, so that none sees the keys of another.
 * They check the effects from outside as well, by counting items and searching the session's
 * files. The locked keyring has its own fixture, because no clean-up is possible once it is
 * locked.
 */
#include "native/provider_process/profile_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deployment_settings.h"
#include "native/platform/secret_store.h"
#include "tests/secret_store/keyring_session.h"

namespace vediz::provider_process {

// Readable failure messages instead of the record's bytes.
void PrintTo(const ProfileKeys& keys, std::ostream* out) {
  *out << to_json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string application(deployment::application_identifier);
const std::string item(profile_keys_item);

// Compares the exact text, so a renamed member or a changed order fails here, even where decoding
// its own output would still work.
TEST(ProfileKeysCodec, RecordHasThePagesKeysInOrder) {
  EXPECT_EQ(to_json(ProfileKeys{"vdz-a", "runtime-b"}).dump(),
            R"({"apiKey":"vdz-a","runtimeApiKey":"runtime-b"})");
}

TEST(ProfileKeysCodec, DecodesWhatItEncoded) {
  // The explicit length keeps the NUL inside the second key: 3 + 1 + 6 = 10 bytes. Built from the
  // literal alone, the string would end after "nul".
  const ProfileKeys keys{"vdz-密钥 \"q\" \\", std::string("nul\0inside", 10)};
  const auto encoded = encode_profile_keys(keys);
  ASSERT_TRUE(encoded.ok());
  const auto decoded = decode_profile_keys(*encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, keys);
}

TEST(ProfileKeysCodec, AMissingKeyReadsAsNone) {
  const auto decoded = decode_profile_keys(R"({"apiKey":"vdz-a"})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, (ProfileKeys{"vdz-a", ""}));
}

// An absent member is allowed, but one that is null or a number is not, and "null" is valid JSON
// without being a record. The last value fails because FF is not UTF-8. One fixed text serves all
// these cases, so no part of a stored key can get into an error.
TEST(ProfileKeysCodec, UndecodableValuesFailWithoutQuotingThem) {
  const std::vector<std::string> stored_values = {
      "",
      "vdz-secret-in-plain-text",
      R"({"apiKey":"vdz-secret-cut-short)",
      R"(["vdz-secret-in-a-list"])",
      "null",
      R"({"apiKey":"vdz-secret","runtimeApiKey":7})",
      R"({"apiKey":null,"runtimeApiKey":"vdz-secret"})",
      "{\"apiKey\":\"vdz-secret-\xff\"}",
  };
  for (const auto& stored : stored_values) {
    SCOPED_TRACE(stored);
    const auto decoded = decode_profile_keys(stored);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), "stored profile keys cannot be decoded");
  }
}

TEST(ProfileKeysCodec, KeysThatAreNotUtf8CannotBeEncoded) {
  // C3 starts a two-byte character that does not follow. The keys are refused and not repaired,
  // since a repaired key would be a different key.
  const auto encoded = encode_profile_keys(ProfileKeys{"vdz-\xc3", ""});
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error(), "profile keys are not valid UTF-8");
}

class ProfileKeysInKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test saves keys outside
    // the throwaway session.
    ASSERT_FALSE(keyring_session::private_home().empty())
        << "run through run_in_keyring_session.sh, which keeps the user's own keyring out of reach";
  }

  // Deleting must succeed even when the test left no item, as after clearing.
  void TearDown() override { EXPECT_TRUE(platform::delete_secret(application, item).ok()); }

  static void save(const ProfileKeys& keys) {
    const auto saved = save_profile_keys(system_key_store(), keys);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  static ProfileKeys load() {
    auto loaded = load_profile_keys(system_key_store());
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    // The placeholder pair differs from two empty keys, so an error can't pass for an empty store.
    return loaded.ok() ? *loaded : ProfileKeys{"<failed>", "<failed>"};
  }

  // Every keyring file of the session, concatenated.
  static std::string keyring_files() {
    std::string bytes;
    const auto folder = keyring_session::private_home() / "data" / "keyrings";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return bytes;
  }
};

TEST_F(ProfileKeysInKeyring, NothingStoredLoadsTwoEmptyKeys) {
  EXPECT_EQ(load(), ProfileKeys{});
}

TEST_F(ProfileKeysInKeyring, LoadsWhatWasSaved) {
  // The cases are saved over one another without clearing, so an old value that survived would
  // show up in the next comparison. One empty key of the two is still stored, and spaces, line
  // breaks and quotes must come back untouched.
  const std::vector<ProfileKeys> cases = {
      {"vdz-0123456789abcdef", ""},
      {"", "runtime-only"},
      {"vdz-密钥-ключ-🔑", R"(with "quotes", \backslash\ and {"json":1})"},
      {" padded ", "line\nbreak\ttab"},
  };
  for (const auto& keys : cases) {
    SCOPED_TRACE(keys.api_key + " / " + keys.runtime_api_key);
    save(keys);
    EXPECT_EQ(load(), keys);
  }
}

TEST_F(ProfileKeysInKeyring, SavingAgainOverwritesBothKeysInOneItem) {
  save({"vdz-first", "runtime-first"});
  save({"vdz-second", ""});

  EXPECT_EQ(load(), (ProfileKeys{"vdz-second", ""}));
  // A second item would mean that the save added a record and did not replace the first.
  EXPECT_EQ(keyring_session::count_items_of(application), 1u);
}

TEST_F(ProfileKeysInKeyring, SavingTwoEmptyKeysLeavesNoItem) {
  save({"vdz-to-be-cleared", "runtime-to-be-cleared"});
  // Makes sure there is an item to remove, so the later count of 0 is the work of the clearing
  // save.
  ASSERT_EQ(keyring_session::count_items_of(application), 1u);

  save({});

  EXPECT_EQ(keyring_session::count_items_of(application), 0u);
  EXPECT_EQ(load(), ProfileKeys{});
  // Clearing must also succeed when nothing is stored.
  save({});
}

TEST_F(ProfileKeysInKeyring, AStoredValueThatCannotBeDecodedIsAnError) {
  // Goes around the encoder to put text into the item that no save would write. The load has to
  // report it: two empty keys would look as if nothing had been stored.
  ASSERT_TRUE(
      platform::save_secret(application, item, "written by hand", "vdz-secret{not json").ok());

  const auto loaded = load_profile_keys(system_key_store());

  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "stored profile keys cannot be decoded");
}

TEST_F(ProfileKeysInKeyring, KeysNeverReachTheDiskInTheClear) {
  const ProfileKeys keys{"vdz-cleartext-canary-7f3e9a", "运行时密钥-canary-51b2"};
  // Taken before the save, so that the comparison below can tell that the keyring files changed.
  const auto keyrings_before = keyring_files();

  save(keys);

  ASSERT_EQ(load(), keys);
  // The daemon has written the item to its file, so a clear copy would be there by now.
  ASSERT_NE(keyring_files(), keyrings_before);
  // Searches the whole home folder and not just the keyrings, so a clear copy in another file
  // there is found too.
  const auto home = keyring_session::private_home();
  EXPECT_THAT(keyring_session::files_containing(home, keys.api_key), ::testing::IsEmpty());
  EXPECT_THAT(keyring_session::files_containing(home, keys.runtime_api_key), ::testing::IsEmpty());
}

class LockedKeyring : public ProfileKeysInKeyring {
 protected:
  // Nothing can unlock the keyring again; the session and its keyring are thrown away after.
  void TearDown() override {}
};

// The keys have to be saved before the lock, so that there is something to protect. Loading must
// give an error and not two empty keys, which would look like an empty store.
TEST_F(LockedKeyring, KeysCannotBeReadWrittenOrClearedAndNoneAreMadeUp) {
  save({"vdz-stored-before-lock", "runtime-stored-before-lock"});
  keyring_session::lock_default_collection();
  const std::string locked = "secret service unavailable: the keyring holding the secret is locked";

  const auto loaded = load_profile_keys(system_key_store());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), locked);

  const auto cleared = save_profile_keys(system_key_store(), {});
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), locked);
  // The refused clearing left the item in place. The search counts locked items as well.
  EXPECT_EQ(keyring_session::count_items_of(application), 1u);

  const auto saved = save_profile_keys(system_key_store(), {"vdz-new", ""});
  ASSERT_FALSE(saved.ok());
  // Checks just the prefix and the word "locked" here, unlike the exact text expected for loading
  // and clearing.
  EXPECT_THAT(saved.error(), StartsWith("secret service unavailable: "));
  EXPECT_THAT(saved.error(), HasSubstr("locked"));
}

}  // namespace
}  // namespace vediz::provider_process
