#include <dlfcn.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "native/platform/environment.h"
#include "native/platform/gio_bus_posix.h"
#include "native/platform/input_idle.h"
#include "native/platform/x11_posix.h"

// The sources, in the order asked:
// 1. X11's screen saver extension, when the session is an X11 one. Under Wayland the X server
//    (Xwayland) sees only its own clients' input, so a session with WAYLAND_DISPLAY skips it.
// 2. GNOME's idle monitor (Mutter) on the session bus: GetIdletime, milliseconds.
// 3. The freedesktop screen saver on the session bus: GetSessionIdleTime. Its unit is not written
//    down anywhere and the implementations disagree: KDE's (in ksmserver) answers milliseconds,
//    and refuses under Wayland; gnome-screensaver, MATE's, Xfce's, LXQt's and Lomiri's answer
//    seconds. The answer is read as milliseconds when KDE's serves it (the name's owner is
//    ksmserver, or XDG_CURRENT_DESKTOP names KDE when the owner cannot be seen), else as
//    seconds. Read the other way, KDE's answer would make a busy user look idle.
// 4. logind's session on the system bus: IdleHint, and IdleSinceHintMonotonic (µs on the
//    monotonic clock) while it is set. Only some desktops set the hint; a hint that is not set
//    reads as input just now (idle 0), so a session whose desktop never sets it never counts as
//    idle, which errs on the side of the user.

namespace vediz::platform {
namespace {

// Each bus question gives up after this, so a hung service never stalls the sampler for long.
constexpr int bus_timeout_ms = 500;

// The screen saver extension's record of the server's idle time (libXss's XScreenSaverInfo).
struct ScreenSaverInfo {
  x11::Window window;
  int state;
  int kind;
  unsigned long til_or_since;
  unsigned long idle;  // milliseconds since the last input
  unsigned long event_mask;
};

struct Xss {
  int (*query_extension)(x11::Display* display, int* event_base, int* error_base);
  ScreenSaverInfo* (*alloc_info)();
  int (*query_info)(x11::Display* display, x11::Window drawable, ScreenSaverInfo* info);
};

const Xss* load_xss() {
  if (x11::xlib() == nullptr) {
    return nullptr;
  }
  void* library = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return nullptr;
  }
  static Xss calls{};
  calls.query_extension = reinterpret_cast<decltype(calls.query_extension)>(
      ::dlsym(library, "XScreenSaverQueryExtension"));
  calls.alloc_info =
      reinterpret_cast<decltype(calls.alloc_info)>(::dlsym(library, "XScreenSaverAllocInfo"));
  calls.query_info =
      reinterpret_cast<decltype(calls.query_info)>(::dlsym(library, "XScreenSaverQueryInfo"));
  if (calls.query_extension == nullptr || calls.alloc_info == nullptr ||
      calls.query_info == nullptr) {
    ::dlclose(library);
    return nullptr;
  }
  return &calls;
}

const Xss* xss() {
  static const Xss* const calls = load_xss();
  return calls;
}

bool wayland_session() {
  const auto wayland = environment_variable("WAYLAND_DISPLAY");
  return wayland && !wayland->empty();
}

// The file name of the program that owns `name` on the bus; nothing when it cannot be seen.
std::optional<std::string> owner_program(GDBusConnection* bus, const char* name) {
  const auto reply =
      gio::call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", name),
                       G_VARIANT_TYPE("(u)"), bus_timeout_ms);
  if (!reply) {
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  char target[PATH_MAX];
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0) {
    return std::nullopt;
  }
  const std::string path(target, static_cast<size_t>(length));
  return path.substr(path.rfind('/') + 1);
}

bool screensaver_counts_milliseconds(GDBusConnection* session_bus) {
  if (const auto owner = owner_program(session_bus, "org.freedesktop.ScreenSaver")) {
    return *owner == "ksmserver";
  }
  const auto desktop = environment_variable("XDG_CURRENT_DESKTOP");
  return desktop && desktop->find("KDE") != std::string::npos;
}

std::chrono::microseconds monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000);
}

// The X server's idle time, through a connection and a screen saver record kept between reads.
class X11Idle {
 public:
  ~X11Idle() { release_info(); }

  std::optional<std::chrono::milliseconds> read() {
    if (wayland_session() || xss() == nullptr) {
      return std::nullopt;
    }
    x11::Display* display = connection_.get();
    if (display == nullptr) {
      return std::nullopt;
    }
    if (set_up_for_ != connection_.generation()) {
      release_info();
      int event_base = 0;
      int error_base = 0;
      has_extension_ = xss()->query_extension(display, &event_base, &error_base) != 0;
      info_ = has_extension_ ? xss()->alloc_info() : nullptr;
      set_up_for_ = connection_.generation();
    }
    std::optional<std::chrono::milliseconds> idle;
    if (info_ != nullptr &&
        xss()->query_info(display, x11::xlib()->default_root_window(display), info_) != 0) {
      idle = std::chrono::milliseconds(info_->idle);
    }
    connection_.forget_if_lost();
    return idle;
  }

 private:
  void release_info() {
    if (info_ != nullptr) {
      x11::xlib()->free(info_);
      info_ = nullptr;
    }
  }

  x11::DisplayConnection connection_;
  unsigned set_up_for_ = 0;
  bool has_extension_ = false;
  ScreenSaverInfo* info_ = nullptr;
};

std::optional<std::chrono::milliseconds> mutter_idle(GDBusConnection* session_bus) {
  const auto reply =
      gio::call_method(session_bus, "org.gnome.Mutter.IdleMonitor",
                       "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                       "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), bus_timeout_ms);
  if (!reply) {
    return std::nullopt;
  }
  guint64 milliseconds = 0;
  g_variant_get(reply.get(), "(t)", &milliseconds);
  return std::chrono::milliseconds(milliseconds);
}

std::optional<std::chrono::milliseconds> screensaver_idle(GDBusConnection* session_bus) {
  const auto reply =
      gio::call_method(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "GetSessionIdleTime", nullptr,
                       G_VARIANT_TYPE("(u)"), bus_timeout_ms);
  if (!reply) {
    return std::nullopt;
  }
  guint32 value = 0;
  g_variant_get(reply.get(), "(u)", &value);
  if (screensaver_counts_milliseconds(session_bus)) {
    return std::chrono::milliseconds(value);
  }
  return std::chrono::seconds(value);
}

std::optional<std::chrono::milliseconds> logind_idle(GDBusConnection* system_bus) {
  // "auto": the caller's own session, else the user's graphical one.
  constexpr const char* session = "/org/freedesktop/login1/session/auto";
  constexpr const char* interface = "org.freedesktop.login1.Session";
  const auto hint = gio::read_property(system_bus, "org.freedesktop.login1", session, interface,
                                       "IdleHint", bus_timeout_ms);
  if (!hint || !g_variant_is_of_type(hint.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::nullopt;
  }
  if (!g_variant_get_boolean(hint.get())) {
    return std::chrono::milliseconds(0);
  }
  const auto since = gio::read_property(system_bus, "org.freedesktop.login1", session, interface,
                                        "IdleSinceHintMonotonic", bus_timeout_ms);
  if (!since || !g_variant_is_of_type(since.get(), G_VARIANT_TYPE_UINT64)) {
    return std::nullopt;
  }
  const auto since_time = std::chrono::microseconds(g_variant_get_uint64(since.get()));
  const auto now = monotonic_now();
  if (since_time.count() == 0 || since_time > now) {
    // Idle, but since when is not known: counted from now, as for input just now.
    return std::chrono::milliseconds(0);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since_time);
}

}  // namespace

struct InputIdleReader::Impl {
  X11Idle x11;
  gio::KeptConnection session_bus{gio::session_bus_address, bus_timeout_ms};
  gio::KeptConnection system_bus{
      [] { return std::optional<std::string>(gio::system_bus_address()); }, bus_timeout_ms};
};

InputIdleReader::InputIdleReader() : impl_(std::make_unique<Impl>()) {}

InputIdleReader::~InputIdleReader() = default;

std::optional<InputIdle> InputIdleReader::read() {
  if (const auto idle = impl_->x11.read()) {
    return InputIdle{*idle, "x11"};
  }
  if (GDBusConnection* session_bus = impl_->session_bus.get()) {
    if (const auto idle = mutter_idle(session_bus)) {
      return InputIdle{*idle, "mutter"};
    }
    if (const auto idle = screensaver_idle(session_bus)) {
      return InputIdle{*idle, "screensaver"};
    }
  }
  if (GDBusConnection* system_bus = impl_->system_bus.get()) {
    if (const auto idle = logind_idle(system_bus)) {
      return InputIdle{*idle, "logind"};
    }
  }
  return std::nullopt;
}

}  // namespace vediz::platform
