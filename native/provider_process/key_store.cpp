/*
 * Reads, writes, removes and describes one stored item, the provider profile keys, in one of three
 * places fixed when a KeyStore is built. Each operation switches on kind_ and hands the work to
 * the platform layer, so callers need not know which place was chosen. choose_headless_key_store
 * looks at the process's surroundings, lets headless_key_store_kind rank what it found and builds
 * the matching store. The ranking is not repeated later: a failure in the chosen store goes back
 * to the caller.
 */
#include "native/provider_process/key_store.h"

#include "deployment_settings.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/owner_only_file.h"
#include "native/platform/paths.h"
#include "native/platform/secret_store.h"
#include "native/provider_process/profile_keys.h"

namespace vediz::provider_process {
namespace {

constexpr const char* profile_keys_label = "Vediz provider profile keys";

std::string application() {
  return std::string(deployment::application_identifier);
}

std::string item() {
  return std::string(profile_keys_item);
}

// The refusal that save and remove share for service credentials; naming the file tells the reader
// where the keys have to be changed.
Failure read_only(const std::filesystem::path& file) {
  return Failure{"the profile keys come from the service's credentials (" +
                 platform::path_text(file) + ") and are changed there"};
}

Failure no_data_folder() {
  return Failure{"no user data folder to keep the profile keys in: set HOME or XDG_DATA_HOME"};
}

}  // namespace

// No path goes with this kind, so file_ stays empty and the system branches must not dereference
// it.
KeyStore KeyStore::system() {
  return KeyStore(KeyStoreKind::system, std::nullopt);
}

// The path is required here, not optional, which is why the service_credentials branches
// dereference file_ without a check.
KeyStore KeyStore::service_credentials(std::filesystem::path file) {
  return KeyStore(KeyStoreKind::service_credentials, std::move(file));
}

KeyStore KeyStore::owner_only_file(std::optional<std::filesystem::path> file) {
  return KeyStore(KeyStoreKind::owner_only_file, std::move(file));
}

Result<std::optional<std::string>> KeyStore::load() const {
  switch (kind_) {
    case KeyStoreKind::system:
      return platform::load_secret(application(), item());
    case KeyStoreKind::service_credentials:
      return platform::read_file(*file_);
    case KeyStoreKind::owner_only_file:
      if (!file_) {
        return no_data_folder();
      }
      return platform::read_owner_only_file(*file_);
  }
  // Reached only when kind_ holds none of the three enumerators, since each case above returns.
  return Failure{"unknown key store"};
}

Result<void> KeyStore::save(const std::string& value) const {
  switch (kind_) {
    case KeyStoreKind::system:
      return platform::save_secret(application(), item(), profile_keys_label, value);
    case KeyStoreKind::service_credentials:
      return read_only(*file_);
    case KeyStoreKind::owner_only_file:
      if (!file_) {
        return no_data_folder();
      }
      return platform::write_owner_only_file(*file_, value);
  }
  return Failure{"unknown key store"};
}

Result<void> KeyStore::remove() const {
  switch (kind_) {
    case KeyStoreKind::system:
      return platform::delete_secret(application(), item());
    case KeyStoreKind::service_credentials:
      return read_only(*file_);
    case KeyStoreKind::owner_only_file:
      if (!file_) {
        return no_data_folder();
      }
      return platform::remove_owner_only_file(*file_);
  }
  return Failure{"unknown key store"};
}

std::string KeyStore::description() const {
  switch (kind_) {
    case KeyStoreKind::system:
      return platform::secret_store_description();
    case KeyStoreKind::service_credentials:
      return "service credentials " + platform::path_text(*file_) + " (read only)";
    case KeyStoreKind::owner_only_file:
      if (!file_) {
        return "file (no user data folder)";
      }
      return "file " + platform::path_text(*file_) + " (owner only)";
  }
  return "unknown key store";
}

KeyStore system_key_store() {
  return KeyStore::system();
}

// Credentials win even where a Secret Service is present: (true, true) gives service_credentials,
// (false, true) gives system, (false, false) gives owner_only_file. The ranking depends on its two
// arguments alone.
KeyStoreKind headless_key_store_kind(bool credentials_item_present, bool secret_service_present) {
  if (credentials_item_present) {
    return KeyStoreKind::service_credentials;
  }
  if (secret_service_present) {
    return KeyStoreKind::system;
  }
  return KeyStoreKind::owner_only_file;
}

std::optional<std::filesystem::path> credentials_item_file() {
  const auto folder = platform::environment_variable("CREDENTIALS_DIRECTORY");
  // An unset variable, an empty one and a folder without the item all end in nothing, so the
  // choice moves on to the next kind.
  if (!folder || folder->empty()) {
    return std::nullopt;
  }
  auto file = platform::path_from_text(*folder) / platform::path_from_text(item());
  if (!platform::path_exists(file)) {
    return std::nullopt;
  }
  return file;
}

std::optional<std::filesystem::path> owner_only_key_file() {
  const auto data = platform::user_data_folder();
  if (!data) {
    return std::nullopt;
  }
  return *data / platform::path_from_text(application()) / platform::path_from_text(item());
}

KeyStore choose_headless_key_store() {
  const auto credentials = credentials_item_file();
  // Asked only when it matters: the question goes over the session bus.
  const bool secret_service = !credentials && platform::secret_service_present();
  switch (headless_key_store_kind(credentials.has_value(), secret_service)) {
    case KeyStoreKind::service_credentials:
      // This kind is returned only when credentials.has_value() was passed as true, so the
      // dereference holds.
      return KeyStore::service_credentials(*credentials);
    case KeyStoreKind::system:
      return KeyStore::system();
    // Leaves the switch for the return below. The path may be empty there; the store is still
    // built, and load, save and remove then fail with no_data_folder.
    case KeyStoreKind::owner_only_file:
      break;
  }
  return KeyStore::owner_only_file(owner_only_key_file());
}

}  // namespace vediz::provider_process
