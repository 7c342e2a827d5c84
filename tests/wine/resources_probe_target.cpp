// A GUI program that carries the executable resources and reports, on its standard output, what
// the loader made of its manifest: the DPI awareness the process runs with and which common
// controls library a plain LoadLibrary call binds it to.
#include <windows.h>

#include <string>

namespace {

// The manifest's dependency redirects "comctl32.dll" from the system folder to the side-by-side
// assembly of version 6; the library's path says which one was bound.
std::string comctl32_path() {
  HMODULE library = ::LoadLibraryW(L"comctl32.dll");
  if (library == nullptr) {
    return "none";
  }
  char path[MAX_PATH * 2] = {};
  const DWORD length = ::GetModuleFileNameA(library, path, sizeof path);
  ::FreeLibrary(library);
  return std::string(path, length);
}

const char* dpi_awareness_name() {
  const DPI_AWARENESS_CONTEXT context = ::GetThreadDpiAwarenessContext();
  if (::AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    return "per-monitor-v2";
  }
  switch (::GetAwarenessFromDpiAwarenessContext(context)) {
    case DPI_AWARENESS_PER_MONITOR_AWARE:
      return "per-monitor";
    case DPI_AWARENESS_SYSTEM_AWARE:
      return "system";
    case DPI_AWARENESS_UNAWARE:
      return "unaware";
    default:
      return "invalid";
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::string report =
      std::string("dpi=") + dpi_awareness_name() + "\ncomctl32=" + comctl32_path() + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()),
              &written, nullptr);
  return 0;
}
