// The desktop program's entry on Windows: a GUI-subsystem program, so no console opens. The
// arguments come as UTF-16 from the system's own parsing of the command line.

#include <windows.h>
// shellapi.h uses the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "native/main/desktop_app.h"
#include "native/platform/utf16_text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int index = 0; index < count; ++index) {
      arguments.push_back(vediz::platform::narrow(parsed[index]));
    }
    LocalFree(parsed);
  }
  return vediz::main::run_desktop_app(arguments);
}
