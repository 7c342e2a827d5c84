// The Win32 backend of the window host: one top-level window holding the web content, a
// message-only window that carries work from other threads onto the UI thread, and the message
// loop.

#include <objbase.h>
#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "native/platform/utf16_text.h"
#include "native/shell/start_failure.h"
#include "native/shell/win32_icon_image.h"
#include "native/shell/win32_web_content.h"
#include "native/shell/window_host.h"
#include "native/shell/window_placement.h"

namespace vediz::shell {

namespace {

constexpr const wchar_t* main_window_class = L"VedizMainWindow";
constexpr const wchar_t* task_window_class = L"VedizUiTasks";
// The one message the task window receives: "the queue has work".
constexpr UINT run_tasks_message = WM_APP + 1;
// Children clipped: the web view repaints itself, and the parent's background painted under it
// on every resize is what flickers.
constexpr DWORD main_window_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Makes the process per-monitor DPI aware when nothing did so already: the installed program
// has it from its manifest, test programs and a bare executable do not.
void ensure_per_monitor_dpi_awareness() {
  if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
      DPI_AWARENESS_UNAWARE) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
}

PixelRect pixel_rect(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// The part of the monitor's screen that windows may use (the taskbar left out); the primary
// screen should the system not know the monitor.
PixelRect work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info) != FALSE) {
    return pixel_rect(info.rcWork);
  }
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

PixelRect work_area_of(HWND window) {
  return work_area_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

// What the main window's frame and title bar add to its client area at `dpi`.
PixelSize frame_size(UINT dpi) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, main_window_style, FALSE, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

class Win32WindowHost final : public WindowHost {
 public:
  explicit Win32WindowHost(HostSettings settings) : settings_(std::move(settings)) {}

  ~Win32WindowHost() override {
    content_.reset();
    if (window_ != nullptr) {
      DestroyWindow(window_);
    }
    if (task_window_ != nullptr) {
      DestroyWindow(task_window_);
    }
    if (icon_ != nullptr) {
      DestroyIcon(icon_);
    }
  }

  Result<void> build() {
    ensure_per_monitor_dpi_awareness();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The window goes without an icon of its own rather than without a window.
    if (auto icon = icon_handle_from(settings_.window.icon)) {
      icon_ = *icon;
    }

    WNDCLASSEXW main_class{};
    main_class.cbSize = sizeof(main_class);
    main_class.lpfnWndProc = &Win32WindowHost::main_window_procedure;
    main_class.hInstance = instance;
    main_class.hIcon = icon_;
    main_class.hIconSm = icon_;
    main_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    main_class.lpszClassName = main_window_class;
    WNDCLASSEXW tasks_class{};
    tasks_class.cbSize = sizeof(tasks_class);
    tasks_class.lpfnWndProc = &Win32WindowHost::task_window_procedure;
    tasks_class.hInstance = instance;
    tasks_class.lpszClassName = task_window_class;
    if (RegisterClassExW(&main_class) == 0 || RegisterClassExW(&tasks_class) == 0) {
      return Failure{"cannot register the window classes"};
    }

    task_window_ = CreateWindowExW(0, task_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, this);
    // The size follows once the window knows its monitor's DPI.
    window_ = CreateWindowExW(0, main_window_class, platform::widen(settings_.window.title).c_str(),
                              main_window_style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (task_window_ == nullptr || window_ == nullptr) {
      return Failure{"cannot create the main window"};
    }
    place_at_packaged_size();

    auto content = create_web_content(
        window_, settings_,
        WebContentEvents{
            [this](std::string_view text) { raise_page_message(text); },
            [this](std::string reason) { fail(std::move(reason)); },
            [this](std::function<void()> task) { post_to_ui_thread_impl(std::move(task)); }});
    if (!content) {
      return content.failure();
    }
    content_ = std::move(content).value();
    RECT client{};
    GetClientRect(window_, &client);
    content_->resize(client);
    if (!settings_.start_hidden) {
      ShowWindow(window_, SW_SHOWDEFAULT);
      UpdateWindow(window_);
    }
    return {};
  }

 protected:
  std::string_view label_impl() const override { return settings_.window.label; }

  void show_impl() override {
    if (window_ != nullptr) {
      ShowWindow(window_, SW_SHOW);
    }
  }

  void unminimize_impl() override {
    if (window_ != nullptr && IsIconic(window_)) {
      ShowWindow(window_, SW_RESTORE);
    }
  }

  // Windows hands the foreground only to the process the user is working in. The tray click and
  // the later start (which allows it) give this process the right; otherwise joining the input
  // of the foreground window's thread lets the window come forward. Failing is harmless: the
  // taskbar entry then flashes instead.
  void focus_impl() override {
    if (window_ == nullptr) {
      return;
    }
    HWND foreground = GetForegroundWindow();
    const DWORD foreground_thread =
        foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD this_thread = GetCurrentThreadId();
    const bool attach = foreground_thread != 0 && foreground_thread != this_thread &&
                        AttachThreadInput(foreground_thread, this_thread, TRUE);
    BringWindowToTop(window_);
    SetForegroundWindow(window_);
    SetFocus(window_);
    if (attach) {
      AttachThreadInput(foreground_thread, this_thread, FALSE);
    }
  }

  void hide_impl() override {
    if (window_ != nullptr) {
      ShowWindow(window_, SW_HIDE);
    }
  }

  void evaluate_page_script_impl(const std::string& script) override {
    if (content_) {
      content_->evaluate_script(script);
    }
  }

  // One wake-up message per batch: posting threads add to the queue, and only the post that finds
  // it empty wakes the UI thread, which then runs everything queued, in order.
  void post_to_ui_thread_impl(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(tasks_mutex_);
      wake = tasks_.empty();
      tasks_.push_back(std::move(task));
    }
    if (wake) {
      PostMessageW(task_window_, run_tasks_message, 0, 0);
    }
  }

  int run_impl() override {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return exit_code_;
  }

  void quit_impl(int exit_code) override {
    exit_code_ = exit_code;
    PostQuitMessage(exit_code);
  }

  void shut_down_impl() override {
    // The window goes at once; a later start handed over meanwhile finds no window to show.
    HWND window = std::exchange(window_, nullptr);
    if (window != nullptr) {
      ShowWindow(window, SW_HIDE);
    }
    if (content_) {
      content_->close();
      content_.reset();
    }
    if (window != nullptr) {
      DestroyWindow(window);
    }
  }

 private:
  // The outer size for a client area of `logical` pixels at the window's DPI, no larger than
  // `work_area`.
  static PixelSize outer_size(HWND window, PixelSize logical, const PixelRect& work_area) {
    const UINT dpi = GetDpiForWindow(window);
    return window_size_within(logical, dpi, frame_size(dpi),
                              {work_area.width(), work_area.height()});
  }

  // The packaged size where the monitor has room for it, else its work area, with the whole
  // frame on the screen.
  void place_at_packaged_size() {
    RECT proposed{};
    GetWindowRect(window_, &proposed);
    const PixelRect work_area = work_area_of(window_);
    const PixelSize outer =
        outer_size(window_, {settings_.window.width, settings_.window.height}, work_area);
    const PixelRect placed = fitted_into(
        {proposed.left, proposed.top, proposed.left + outer.width, proposed.top + outer.height},
        work_area);
    SetWindowPos(window_, nullptr, placed.left, placed.top, placed.width(), placed.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The web content could not come up after the window did, or could not be brought back: the
  // same end as a host that could not be built. The report waits for the handler that raised it
  // to return, as a modal loop inside WebView2's handlers is not supported; only the first
  // report is shown.
  void fail(std::string reason) {
    if (std::exchange(failed_, true)) {
      return;
    }
    post_to_ui_thread_impl([this, reason = std::move(reason)] {
      report_start_failure(settings_.window.title, reason);
      quit_impl(101);
    });
  }

  void run_queued_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasks_mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) {
      task();
    }
  }

  LRESULT handle_main_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_CLOSE: {  // the title bar's button, Alt+F4 and the system menu all end here
        WindowEvent event{WindowEvent::Kind::close_requested};
        raise_window_event(event);
        if (!event.close_cancelled) {
          DestroyWindow(window);
        }
        return 0;
      }
      case WM_ACTIVATE: {
        WindowEvent event{WindowEvent::Kind::focus_changed, LOWORD(wparam) != WA_INACTIVE};
        raise_window_event(event);
        break;
      }
      case WM_GETMINMAXINFO: {
        const PixelSize minimum =
            outer_size(window, {settings_.window.min_width, settings_.window.min_height},
                       work_area_of(window));
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {minimum.width, minimum.height};
        return 0;
      }
      case WM_DPICHANGED: {
        // The size the system suggests for the new scale may not fit the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        const PixelRect placed =
            fitted_into(pixel_rect(*suggested),
                        work_area_of(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)));
        SetWindowPos(window, nullptr, placed.left, placed.top, placed.width(), placed.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_MOVE:
      case WM_MOVING:
        if (content_) {
          content_->parent_moved();
        }
        break;
      case WM_SIZE:
        if (content_) {
          content_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(window));
          if (wparam != SIZE_MINIMIZED) {
            RECT client{};
            GetClientRect(window, &client);
            content_->resize(client);
          }
        }
        return 0;
      case WM_SHOWWINDOW:
        if (content_) {
          content_->set_visible(wparam != FALSE && !IsIconic(window));
        }
        break;
      case WM_SETFOCUS:
        if (content_) {
          content_->focus();
        }
        return 0;
      case WM_DESTROY:
        content_.reset();
        window_ = nullptr;
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Both window procedures find the host through the pointer given at creation.
  template <LRESULT (Win32WindowHost::*handler)(HWND, UINT, WPARAM, LPARAM)>
  static LRESULT CALLBACK dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
      return DefWindowProcW(window, message, wparam, lparam);
    }
    return (self->*handler)(window, message, wparam, lparam);
  }

  LRESULT on_main_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      window_ = window;  // messages arrive during CreateWindowExW, before it has returned
    }
    return handle_main_window(window, message, wparam, lparam);
  }

  LRESULT on_task_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_tasks_message) {
      run_queued_tasks();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
    return dispatch<&Win32WindowHost::on_main_window>(window, message, wparam, lparam);
  }
  static LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
    return dispatch<&Win32WindowHost::on_task_window>(window, message, wparam, lparam);
  }

  HostSettings settings_;
  HWND window_ = nullptr;
  HWND task_window_ = nullptr;
  HICON icon_ = nullptr;
  std::unique_ptr<WebContent> content_;
  bool failed_ = false;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  int exit_code_ = 0;
};

}  // namespace

std::string_view page_post_function() {
  return "(text) => window.chrome.webview.postMessage(text)";
}

Result<std::unique_ptr<WindowHost>> create_window_host(HostSettings settings) {
  // WebView2 and the shell's own objects want a single-threaded apartment on the UI thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    return Failure{"cannot initialise COM on the UI thread"};
  }
  auto host = std::make_unique<Win32WindowHost>(std::move(settings));
  auto built = host->build();
  if (!built) {
    return built.failure();
  }
  return std::unique_ptr<WindowHost>(std::move(host));
}

}  // namespace vediz::shell
