// Looks at and pokes the top-level windows of the Wine prefix from the inside, through the same
// Win32 calls a Windows user's shell makes, for the Python tests of the desktop app:
//   window-probe find <title>          "visible=0|1 iconic=0|1 client=<w>x<h> dpi=<n>
//                                       window=<l>,<t>,<r>,<b> work=<l>,<t>,<r>,<b>" (the outer
//                                       rectangle and its monitor's work area), or exit 1
//   window-probe close <title>         posts WM_CLOSE to that window, or exit 1
//   window-probe message-box <title>   prints the box's text and presses its OK button, or exit 1
//   window-probe screen -               "<width>x<height>" of the primary screen as Wine sees it
//   window-probe resize <title> <w>x<h> asks that window for that outer size (SetWindowPos)
//   window-probe move <title> <x>,<y>   moves that window's top-left corner there (SetWindowPos)
//   window-probe process <pid>          "running" or "ended <exit code>", or exit 1 if none
// Titles are matched exactly, and the class too: the app's main window ("VedizMainWindow"), its
// hidden tray window and its message boxes (dialog class "#32770") all carry the product name.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "native/platform/utf16_text.h"

namespace {

constexpr std::wstring_view dialog_class = L"#32770";
constexpr std::wstring_view main_window_class = L"VedizMainWindow";

struct Search {
  std::wstring_view title;
  std::wstring_view class_name;
  HWND found;
};

std::wstring window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK visit(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (search->class_name == class_name && window_text(window) == search->title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND find(std::wstring_view title, bool dialog) {
  Search search{title, dialog ? dialog_class : main_window_class, nullptr};
  EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void print(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string rect_text(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

BOOL CALLBACK collect_text(HWND child, LPARAM context) {
  wchar_t class_name[64] = {};
  GetClassNameW(child, class_name, 64);
  if (std::wstring_view(class_name) == L"Static") {
    auto* text = reinterpret_cast<std::wstring*>(context);
    text->append(window_text(child));
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: window-probe find|close|message-box|screen|resize|move|process <argument>\n",
               stderr);
    return 2;
  }
  const std::wstring_view action = argv[1];
  const std::wstring_view title = argv[2];
  if (action == L"find") {
    HWND window = find(title, false);
    if (window == nullptr) {
      return 1;
    }
    RECT client{};
    GetClientRect(window, &client);
    RECT outer{};
    GetWindowRect(window, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    print("visible=" + std::to_string(IsWindowVisible(window) ? 1 : 0) +
          " iconic=" + std::to_string(IsIconic(window) ? 1 : 0) +
          " client=" + std::to_string(client.right - client.left) + "x" +
          std::to_string(client.bottom - client.top) +
          " dpi=" + std::to_string(GetDpiForWindow(window)) + " window=" + rect_text(outer) +
          " work=" + rect_text(monitor.rcWork));
    return 0;
  }
  if (action == L"screen") {
    print(std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
          std::to_string(GetSystemMetrics(SM_CYSCREEN)));
    return 0;
  }
  if (action == L"resize" && argc == 4) {
    HWND window = find(title, false);
    int width = 0;
    int height = 0;
    if (window == nullptr || swscanf(argv[3], L"%dx%d", &width, &height) != 2) {
      return 1;
    }
    return SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER) ? 0 : 1;
  }
  if (action == L"move" && argc == 4) {
    HWND window = find(title, false);
    int x = 0;
    int y = 0;
    if (window == nullptr || swscanf(argv[3], L"%d,%d", &x, &y) != 2) {
      return 1;
    }
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER) ? 0 : 1;
  }
  if (action == L"process") {
    const auto pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
      return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    print(running ? std::string("running") : "ended " + std::to_string(code));
    return 0;
  }
  if (action == L"close") {
    HWND window = find(title, false);
    return window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (action == L"message-box") {
    HWND box = find(title, true);
    if (box == nullptr) {
      return 1;
    }
    std::wstring text;
    EnumChildWindows(box, &collect_text, reinterpret_cast<LPARAM>(&text));
    print(vediz::platform::narrow(text));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
  }
  std::fputs("window-probe: unknown action\n", stderr);
  return 2;
}
