#pragma once

// The X server, reached through libX11 loaded at run time (libX11.so.6), so a machine without X
// libraries runs everything else. Only the few calls the sources need are declared here, after
// Xlib's documented interface.

#include <atomic>
#include <memory>

namespace vediz::platform::x11 {

struct Display;  // Xlib's, never looked into
using Window = unsigned long;
using Atom = unsigned long;
using Bool = int;

struct Xlib {
  Display* (*open_display)(const char* name);
  int (*close_display)(Display* display);
  Window (*default_root_window)(Display* display);
  Atom (*intern_atom)(Display* display, const char* name, Bool only_if_exists);
  int (*get_window_property)(Display* display, Window window, Atom property, long offset,
                             long length, Bool remove, Atom requested_type, Atom* actual_type,
                             int* actual_format, unsigned long* items, unsigned long* bytes_after,
                             unsigned char** value);
  int (*free)(void* data);
  // The rest only set up the error handling of our connections.
  int (*(*set_error_handler)(int (*handler)(Display*, void*)))(Display*, void*);
  int (*(*set_io_error_handler)(int (*handler)(Display*)))(Display*);
  void (*set_io_error_exit_handler)(Display* display, void (*handler)(Display*, void*), void* data);
};

// libX11's calls, loaded once per process; null when the library is not installed or too old to
// let a program survive its X server going away (before 1.7).
const Xlib* xlib();

// A display connection of our own to the display DISPLAY names, opened on first use and again
// after the server went away. A protocol error on it (a window that vanished between two
// questions) fails the call that caused it, and the server going away fails the call in progress
// and marks the connection lost, where Xlib's own handlers would end the process. Not thread-safe.
class DisplayConnection {
 public:
  DisplayConnection();
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  // The open display; null when there is none (no DISPLAY, no server, no libX11).
  Display* get();
  // To be called after a round of calls on the display: forgets a connection whose server went
  // away, so the next get() connects anew.
  void forget_if_lost();
  // Changes with every new connection, so a user of get() knows when to set itself up again.
  unsigned generation() const { return generation_; }

 private:
  void close();

  Display* display_ = nullptr;
  std::unique_ptr<std::atomic<bool>> lost_;
  unsigned generation_ = 0;
};

}  // namespace vediz::platform::x11
