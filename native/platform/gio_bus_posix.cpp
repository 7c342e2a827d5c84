/*
 * Finds the address of a D-Bus bus, connects to it within a time limit, and makes blocking calls
 * over that connection. KeptConnection ties the first two steps together: it asks its address
 * function, connects, and hands out the same connection until that one is closed. Property reads
 * go through the general method call. Errors from GLib are freed here and reach the caller only as
 * null.
 */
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
  // A D-Bus address reserves some characters, so the path is percent-escaped: "/run/my dir/bus"
  // gives "unix:path=/run/my%20dir/bus".
  const OwnedText escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

std::string system_bus_address() {
  if (auto address = environment_variable("DBUS_SYSTEM_BUS_ADDRESS")) {
    return *address;
  }
  return "unix:path=/var/run/dbus/system_bus_socket";
}

OwnedConnection connect_to_bus(const std::string& address, int timeout_ms) {
  // GLib's synchronous connect has no time limit, and a bus that accepts the socket but never
  // answers would hold the caller for good; the asynchronous one is run on a context of our own
  // and cancelled when the time is up.
  struct Attempt {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } attempt;
  GMainContext* context = g_main_context_new();
  // Pushed before the connect starts, because GLib delivers the result to the context that is the
  // thread's default at that moment. The callback thus runs inside the loop below, on this thread,
  // and can write to the local attempt without a lock.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* finished = static_cast<Attempt*>(data);
        GError* raw_error = nullptr;
        finished->connection = g_dbus_connection_new_for_address_finish(result, &raw_error);
        const OwnedError error(raw_error);
        finished->done = true;
      },
      &attempt);
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        // Cancelling does not end the loop itself: the connect then finishes with an error, and
        // its callback sets done with a null connection. Leaving earlier would let the callback
        // write to an attempt that no longer exists.
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timer, context);
  while (!attempt.done) {
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return OwnedConnection(attempt.connection);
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
  // Takes a reference of its own to the inner value, which therefore outlives the reply.
  g_variant_get(reply.get(), "(v)", &value);
  return OwnedVariant(value);
}

// The connection stays owned here, so callers must not unref it. After a failed connect the next
// call tries again, and may block for up to the time limit each time.
GDBusConnection* KeptConnection::get() {
  if (connection_ && g_dbus_connection_is_closed(connection_.get())) {
    connection_.reset();
  }
  if (!connection_) {
    if (const auto address = address_()) {
      connection_ = connect_to_bus(*address, timeout_ms_);
    }
  }
  return connection_.get();
}

}  // namespace vediz::platform::gio
