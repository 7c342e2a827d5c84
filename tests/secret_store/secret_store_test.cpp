/*
 * Saves, loads and deletes secrets in the keyring of a private session, each value addressed by an
 * application and an item name. The fixture stops a test unless that session is set up, and
 * afterwards deletes the items the tests use, so the next test starts without them. Reads go
 * through stored(), which reports a failed load and passes a missing item on as nullopt.
 */
#include "native/platform/secret_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/secret_store/keyring_session.h"

namespace vediz::platform {
namespace {

const std::string application = "org.example.secret-store-tests";
const std::string other_application = "org.example.secret-store-tests.other";

class SecretStoreInKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so none of the saves below run.
    ASSERT_FALSE(keyring_session::private_home().empty())
        << "run through run_in_keyring_session.sh, which keeps the user's own keyring out of reach";
  }

  void TearDown() override {
    // Not every test writes all four pairs, so this relies on deleting a missing item being a
    // success. A test that uses a new item name must add it here.
    for (const auto& item : {"first", "second"}) {
      EXPECT_TRUE(delete_secret(application, item).ok());
      EXPECT_TRUE(delete_secret(other_application, item).ok());
    }
  }

  static std::optional<std::string> stored(const std::string& app, const std::string& item) {
    auto loaded = load_secret(app, item);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    // A failed load also yields nullopt, but the failure is already recorded, so a comparison with
    // nullopt cannot hide it.
    return loaded.ok() ? *loaded : std::nullopt;
  }
};

TEST_F(SecretStoreInKeyring, KeepsEveryByteOfTheValue) {
  // The explicit length 12 (6 + 1 + 5) keeps the NUL and what follows; a plain literal would end
  // after "before".
  const std::vector<std::string> values = {
      "vdz-plain-key",
      "",
      std::string("before\0after", 12),
      "\xff\xfe not UTF-8",
      "密钥 \"quoted\" \\ back\nslash",
      std::string(std::size_t{64} * 1024, 'k'),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(save_secret(application, "first", "test secret", value).ok());
    EXPECT_EQ(stored(application, "first"), value);
  }
}

TEST_F(SecretStoreInKeyring, NothingStoredIsNoValueRatherThanAnEmptyOne) {
  EXPECT_EQ(stored(application, "first"), std::nullopt);
}

TEST_F(SecretStoreInKeyring, SavingAgainReplacesTheOneItem) {
  ASSERT_TRUE(save_secret(application, "first", "test secret", "old").ok());
  ASSERT_TRUE(save_secret(application, "first", "test secret", "new").ok());

  EXPECT_EQ(stored(application, "first"), "new");
  EXPECT_EQ(keyring_session::count_items_of(application), 1u);
}

TEST_F(SecretStoreInKeyring, DeleteRemovesTheItemAndAcceptsAMissingOne) {
  ASSERT_TRUE(save_secret(application, "first", "test secret", "value").ok());

  const auto deleted = delete_secret(application, "first");
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(keyring_session::count_items_of(application), 0u);
  EXPECT_EQ(stored(application, "first"), std::nullopt);

  const auto deleted_again = delete_secret(application, "first");
  EXPECT_TRUE(deleted_again.ok()) << deleted_again.error();
}

TEST_F(SecretStoreInKeyring, ApplicationAndItemKeepValuesApart) {
  ASSERT_TRUE(save_secret(application, "first", "test secret", "one").ok());
  ASSERT_TRUE(save_secret(application, "second", "test secret", "two").ok());
  ASSERT_TRUE(save_secret(other_application, "first", "test secret", "three").ok());

  ASSERT_TRUE(delete_secret(application, "first").ok());

  EXPECT_EQ(stored(application, "first"), std::nullopt);
  EXPECT_EQ(stored(application, "second"), "two");
  EXPECT_EQ(stored(other_application, "first"), "three");
}

}  // namespace
}  // namespace vediz::platform
