#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "native/platform/result.h"

namespace vediz::provider_process {

// The kinds of place the profile's keys can be kept in.
enum class KeyStoreKind {
  // The user's protected store: the Secret Service on Linux, data protection on Windows.
  system,
  // A file the service manager hands the service at start; changed only where it comes from.
  service_credentials,
  // A file only the service's user can read, for a server with no protected store.
  owner_only_file,
};

// Where the profile's keys item (`profile_keys_item`) lives: read, replaced or removed whole.
class KeyStore {
 public:
  static KeyStore system();
  static KeyStore service_credentials(std::filesystem::path file);
  // Nothing when the system names no user data folder: every call then fails saying so.
  static KeyStore owner_only_file(std::optional<std::filesystem::path> file);

  KeyStoreKind kind() const { return kind_; }
  // Nothing when no item is stored.
  Result<std::optional<std::string>> load() const;
  Result<void> save(const std::string& value) const;
  // No item stored is no error.
  Result<void> remove() const;
  // One line for the log: "Secret Service", "file /path (owner only)",
  // "service credentials /path (read only)".
  std::string description() const;

 private:
  KeyStore(KeyStoreKind kind, std::optional<std::filesystem::path> file)
      : kind_(kind), file_(std::move(file)) {}

  KeyStoreKind kind_;
  std::optional<std::filesystem::path> file_;
};

// The desktop app's store: the system's, with nothing to fall back to.
KeyStore system_key_store();

// For a server without a desktop session: the service's credentials when it was started with the
// item among them; else the Secret Service when the session has one (a locked or refusing one
// stays a failure, never a reason to write the keys in a file); else an owner-only file.
KeyStoreKind headless_key_store_kind(bool credentials_item_present, bool secret_service_present);

// The item in the folder the service manager names in $CREDENTIALS_DIRECTORY, when it is there.
std::optional<std::filesystem::path> credentials_item_file();
// <user data folder>/<application identifier>/provider-profile-keys.
std::optional<std::filesystem::path> owner_only_key_file();

// The store for this process, decided once from the facts above as they are now.
KeyStore choose_headless_key_store();

}  // namespace vediz::provider_process
