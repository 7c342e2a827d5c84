#include <algorithm>
#include <span>

#include "native/platform/full_screen.h"
#include "native/platform/x11_posix.h"

// X11 through the window manager's own record (EWMH): the root window's _NET_ACTIVE_WINDOW names
// the active window, and that window's _NET_WM_STATE lists _NET_WM_STATE_FULLSCREEN while it
// fills its screen. Such a window manager announces itself with _NET_SUPPORTING_WM_CHECK on the
// root, and names no active window until one is; a display without one cannot say, and answers
// nothing.

namespace vediz::platform {
namespace {

constexpr x11::Atom xa_atom = 4;     // XA_ATOM
constexpr x11::Atom xa_window = 33;  // XA_WINDOW
constexpr int success = 0;

struct PropertyValue {
  explicit PropertyValue(const x11::Xlib& library) : xlib(library) {}
  ~PropertyValue() {
    if (data != nullptr) {
      xlib.free(data);
    }
  }
  PropertyValue(const PropertyValue&) = delete;
  PropertyValue& operator=(const PropertyValue&) = delete;

  // Format-32 items come as C longs, whatever the server's size.
  std::span<const unsigned long> items() const {
    if (data == nullptr || format != 32) {
      return {};
    }
    return {reinterpret_cast<const unsigned long*>(data), count};
  }

  const x11::Xlib& xlib;
  x11::Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
};

// False when the window or the property is not there (type 0), or the call failed.
bool read_property(const x11::Xlib& xlib, x11::Display* display, x11::Window owner,
                   x11::Atom property, x11::Atom wanted_type, PropertyValue& value) {
  constexpr long most_items = 1024;
  return xlib.get_window_property(display, owner, property, 0, most_items, 0, wanted_type,
                                  &value.type, &value.format, &value.count, &value.bytes_after,
                                  &value.data) == success &&
         value.type == wanted_type;
}

}  // namespace

struct FullScreenReader::Impl {
  x11::DisplayConnection connection;
  unsigned atoms_for = 0;
  x11::Atom supporting_wm = 0;
  x11::Atom active_window = 0;
  x11::Atom window_state = 0;
  x11::Atom fullscreen = 0;

  std::optional<bool> ask(const x11::Xlib& xlib, x11::Display* display) {
    if (atoms_for != connection.generation()) {
      supporting_wm = xlib.intern_atom(display, "_NET_SUPPORTING_WM_CHECK", 0);
      active_window = xlib.intern_atom(display, "_NET_ACTIVE_WINDOW", 0);
      window_state = xlib.intern_atom(display, "_NET_WM_STATE", 0);
      fullscreen = xlib.intern_atom(display, "_NET_WM_STATE_FULLSCREEN", 0);
      atoms_for = connection.generation();
    }
    const x11::Window root = xlib.default_root_window(display);
    PropertyValue active(xlib);
    if (!read_property(xlib, display, root, active_window, xa_window, active) ||
        active.items().empty()) {
      PropertyValue manager(xlib);
      if (!read_property(xlib, display, root, supporting_wm, xa_window, manager)) {
        return std::nullopt;
      }
      return false;  // no window has been active yet
    }
    const x11::Window window = active.items()[0];
    if (window == 0) {
      return false;  // no window is active
    }
    PropertyValue state(xlib);
    if (!read_property(xlib, display, window, window_state, xa_atom, state)) {
      return false;  // a window without a state, or one closed since it was named
    }
    const auto atoms = state.items();
    return std::find(atoms.begin(), atoms.end(), fullscreen) != atoms.end();
  }
};

FullScreenReader::FullScreenReader() : impl_(std::make_unique<Impl>()) {}

FullScreenReader::~FullScreenReader() = default;

std::optional<bool> FullScreenReader::read() {
  x11::Display* display = impl_->connection.get();
  if (display == nullptr) {
    return std::nullopt;
  }
  auto answer = impl_->ask(*x11::xlib(), display);
  impl_->connection.forget_if_lost();
  return answer;
}

}  // namespace vediz::platform
