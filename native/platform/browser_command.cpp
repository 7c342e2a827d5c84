/*
 * Checks a URL byte by byte and, if each one passes, wraps it in the arguments that make the
 * Windows command interpreter open it.
 */
#include "native/platform/browser_command.h"

#include <string_view>

namespace vediz::platform {

namespace {

constexpr std::string_view interpreter_special = "&|<>^%!()\"";

bool passes_the_interpreter_unchanged(unsigned char c) {
  // Taking the byte as unsigned lets those above 0x7f pass; as negative values they would fail
  // this comparison.
  return c > 0x20 && c != 0x7f &&
         interpreter_special.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> browser_start_arguments(const std::string& url) {
  if (url.empty()) {
    return Failure{"no URL to open"};
  }
  for (const char c : url) {
    if (!passes_the_interpreter_unchanged(static_cast<unsigned char>(c))) {
      return Failure{"URL holds characters the command interpreter would act on"};
    }
  }
  return std::vector<std::string>{"/C", "start", "", url};
}

}  // namespace vediz::platform
