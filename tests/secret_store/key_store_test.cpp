// Where a headless server keeps the profile's keys, with real files, real session buses and a
// real gnome-keyring (see CMakeLists.txt for the session each group runs in).

#include "native/provider_process/key_store.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deployment_settings.h"
#include "native/platform/owner_only_file.h"
#include "native/platform/secret_store.h"
#include "native/provider_process/profile_keys.h"
#include "tests/secret_store/keyring_session.h"
#include "tests/support/scoped_variable.h"

namespace vediz::provider_process {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::ScopedVariable;

// A fresh folder, removed with everything in it.
class Folder {
 public:
  // mkdtemp replaces the X characters in the buffer it is given, so it needs a writable string and
  // not a literal.
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "key-store.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    // The overload with an error code keeps the destructor from throwing when something can't be
    // removed. remove_all deletes a symbolic link itself and not its target, so a link placed in
    // the folder leaves what it points to alone.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, and while the other object still uses it.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes past the store, so a test can supply content that the store did not produce. The
// temporary stream closes at the end of the statement, so the bytes can be read back once this
// returns.
void write_plain(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Returns the bytes as stored, without decoding. A file that can't be opened reads as an empty
// string.
std::string read_plain(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat looks at the path itself, so a symbolic link would show its own mode and not that of its
// target. The mask keeps the set-id and sticky bits too, so a comparison with 0600 also fails when
// one of those is set.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

ProfileKeys load_or_fail(const KeyStore& store) {
  auto loaded = load_profile_keys(store);
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  // A failed load returns a pair that differs from two empty keys. Otherwise a test that expects
  // nothing stored would see its comparison pass after an error.
  return loaded.ok() ? *loaded : ProfileKeys{"<failed>", "<failed>"};
}

// A fatal assertion leaves just this helper. The test goes on after the call and is still reported
// as failed.
void save_or_fail(const KeyStore& store, const ProfileKeys& keys) {
  const auto saved = save_profile_keys(store, keys);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

// Names both the credential file and the owner-only file.
const std::string item_name(profile_keys_item);
const std::string application(deployment::application_identifier);

// The table holds the four combinations of the two facts. The first two rows show that the
// credentials win whatever the bus offers, the last that the file is the fallback when neither is
// there.
TEST(KeyStoreChoice, CredentialsFirstThenAPresentSecretServiceThenAnOwnerOnlyFile) {
  struct Case {
    bool credentials_item_present;
    bool secret_service_present;
    KeyStoreKind chosen;
  };
  const std::vector<Case> cases = {
      {true, true, KeyStoreKind::service_credentials},
      {true, false, KeyStoreKind::service_credentials},
      {false, true, KeyStoreKind::system},
      {false, false, KeyStoreKind::owner_only_file},
  };
  for (const auto& [credentials, secret_service, chosen] : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "credentials " << credentials << ", secret service " << secret_service);
    EXPECT_EQ(headless_key_store_kind(credentials, secret_service), chosen);
  }
}

// Loading works on a file that the test wrote by hand, while saving new keys and clearing with two
// empty keys both fail with the same text, which names the file. The final comparison shows that
// the refused calls left its bytes alone.
TEST(KeyStoreFiles, ServiceCredentialsAreReadButNeverChangedHere) {
  const Folder folder;
  const auto file = folder.path() / item_name;
  const std::string stored = R"({"apiKey":"vdz-from-unit","runtimeApiKey":"runtime-from-unit"})";
  write_plain(file, stored);
  const auto store = KeyStore::service_credentials(file);

  EXPECT_EQ(store.description(), "service credentials " + file.string() + " (read only)");
  EXPECT_EQ(load_or_fail(store), (ProfileKeys{"vdz-from-unit", "runtime-from-unit"}));

  const std::string read_only = "the profile keys come from the service's credentials (" +
                                file.string() + ") and are changed there";
  for (const ProfileKeys& keys : {ProfileKeys{"vdz-new", ""}, ProfileKeys{}}) {
    SCOPED_TRACE(keys.api_key);
    const auto saved = save_profile_keys(store, keys);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), read_only);
  }
  EXPECT_EQ(read_plain(file), stored);
}

TEST(KeyStoreFiles, OwnerOnlyFileKeepsWhatWasSavedAndTwoEmptyKeysRemoveIt) {
  const Folder folder;
  const auto file = folder.path() / "data" / application / item_name;
  const auto store = KeyStore::owner_only_file(file);
  EXPECT_EQ(store.description(), "file " + file.string() + " (owner only)");

  // No file yet, and neither of its two parent folders: this is an empty result and not an error.
  EXPECT_EQ(load_or_fail(store), ProfileKeys{});

  save_or_fail(store, {"vdz-first", "runtime-first"});
  // The first save also creates "data" and the application folder, both closed to others. A file
  // mode of 0600 alone would leave the folders open.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file.parent_path().parent_path()), 0700u);
  // The same record the protected stores hold, so a file can be moved into the credentials.
  EXPECT_EQ(read_plain(file), R"({"apiKey":"vdz-first","runtimeApiKey":"runtime-first"})");

  // A save replaces the whole record: the empty second key overwrites "runtime-first" and does not
  // leave it in place.
  save_or_fail(store, {"vdz-second", ""});
  EXPECT_EQ(load_or_fail(store), (ProfileKeys{"vdz-second", ""}));

  save_or_fail(store, {});
  // symlink_status does not follow links, so a dangling link left at this path would still count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  EXPECT_EQ(load_or_fail(store), ProfileKeys{});
  // Clearing again with no file left must succeed as well.
  save_or_fail(store, {});
}

TEST(KeyStoreFiles, OwnerOnlyFileOthersCanReadIsRefused) {
  const Folder folder;
  const auto file = folder.path() / item_name;
  const auto store = KeyStore::owner_only_file(file);
  save_or_fail(store, {"vdz-exposed", ""});
  // The store wrote the file with owner-only access, so the test widens the mode afterwards. The
  // load then fails instead of returning the keys, and its message gives the command to run
  // without quoting the key.
  fs::permissions(file, fs::perms(0644));

  const auto loaded = load_profile_keys(store);

  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error(), HasSubstr("run chmod 600 " + file.string()));
  EXPECT_THAT(loaded.error(), Not(HasSubstr("vdz-exposed")));
}

TEST(KeyStoreFiles, OwnerOnlyFileWithoutADataFolderFailsSayingSo) {
  // No path stands for a user without a known data folder. Loading reports that as an error and
  // not as two empty keys, and clearing fails just like saving does.
  const auto store = KeyStore::owner_only_file(std::nullopt);
  const std::string text =
      "no user data folder to keep the profile keys in: set HOME or XDG_DATA_HOME";
  const auto loaded = load_profile_keys(store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), text);
  for (const ProfileKeys& keys : {ProfileKeys{"vdz-k", ""}, ProfileKeys{}}) {
    const auto saved = save_profile_keys(store, keys);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), text);
  }
}

// The bus is never asked: the credentials decide alone.
TEST(KeyStoreFiles, AServiceStartedWithTheItemUsesItsCredentials) {
  const Folder folder;
  // An empty record is enough, because the choice depends on the item being there and this test
  // does not load it.
  write_plain(folder.path() / item_name, "{}");
  const ScopedVariable credentials("CREDENTIALS_DIRECTORY", folder.path().string());

  const auto store = choose_headless_key_store();

  EXPECT_EQ(store.kind(), KeyStoreKind::service_credentials);
  EXPECT_EQ(store.description(),
            "service credentials " + (folder.path() / item_name).string() + " (read only)");
}

// Credentials without our item (a service given other files only) decide nothing.
std::vector<std::optional<std::string>> credential_folders_without_the_item(const Folder& folder) {
  // The second folder exists but lacks the item, so a choice based on the variable alone would go
  // wrong there. The first entry stands for no credentials folder.
  write_plain(folder.path() / "some-other-credential", "x");
  return {std::nullopt, folder.path().string()};
}

TEST(HeadlessKeyStoreInKeyring, ARunningSecretServiceIsChosenAndHoldsTheKeys) {
  // Checked before anything is written, because the test saves and deletes an item in the keyring
  // of the session it runs in.
  ASSERT_FALSE(keyring_session::private_home().empty())
      << "run through run_in_keyring_session.sh, which keeps the user's own keyring out of reach";
  ASSERT_TRUE(platform::secret_service_present());
  const Folder folder;
  for (const auto& credentials : credential_folders_without_the_item(folder)) {
    SCOPED_TRACE(credentials.value_or("no credentials"));
    const ScopedVariable variable("CREDENTIALS_DIRECTORY", credentials);

    const auto store = choose_headless_key_store();

    EXPECT_EQ(store.kind(), KeyStoreKind::system);
    EXPECT_EQ(store.description(), "Secret Service");
    save_or_fail(store, {"vdz-in-keyring", ""});
    // Counted through libsecret and not through the store, so a store that kept the keys elsewhere
    // would be noticed. Clearing brings the count back to 0, so the second round starts with no
    // item.
    EXPECT_EQ(keyring_session::count_items_of(application), 1u);
    EXPECT_EQ(load_or_fail(store), (ProfileKeys{"vdz-in-keyring", ""}));
    save_or_fail(store, {});
    EXPECT_EQ(keyring_session::count_items_of(application), 0u);
  }
  // The keys must not be written to the fallback file as well.
  EXPECT_FALSE(fs::exists(keyring_session::private_home() / "data" / application / item_name));
}

// Run where no Secret Service can answer: no bus at its address, a bus without the service, or
// no bus announced at all.
TEST(NoSecretService, AHeadlessServerKeepsTheKeysInAnOwnerOnlyFile) {
  // The variable is the test setup's word that no service can answer. Without this check, a run on
  // an ordinary desktop could reach the user's own keyring.
  const char* expected = std::getenv("NO_SECRET_SERVICE_EXPECTED");
  ASSERT_TRUE(expected != nullptr && std::string(expected) == "1")
      << "run through CTest, which takes the secret service away first";
  EXPECT_FALSE(platform::secret_service_present());

  const Folder folder;
  // Moves the data folder into the temporary one, so the fallback file is expected at the
  // application's folder below it and not in the user's home.
  const ScopedVariable data("XDG_DATA_HOME", folder.path().string());
  for (const auto& credentials : credential_folders_without_the_item(folder)) {
    SCOPED_TRACE(credentials.value_or("no credentials"));
    const ScopedVariable variable("CREDENTIALS_DIRECTORY", credentials);

    const auto store = choose_headless_key_store();

    const auto file = folder.path() / application / item_name;
    EXPECT_EQ(store.kind(), KeyStoreKind::owner_only_file);
    EXPECT_EQ(store.description(), "file " + file.string() + " (owner only)");
    save_or_fail(store, {"vdz-in-file", "runtime-in-file"});
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(load_or_fail(store), (ProfileKeys{"vdz-in-file", "runtime-in-file"}));
    // Removes the file, so the second round has to create it again and its mode check is not met
    // by a leftover.
    save_or_fail(store, {});
  }
}

struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GVariant has its own reference count and is not a GObject, so g_object_unref can't release it.
struct VariantRelease {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// Asks the bus daemon itself whether the name is taken. That question does not start the service
// behind the name, so it can be used before and after the call under test. A missing connection
// also records a test failure.
bool name_has_owner(const char* name) {
  const std::unique_ptr<GDBusConnection, ObjectRelease> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  EXPECT_TRUE(bus != nullptr);
  if (!bus) {
    return false;
  }
  // The call takes over the floating argument tuple, so that needs no release here. It waits at
  // most 5000 ms, and an error gives a null reply, which then reads as not owned.
  const std::unique_ptr<GVariant, VariantRelease> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr));
  // g_variant_get writes a gboolean, which is an int, so the address of a C++ bool would be too
  // small for it.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply.get(), "(b)", &owned);
  }
  return owned != FALSE;
}

// A session bus that can start gnome-keyring when asked, and nobody has asked yet.
TEST(ActivatableSecretService, CountsAsPresentAndIsNotStartedByTheQuestion) {
  const char* expected = std::getenv("ACTIVATABLE_SECRET_SERVICE_EXPECTED");
  ASSERT_TRUE(expected != nullptr && std::string(expected) == "1")
      << "run through CTest, on a fresh session bus";
  // The test means something only if the service is not running yet.
  ASSERT_FALSE(name_has_owner("org.freedesktop.secrets"));

  EXPECT_TRUE(platform::secret_service_present());
  EXPECT_EQ(choose_headless_key_store().kind(), KeyStoreKind::system);

  // Neither question above may have started the service: both have to be answered from what the
  // bus could start.
  EXPECT_FALSE(name_has_owner("org.freedesktop.secrets"));
}

// The session's bus socket in the runtime folder stands for the address when none is given, as
// on a machine where the service manager runs the user's bus.
TEST(ActivatableSecretService, TheRuntimeFolderSocketIsTheBusWhenNoAddressIsGiven) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address != nullptr);
  const std::string prefix = "unix:path=";
  // Copied before the variable is changed below, since changing the environment may invalidate the
  // pointer from getenv.
  const std::string text(address);
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // Takes the path up to the first comma. For "unix:path=/tmp/bus,guid=ab" the prefix is 10 long
  // and the comma is at 18, which leaves the 8 characters "/tmp/bus". With no comma, find returns
  // npos and the huge count runs to the end of the text.
  const fs::path socket = text.substr(prefix.size(), text.find(',') - prefix.size());
  const Folder runtime;
  const ScopedVariable no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const ScopedVariable runtime_folder("XDG_RUNTIME_DIR", runtime.path().string());

  // With no address and an empty runtime folder there is no bus to ask. This shows that the later
  // success comes from the link alone.
  EXPECT_FALSE(platform::secret_service_present());

  fs::create_symlink(socket, runtime.path() / "bus");
  EXPECT_TRUE(platform::secret_service_present());
}

}  // namespace
}  // namespace vediz::provider_process
