#include "native/platform/gio_bus_posix.h"

#include <sys/stat.h>

#include "native/platform/environment.h"
#include "native/platform/paths.h"

namespace vediz::platform::gio {

std::optional<std::string> session_bus_address() {
  if (auto address = environment_variable("DBUS_SESSION_BUS_ADDRESS")) {
    return address;
  }
  const auto runtime = user_runtime_folder();
  if (!runtime) {
    return std::nullopt;
  }
  const auto socket = *runtime / "bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return std::nullopt;
  }
  const OwnedText escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

std::string system_bus_address() {
  if (auto address = environment_variable("DBUS_SYSTEM_BUS_ADDRESS")) {
    return *address;
  }
  return "unix:path=/var/run/dbus/system_bus_socket";
}

OwnedConnection connect_to_bus(const std::string& address) {
  GError* raw_error = nullptr;
  OwnedConnection connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  const OwnedError error(raw_error);
  return connection;
}

OwnedVariant call_method(GDBusConnection* connection, const char* service, const char* object,
                         const char* interface, const char* method, GVariant* parameters,
                         const GVariantType* reply_type, int timeout_ms) {
  GError* raw_error = nullptr;
  OwnedVariant reply(g_dbus_connection_call_sync(
      connection, service, object, interface, method, parameters, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &raw_error));
  const OwnedError error(raw_error);
  return reply;
}

OwnedVariant read_property(GDBusConnection* connection, const char* service, const char* object,
                           const char* interface, const char* property, int timeout_ms) {
  const auto reply =
      call_method(connection, service, object, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), timeout_ms);
  if (!reply) {
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return OwnedVariant(value);
}

GDBusConnection* KeptConnection::get() {
  if (connection_ && g_dbus_connection_is_closed(connection_.get())) {
    connection_.reset();
  }
  if (!connection_) {
    if (const auto address = address_()) {
      connection_ = connect_to_bus(*address);
    }
  }
  return connection_.get();
}

}  // namespace vediz::platform::gio
