#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string_view>

#include "native/platform/gio_bus_posix.h"
#include "native/platform/secret_store.h"

// The Secret Service (gnome-keyring, KWallet, KeePassXC) through libsecret's synchronous calls,
// each of which runs its own main context, so no GLib loop has to be running in this process.

namespace vediz::platform {
namespace {

constexpr const char* unavailable_prefix = "secret service unavailable: ";

struct HashTableRelease {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectListRelease {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct SecretValueRelease {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using gio::OwnedError;
using OwnedAttributes = std::unique_ptr<GHashTable, HashTableRelease>;
using OwnedObjectList = std::unique_ptr<GList, ObjectListRelease>;
using OwnedSecretValue = std::unique_ptr<SecretValue, SecretValueRelease>;

Failure unavailable(const std::string& reason) {
  return Failure{unavailable_prefix + reason};
}

// Errors relayed from the service carry a "GDBus.Error:<name>: " head that tells the user nothing.
Failure unavailable(const OwnedError& error) {
  g_dbus_error_strip_remote_error(error.get());
  return unavailable(error->message);
}

// Items are found by the schema name (libsecret adds it as the "xdg:schema" attribute) and the
// two attributes below, so no other program's secrets ever match ours.
class ItemSchema {
 public:
  explicit ItemSchema(const std::string& application_id) : name_(application_id) {
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  ItemSchema(const ItemSchema&) = delete;
  ItemSchema& operator=(const ItemSchema&) = delete;

  const SecretSchema* get() const { return &schema_; }

 private:
  std::string name_;
  SecretSchema schema_{};
};

// The table borrows the two strings; it must not outlive them.
OwnedAttributes item_attributes(const std::string& application_id, const std::string& item) {
  OwnedAttributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("application"),
                      const_cast<char*>(application_id.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("item"), const_cast<char*>(item.c_str()));
  return attributes;
}

// Every matching item, after the service has been asked to unlock the locked ones. Searching the
// service itself, rather than using libsecret's password calls, tells a locked item apart from
// a missing one: a lookup answers "nothing" and a clear skips the item once the unlock prompt
// fails, and both would then report success.
Result<OwnedObjectList> find_unlocked_items(const std::string& application_id,
                                            const std::string& item, SecretSearchFlags flags) {
  const ItemSchema schema(application_id);
  const auto attributes = item_attributes(application_id, item);
  GError* raw_error = nullptr;
  OwnedObjectList found(secret_service_search_sync(
      nullptr, schema.get(), attributes.get(),
      static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK), nullptr, &raw_error));
  const OwnedError error(raw_error);
  if (error) {
    return unavailable(error);
  }
  for (const GList* entry = found.get(); entry != nullptr; entry = entry->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) {
      return unavailable("the keyring holding the secret is locked");
    }
  }
  return found;
}

}  // namespace

Result<std::optional<std::string>> load_secret(const std::string& application_id,
                                               const std::string& item) {
  auto found = find_unlocked_items(application_id, item, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) {
    return found.failure();
  }
  if (!*found) {
    return std::optional<std::string>();
  }
  const OwnedSecretValue secret(secret_item_get_secret(static_cast<SecretItem*>((*found)->data)));
  if (!secret) {
    return unavailable("the secret could not be read");
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Result<void> save_secret(const std::string& application_id, const std::string& item,
                         const std::string& label, const std::string& value) {
  const ItemSchema schema(application_id);
  const auto attributes = item_attributes(application_id, item);
  const OwnedSecretValue secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_storev_binary_sync(schema.get(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret.get(), nullptr, &raw_error);
  const OwnedError error(raw_error);
  if (error) {
    return unavailable(error);
  }
  if (!stored) {
    return unavailable("the secret was not stored");
  }
  return {};
}

Result<void> delete_secret(const std::string& application_id, const std::string& item) {
  auto found = find_unlocked_items(application_id, item, SECRET_SEARCH_ALL);
  if (!found) {
    return found.failure();
  }
  for (const GList* entry = found->get(); entry != nullptr; entry = entry->next) {
    GError* raw_error = nullptr;
    secret_item_delete_sync(static_cast<SecretItem*>(entry->data), nullptr, &raw_error);
    const OwnedError error(raw_error);
    if (error) {
      return unavailable(error);
    }
  }
  return {};
}

}  // namespace vediz::platform

namespace vediz::platform {
namespace {

using gio::OwnedConnection;
using gio::OwnedVariant;

constexpr const char* secret_service_name = "org.freedesktop.secrets";
// A bus that takes longer than this to connect or to answer a question about names is as good as
// none.
constexpr gint bus_call_timeout_ms = 5000;

OwnedVariant call_bus(GDBusConnection* connection, const char* method, GVariant* parameters,
                      const GVariantType* reply_type) {
  return gio::call_method(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", method, parameters, reply_type,
                          bus_call_timeout_ms);
}

}  // namespace

bool secret_service_present() {
  const auto address = gio::session_bus_address();
  if (!address) {
    return false;
  }
  // A connection of its own, closed after the question, so libsecret's shared one is untouched.
  const OwnedConnection connection = gio::connect_to_bus(*address, bus_call_timeout_ms);
  if (!connection) {
    return false;
  }
  bool present = false;
  if (const auto owned =
          call_bus(connection.get(), "NameHasOwner", g_variant_new("(s)", secret_service_name),
                   G_VARIANT_TYPE("(b)"))) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    present = has_owner != FALSE;
  }
  if (!present) {
    if (const auto activatable =
            call_bus(connection.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      const OwnedVariant names(g_variant_get_child_value(activatable.get(), 0));
      gsize count = 0;
      const std::unique_ptr<const gchar*, gio::MemoryRelease> list(
          g_variant_get_strv(names.get(), &count));
      for (gsize index = 0; index < count && !present; ++index) {
        present = std::string_view(list.get()[index]) == secret_service_name;
      }
    }
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return present;
}

std::string secret_store_description() {
  return "Secret Service";
}

}  // namespace vediz::platform
