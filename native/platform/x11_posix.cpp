#include "native/platform/x11_posix.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "native/platform/environment.h"

namespace vediz::platform::x11 {
namespace {

using ErrorHandler = int (*)(Display*, void*);

template <typename Function>
bool resolve(void* library, Function& function, const char* symbol) {
  function = reinterpret_cast<Function>(::dlsym(library, symbol));
  return function != nullptr;
}

const Xlib* load_xlib() {
  void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return nullptr;
  }
  static Xlib calls{};
  const bool resolved = resolve(library, calls.open_display, "XOpenDisplay") &&
                        resolve(library, calls.close_display, "XCloseDisplay") &&
                        resolve(library, calls.default_root_window, "XDefaultRootWindow") &&
                        resolve(library, calls.intern_atom, "XInternAtom") &&
                        resolve(library, calls.get_window_property, "XGetWindowProperty") &&
                        resolve(library, calls.free, "XFree") &&
                        resolve(library, calls.set_error_handler, "XSetErrorHandler") &&
                        resolve(library, calls.set_io_error_handler, "XSetIOErrorHandler") &&
                        resolve(library, calls.set_io_error_exit_handler, "XSetIOErrorExitHandler");
  if (!resolved) {
    ::dlclose(library);
    return nullptr;
  }
  // Kept loaded for the rest of the process: the error handler below lives in libX11's state.
  return &calls;
}

// Xlib's error handlers are one each for the whole process, shared with the toolkit's connection
// in the desktop app. Ours take the errors of our own connections (the call that caused one
// fails) and pass every other one on to the handler that was there before.
using IoErrorHandler = int (*)(Display*);

std::mutex handler_lock;
std::vector<Display*> our_displays;
ErrorHandler previous_handler = nullptr;
IoErrorHandler previous_io_handler = nullptr;

bool ours(Display* display) {
  return std::find(our_displays.begin(), our_displays.end(), display) != our_displays.end();
}

int on_protocol_error(Display* display, void* event) {
  ErrorHandler pass_on = nullptr;
  {
    const std::lock_guard lock(handler_lock);
    if (ours(display)) {
      return 0;
    }
    pass_on = previous_handler;
  }
  return pass_on != nullptr ? pass_on(display, event) : 0;
}

// Xlib's default reports the broken connection and ends the process before the connection's own
// exit handler below is reached.
int on_connection_broken(Display* display) {
  IoErrorHandler pass_on = nullptr;
  {
    const std::lock_guard lock(handler_lock);
    if (ours(display)) {
      return 0;
    }
    pass_on = previous_io_handler;
  }
  return pass_on != nullptr ? pass_on(display) : 0;
}

// Put back in front after whoever replaced them (a toolkit that set its own later).
void install_error_handlers(const Xlib& calls) {
  const std::lock_guard lock(handler_lock);
  if (const ErrorHandler before = calls.set_error_handler(on_protocol_error);
      before != on_protocol_error) {
    previous_handler = before;
  }
  if (const IoErrorHandler before = calls.set_io_error_handler(on_connection_broken);
      before != on_connection_broken) {
    previous_io_handler = before;
  }
}

// Xlib's default ends the process; returning marks the connection lost and lets the Xlib call in
// progress fail.
void on_server_gone(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

const Xlib* xlib() {
  static const Xlib* const calls = load_xlib();
  return calls;
}

DisplayConnection::DisplayConnection() : lost_(std::make_unique<std::atomic<bool>>(false)) {}

DisplayConnection::~DisplayConnection() {
  close();
}

void DisplayConnection::close() {
  if (display_ == nullptr) {
    return;
  }
  // Also after the server went away: Xlib then frees the connection without asking the server.
  xlib()->close_display(display_);
  const std::lock_guard lock(handler_lock);
  std::erase(our_displays, display_);
  display_ = nullptr;
}

Display* DisplayConnection::get() {
  if (display_ != nullptr) {
    install_error_handlers(*xlib());
    return display_;
  }
  const auto name = environment_variable("DISPLAY");
  const Xlib* calls = xlib();
  if (!name || name->empty() || calls == nullptr) {
    return nullptr;
  }
  install_error_handlers(*calls);
  display_ = calls->open_display(name->c_str());
  if (display_ == nullptr) {
    return nullptr;
  }
  lost_->store(false);
  calls->set_io_error_exit_handler(display_, on_server_gone, lost_.get());
  {
    const std::lock_guard lock(handler_lock);
    our_displays.push_back(display_);
  }
  ++generation_;
  return display_;
}

void DisplayConnection::forget_if_lost() {
  if (display_ != nullptr && lost_->load()) {
    close();
  }
}

}  // namespace vediz::platform::x11
