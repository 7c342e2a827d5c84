// The tray as a Windows notification-area icon (Shell_NotifyIconW, version 4 messages), owned by
// a hidden window of its own on the UI thread.

#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <windowsx.h>
// clang-format on

#include <cstring>
#include <utility>
#include <vector>

#include "native/platform/error.h"
#include "native/platform/utf16_text.h"
#include "native/shell/tray.h"
#include "native/shell/tray_retry.h"
#include "native/shell/win32_icon_image.h"
#include "native/shell/win32_tray_messages.h"

namespace vediz::shell {

namespace {

// Menu command 0 means "nothing chosen" to TrackPopupMenuEx, so items start at 1.
constexpr UINT first_item_command = 1;

Failure os_failure(const std::string& what) {
  return Failure{what + ": " + platform::last_os_error_text()};
}

// The timer on the tray's window that tries the icon again.
constexpr UINT_PTR retry_timer = 1;

class Win32Tray final : public Tray {
 public:
  Win32Tray(MenuHandler on_menu, IconHandler on_icon, FailureHandler on_failure)
      : on_menu_(std::move(on_menu)),
        on_icon_(std::move(on_icon)),
        on_failure_(std::move(on_failure)) {}

  ~Win32Tray() override {
    if (added_) {
      NOTIFYICONDATAW data = identity();
      ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_ != nullptr) {
      ::DestroyWindow(window_);
    }
    if (menu_ != nullptr) {
      ::DestroyMenu(menu_);
    }
    if (icon_ != nullptr) {
      ::DestroyIcon(icon_);
    }
  }

  Result<void> build(const TraySettings& settings) {
    tooltip_ = platform::widen(settings.tooltip);
    for (const auto& item : settings.menu) {
      item_ids_.push_back(item.id);
    }
    if (!settings.icon.empty()) {
      auto icon = icon_handle_from(settings.icon);
      if (!icon) {
        return Failure{"cannot create the tray icon: " + icon.error()};
      }
      icon_ = *icon;
    }
    if (auto menu = build_menu(settings.menu); !menu) {
      return menu;
    }
    if (auto window = create_window(); !window) {
      return window;
    }
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // At logon the notification area may not be up yet: the app runs on and tries again.
    try_to_add_icon();
    return {};
  }

 private:
  Result<void> build_menu(const std::vector<TrayMenuItem>& items) {
    menu_ = ::CreatePopupMenu();
    if (menu_ == nullptr) {
      return os_failure("cannot create the tray menu");
    }
    UINT command = first_item_command;
    for (const auto& item : items) {
      const std::wstring label = platform::widen(item.label);
      if (::AppendMenuW(menu_, MF_STRING, command++, label.c_str()) == FALSE) {
        return os_failure("cannot add \"" + item.label + "\" to the tray menu");
      }
    }
    return {};
  }

  // A hidden top-level window: a message-only one would never hear TaskbarCreated, which is
  // broadcast to top-level windows alone.
  Result<void> create_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Tray::window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = tray_window_class;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return os_failure("cannot register the tray window class");
    }
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, tray_window_class, tooltip_.c_str(), WS_POPUP, 0,
                                0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) {
      return os_failure("cannot create the tray window");
    }
    return {};
  }

  NOTIFYICONDATAW identity() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = tray_icon_id;
    return data;
  }

  bool add_icon() {
    NOTIFYICONDATAW data = identity();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = icon_;
    const std::wstring tip = fitted_tooltip(tooltip_, std::size(data.szTip));
    std::memcpy(data.szTip, tip.c_str(), (tip.size() + 1) * sizeof(wchar_t));
    if (::Shell_NotifyIconW(NIM_ADD, &data) == FALSE) {
      return false;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    if (::Shell_NotifyIconW(NIM_SETVERSION, &data) == FALSE) {
      // An icon speaking the old messages would report clicks this tray does not read; it goes
      // rather than staying as one nobody can use.
      NOTIFYICONDATAW added = identity();
      ::Shell_NotifyIconW(NIM_DELETE, &added);
      return false;
    }
    return true;
  }

  // Changing nothing succeeds only for an icon the notification area holds.
  bool icon_present() const {
    NOTIFYICONDATAW data = identity();
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }

  void try_to_add_icon() {
    // Any program may broadcast TaskbarCreated; an icon still in place refuses a second add.
    added_ = add_icon() || icon_present();
    if (added_) {
      failed_tries_ = 0;
      ::KillTimer(window_, retry_timer);
      return;
    }
    ++failed_tries_;
    const auto delay = tray_icon_retry_delay(failed_tries_);
    if (!delay) {
      on_failure_("cannot create the tray icon: the notification area did not take it");
      return;
    }
    if (::SetTimer(window_, retry_timer, static_cast<UINT>(delay->count()), nullptr) == 0) {
      on_failure_("cannot create the tray icon: " + platform::last_os_error_text());
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* tray = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (tray != nullptr) {
      if (message == tray_callback_message) {
        tray->on_notification(LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        return 0;
      }
      if (message == tray->taskbar_created_ && message != 0) {
        // The notification area came up, or came back having forgotten every icon.
        tray->try_to_add_icon();
        return 0;
      }
      if (message == WM_TIMER && wparam == retry_timer) {
        ::KillTimer(window, retry_timer);
        tray->try_to_add_icon();
        return 0;
      }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void on_notification(UINT event, int x, int y) {
    if (event == WM_CONTEXTMENU) {
      show_menu(x, y);
      return;
    }
    if (const auto reported = tray_icon_event_for(event)) {
      on_icon_(*reported);
    }
  }

  // The foreground dance keeps the menu from staying open when the user clicks elsewhere.
  void show_menu(int x, int y) {
    ::SetForegroundWindow(window_);
    const UINT flags =
        TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
        (::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    const auto command =
        static_cast<UINT>(::TrackPopupMenuEx(menu_, flags, x, y, window_, nullptr));
    ::PostMessageW(window_, WM_NULL, 0, 0);
    if (command >= first_item_command && command - first_item_command < item_ids_.size()) {
      on_menu_(item_ids_[command - first_item_command]);
    }
  }

  MenuHandler on_menu_;
  IconHandler on_icon_;
  FailureHandler on_failure_;
  std::wstring tooltip_;
  std::vector<std::string> item_ids_;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  bool added_ = false;
  unsigned failed_tries_ = 0;  // in a row, since the icon was last in the notification area
};

}  // namespace

std::wstring fitted_tooltip(std::wstring_view text, std::size_t field_size) {
  if (field_size == 0) {
    return {};
  }
  std::size_t length = std::min(text.size(), field_size - 1);
  // Never end on the first half of a surrogate pair.
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
      text[length - 1] <= 0xDBFF) {
    --length;
  }
  return std::wstring(text.substr(0, length));
}

std::optional<TrayIconEvent> tray_icon_event_for(unsigned int event) {
  using Button = TrayIconEvent::Button;
  using Phase = TrayIconEvent::Phase;
  switch (event) {
    case WM_LBUTTONDOWN:
      return TrayIconEvent{Button::left, Phase::pressed};
    case WM_LBUTTONUP:
    // Enter or Space on the icon: the keyboard's left click. A mouse click's own NIN_SELECT
    // follows its WM_LBUTTONUP, which already told it.
    case NIN_KEYSELECT:
      return TrayIconEvent{Button::left, Phase::released};
    case WM_LBUTTONDBLCLK:
      return TrayIconEvent{Button::left, Phase::double_clicked};
    case WM_RBUTTONDOWN:
      return TrayIconEvent{Button::right, Phase::pressed};
    case WM_RBUTTONUP:
      return TrayIconEvent{Button::right, Phase::released};
    case WM_RBUTTONDBLCLK:
      return TrayIconEvent{Button::right, Phase::double_clicked};
    case WM_MBUTTONDOWN:
      return TrayIconEvent{Button::middle, Phase::pressed};
    case WM_MBUTTONUP:
      return TrayIconEvent{Button::middle, Phase::released};
    case WM_MBUTTONDBLCLK:
      return TrayIconEvent{Button::middle, Phase::double_clicked};
    case WM_XBUTTONDOWN:
      return TrayIconEvent{Button::other, Phase::pressed};
    case WM_XBUTTONUP:
      return TrayIconEvent{Button::other, Phase::released};
    case WM_XBUTTONDBLCLK:
      return TrayIconEvent{Button::other, Phase::double_clicked};
    default:
      return std::nullopt;  // pointer moves, NIN_SELECT, balloons, pop-ups
  }
}

Result<std::unique_ptr<Tray>> create_tray(const TraySettings& settings, Tray::MenuHandler on_menu,
                                          Tray::IconHandler on_icon,
                                          Tray::FailureHandler on_failure) {
  auto tray =
      std::make_unique<Win32Tray>(std::move(on_menu), std::move(on_icon), std::move(on_failure));
  if (auto built = tray->build(settings); !built) {
    return built.failure();
  }
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace vediz::shell
