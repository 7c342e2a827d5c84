#pragma once

// The D-Bus plumbing the POSIX sources share (the secret store's question, the power source, the
// input idle time): owning wrappers for GLib's objects, the buses' announced addresses, and calls
// that give up after a time limit. Connections are private ones, so no shared GLib connection
// (libsecret's, GTK's) is touched, and GLib never launches a bus of its own.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace vediz::platform::gio {

struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantRelease {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
struct MemoryRelease {
  void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedConnection = std::unique_ptr<GDBusConnection, ObjectRelease>;
using OwnedVariant = std::unique_ptr<GVariant, VariantRelease>;
using OwnedError = std::unique_ptr<GError, ErrorRelease>;
using OwnedText = std::unique_ptr<gchar, MemoryRelease>;

// The session bus as the session announces it: DBUS_SESSION_BUS_ADDRESS, else the per-user bus
// socket in the runtime folder; nothing when neither is there.
std::optional<std::string> session_bus_address();

// The system bus: DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket.
std::string system_bus_address();

// A private connection to the bus at `address`; null when it cannot be reached or does not
// finish the handshake within `timeout_ms`.
OwnedConnection connect_to_bus(const std::string& address, int timeout_ms);

// A method's reply, or null when the call fails, the service is not there (it is never started
// for the question) or no answer comes within `timeout_ms`.
OwnedVariant call_method(GDBusConnection* connection, const char* service, const char* object,
                         const char* interface, const char* method, GVariant* parameters,
                         const GVariantType* reply_type, int timeout_ms);

// A property's value (unwrapped from its variant), or null as for call_method.
OwnedVariant read_property(GDBusConnection* connection, const char* service, const char* object,
                           const char* interface, const char* property, int timeout_ms);

// A connection to one bus kept between reads and made again once the bus has closed it (the bus
// restarted, the session ended). Not thread-safe.
class KeptConnection {
 public:
  // `address` is asked on each connect, so a session bus announced later is found.
  KeptConnection(std::optional<std::string> (*address)(), int timeout_ms)
      : address_(address), timeout_ms_(timeout_ms) {}

  // The live connection, or null when the bus cannot be reached now.
  GDBusConnection* get();

 private:
  std::optional<std::string> (*address_)();
  int timeout_ms_;
  OwnedConnection connection_;
};

}  // namespace vediz::platform::gio
