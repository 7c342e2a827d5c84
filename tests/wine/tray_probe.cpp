// A program that puts up the app's tray (its icon, tooltip and menu) and prints every event the
// tray reports, one per line, so a test can drive the notification area and read what arrived.
// Choosing "quit-app" takes the tray down and ends the program with 0; a tray that gives up on
// its icon says so and ends the program with 1.
//
// Two more modes act on a running probe the way a restarting notification area does:
//   tray_probe --forget     removes its icon from the notification area, as a restart loses it;
//   tray_probe --announce   broadcasts TaskbarCreated, as the notification area does once back.
// And one reads what the user sees:
//   tray_probe --tooltip    prints the text of the tooltip the notification area shows now.

#include <windows.h>
// clang-format off
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <string_view>

#include "app_icon.h"
#include "deployment_settings.h"
#include "native/platform/utf16_text.h"
#include "native/shell/tray.h"
#include "native/shell/win32_tray_messages.h"

namespace {

const char* button_name(vediz::shell::TrayIconEvent::Button button) {
  using Button = vediz::shell::TrayIconEvent::Button;
  switch (button) {
    case Button::left:
      return "left";
    case Button::middle:
      return "middle";
    case Button::right:
      return "right";
    case Button::other:
      break;
  }
  return "other";
}

const char* phase_name(vediz::shell::TrayIconEvent::Phase phase) {
  using Phase = vediz::shell::TrayIconEvent::Phase;
  switch (phase) {
    case Phase::pressed:
      return "pressed";
    case Phase::released:
      return "released";
    case Phase::double_clicked:
      break;
  }
  return "double-clicked";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

BOOL CALLBACK find_shown_tooltip(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (::lstrcmpiW(name, TOOLTIPS_CLASSW) == 0 && ::IsWindowVisible(window) != FALSE) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// The tooltip belongs to the notification area's process, and its messages take pointers into
// that process, so the tool record and the text buffer are placed there.
int print_shown_tooltip() {
  HWND tooltip = nullptr;
  ::EnumWindows(&find_shown_tooltip, reinterpret_cast<LPARAM>(&tooltip));
  if (tooltip == nullptr) {
    say("no tooltip shown");
    return 1;
  }
  DWORD owner = 0;
  ::GetWindowThreadProcessId(tooltip, &owner);
  HANDLE process =
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, owner);
  if (process == nullptr) {
    say("cannot open the tooltip's process");
    return 1;
  }
  constexpr std::size_t text_units = 1024;
  auto* remote = static_cast<char*>(
      ::VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW) + text_units * sizeof(wchar_t),
                       MEM_COMMIT, PAGE_READWRITE));
  auto* remote_text = reinterpret_cast<wchar_t*>(remote + sizeof(TTTOOLINFOW));
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  ::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr);
  ::SendMessageW(tooltip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(remote));
  ::ReadProcessMemory(process, remote, &tool, sizeof tool, nullptr);
  tool.lpszText = remote_text;
  ::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr);
  ::SendMessageW(tooltip, TTM_GETTEXTW, text_units, reinterpret_cast<LPARAM>(remote));
  std::wstring text(text_units, L'\0');
  ::ReadProcessMemory(process, remote_text, text.data(), text_units * sizeof(wchar_t), nullptr);
  ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  ::CloseHandle(process);
  text.resize(text.find(L'\0'));
  say("tooltip " + vediz::platform::narrow(text));
  return 0;
}

int act_on_running_probe(std::string_view mode) {
  if (mode == "--tooltip") {
    return print_shown_tooltip();
  }
  if (mode == "--announce") {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                          SMTO_ABORTIFHUNG, 5000, &ignored);
    return 0;
  }
  HWND window = ::FindWindowW(vediz::shell::tray_window_class, nullptr);
  if (mode != "--forget" || window == nullptr) {
    return 2;
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = vediz::shell::tray_icon_id;
  return ::Shell_NotifyIconW(NIM_DELETE, &data) != FALSE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace shell = vediz::shell;
  if (argc > 1) {
    return act_on_running_probe(argv[1]);
  }
  const shell::TraySettings settings{
      "main-tray",
      std::string(vediz::deployment::product_name),
      {vediz::generated::app_icon_size, vediz::generated::app_icon_rgba},
      {{"show-main-window", "显示主窗口"}, {"quit-app", "退出"}},
      // The notification area takes the image itself; no item id or image file is needed.
      {},
      {}};
  bool quitting = false;
  auto tray = shell::create_tray(
      settings,
      [&quitting](std::string_view item) {
        say("menu " + std::string(item));
        if (item == "quit-app") {
          quitting = true;
          ::PostQuitMessage(0);
        }
      },
      [](const shell::TrayIconEvent& event) {
        say(std::string("icon ") + button_name(event.button) + " " + phase_name(event.phase));
      },
      [](const std::string& reason) {
        say("gave up " + reason);
        ::PostQuitMessage(0);
      });
  if (!tray) {
    say("error " + tray.error());
    return 101;
  }
  say("ready");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  tray.value().reset();
  say("removed");
  return quitting ? 0 : 1;
}
