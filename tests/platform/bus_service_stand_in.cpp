// Stand-ins for the desktop's services the lending rules ask on D-Bus: UPower, GNOME's idle
// monitor, the freedesktop screen saver and logind's session. Each answers from a values file
// read again on every call, so a test changes an answer while the service runs.
//
// usage: bus_service_stand_in BUS_ADDRESS VALUES_FILE SERVICE...
//   SERVICE: upower | mutter | screensaver | logind
// Values file lines "key=value": OnBattery=true|false, Idletime=<ms>, SessionIdleTime=<n>,
// IdleHint=true|false, IdleSinceHintMonotonic=<µs>, DelayMs=<ms> (answer late, as a hung service
// would). A value that is not in the file is answered with an error. Prints "ready" once every
// service's name is owned; runs until it is ended.

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Service {
  const char* role;
  const char* bus_name;
  const char* object;
  const char* introspection;
};

const Service services[] = {
    {"upower", "org.freedesktop.UPower", "/org/freedesktop/UPower",
     "<node><interface name='org.freedesktop.UPower'>"
     "<property name='OnBattery' type='b' access='read'/></interface></node>"},
    {"mutter", "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
     "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
     "<method name='GetIdletime'><arg name='idletime' type='t' direction='out'/></method>"
     "</interface></node>"},
    {"screensaver", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
     "<node><interface name='org.freedesktop.ScreenSaver'>"
     "<method name='GetSessionIdleTime'><arg type='u' direction='out'/></method>"
     "</interface></node>"},
    {"logind", "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
     "<node><interface name='org.freedesktop.login1.Session'>"
     "<property name='IdleHint' type='b' access='read'/>"
     "<property name='IdleSinceHintMonotonic' type='t' access='read'/></interface></node>"},
};

const char* values_file = nullptr;

std::map<std::string, std::string> read_values() {
  std::map<std::string, std::string> values;
  std::ifstream stream(values_file);
  for (std::string line; std::getline(stream, line);) {
    if (const auto equals = line.find('='); equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

// The value named `key` as the D-Bus type its member has; nothing when the file lacks it.
GVariant* value_of(const std::string& key, std::string_view type) {
  auto values = read_values();
  if (const auto delay = values.find("DelayMs"); delay != values.end()) {
    ::usleep(static_cast<useconds_t>(std::stoul(delay->second) * 1000));
  }
  const auto found = values.find(key);
  if (found == values.end()) {
    return nullptr;
  }
  if (type == "b") {
    return g_variant_new_boolean(found->second == "true");
  }
  if (type == "t") {
    return g_variant_new_uint64(std::stoull(found->second));
  }
  return g_variant_new_uint32(static_cast<guint32>(std::stoul(found->second)));
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view name(method);
  GVariant* value = value_of(name == "GetIdletime" ? "Idletime" : "SessionIdleTime",
                             name == "GetIdletime" ? "t" : "u");
  if (value == nullptr) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.NotSupported", "no value in the stand-in's file");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&value, 1));
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer) {
  const std::string_view name(property);
  GVariant* value = value_of(property, name == "IdleSinceHintMonotonic" ? "t" : "b");
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "no value in the stand-in's file");
  }
  return value;
}

const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BUS_ADDRESS VALUES_FILE SERVICE...\n", argv[0]);
    return 2;
  }
  values_file = argv[2];
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "cannot connect to %s: %s\n", argv[1], error->message);
    return 1;
  }
  for (int index = 3; index < argc; ++index) {
    const Service* service = nullptr;
    for (const auto& candidate : services) {
      if (std::string_view(candidate.role) == argv[index]) {
        service = &candidate;
      }
    }
    if (service == nullptr) {
      std::fprintf(stderr, "unknown service %s\n", argv[index]);
      return 2;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service->introspection, &error);
    if (node == nullptr ||
        g_dbus_connection_register_object(connection, service->object, node->interfaces[0], &vtable,
                                          nullptr, nullptr, &error) == 0) {
      std::fprintf(stderr, "cannot serve %s: %s\n", service->role, error->message);
      return 1;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", service->bus_name, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      std::fprintf(stderr, "cannot own %s: %s\n", service->bus_name, error->message);
      return 1;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1 /* primary owner */) {
      std::fprintf(stderr, "%s is taken\n", service->bus_name);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
