#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "native/platform/error.h"

namespace vediz::platform {

namespace {

// The language of the process's messages with UTF-8 as the codeset: "fr_FR.ISO-8859-1@euro"
// becomes "fr_FR.UTF-8@euro".
std::string utf8_locale_name(const std::string& messages_locale) {
  const std::size_t modifier_start = messages_locale.find('@');
  const std::string modifier =
      modifier_start == std::string::npos ? "" : messages_locale.substr(modifier_start);
  const std::string language = messages_locale.substr(0, messages_locale.find_first_of(".@"));
  return language + ".UTF-8" + modifier;
}

// A locale in which messages come out in UTF-8: the user's language where that exists in
// UTF-8, else untranslated. The toolkit may have set a locale of another codeset, and every
// text the page receives must be UTF-8.
locale_t utf8_messages_locale() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): reads only; the locale is set once, at start-up
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  const std::string wanted = utf8_locale_name(current != nullptr ? current : "C");
  for (const std::string& name : {wanted, std::string("C.UTF-8"), std::string("C")}) {
    if (locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0))) {
      return locale;
    }
  }
  return static_cast<locale_t>(0);
}

std::string system_message(int code) {
  if (const locale_t locale = utf8_messages_locale()) {
    std::string message = strerror_l(code, locale);
    freelocale(locale);
    return message;
  }
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

std::string os_error_text(int code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace vediz::platform
