// Stands in for the system's "hostname" program: writes the bytes of the file
// "hostname-output.bin" beside it to standard output (nothing when there is none), a complaint
// to standard error, and ends with a failure code, so a caller that took its error stream or its
// exit status into account would show it.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main() {
  std::wstring own(MAX_PATH, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  std::ifstream output(std::filesystem::path(own).parent_path() / L"hostname-output.bin",
                       std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(output)), {});
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputs("hostname: stand-in complaint\n", stderr);
  return 3;
}
