// Puts up a window titled "vediz input idle probe" for the desktop's input to land in and prints
// what the input idle source reads, one line every 100 ms: "<idle milliseconds> <source>", or
// "none" when it has no answer. Ends when its window is closed.

#include <windows.h>

#include <cstdio>

#include "native/platform/input_idle.h"

namespace {

constexpr UINT_PTR read_timer = 1;

vediz::platform::InputIdleReader* reader = nullptr;

LRESULT CALLBACK probe_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_TIMER: {
      if (const auto idle = reader->read()) {
        std::printf("%lld %.*s\n", static_cast<long long>(idle->idle.count()),
                    static_cast<int>(idle->source.size()), idle->source.data());
      } else {
        std::printf("none\n");
      }
      std::fflush(stdout);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int wmain() {
  vediz::platform::InputIdleReader idle_reader;
  reader = &idle_reader;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = probe_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VedizInputIdleProbe";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"vediz input idle probe",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) {
    return 1;
  }
  SetTimer(window, read_timer, 100, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
