/*
 * Turns a login start entry into the text each system stores, and reads back whether a stored one
 * is switched on. For the desktop entry, values are checked first, then the command line is quoted
 * and escaped as a string value; the reader looks only for the keys that switch an entry off. The
 * functions work on their arguments alone and touch neither files nor registry.
 */
#include "native/platform/login_start_text.h"

#include <algorithm>

#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// Characters the Exec key reserves: an argument holding one must be quoted.
constexpr std::string_view exec_reserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside quotes these four still need a backslash.
constexpr std::string_view exec_escaped_in_quotes = "\"`$\\";

// The general escapes of a string value: a backslash doubled, a leading space as \s.
std::string string_value(std::string_view text) {
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ' ' && index == 0) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

bool well_formed(std::string_view text) {
  return utf16_to_utf8(utf8_to_utf16(text)) == text;
}

bool holds_control(std::string_view text) {
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 would be negative there
  // and count as below 0x20.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  // The carriage return goes too, so a file with CRLF line ends yields "true" and not "true\r".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// Two layers, in the order a reader undoes them backwards: a$b is first quoted as "a\$b", then the
// string escape doubles the backslash to "a\\$b". An empty argument becomes a pair of quotes,
// since otherwise it would vanish from the command line.
std::string desktop_exec_argument(std::string_view argument) {
  const bool quote =
      argument.empty() || argument.find_first_of(exec_reserved) != std::string_view::npos;
  std::string quoted;
  if (quote) {
    quoted += '"';
  }
  for (const char c : argument) {
    if (quote && exec_escaped_in_quotes.find(c) != std::string_view::npos) {
      quoted += '\\';
    }
    if (c == '%') {
      quoted += '%';  // not a field code
    }
    quoted += c;
  }
  if (quote) {
    quoted += '"';
  }
  return string_value(quoted);
}

Result<std::string> desktop_entry_text(const LoginStartEntry& entry, std::string_view program) {
  // A line break in a value would end its line and let the rest pass as another key.
  for (const std::string_view text :
       {std::string_view(entry.display_name), std::string_view(entry.application_identifier),
        std::string_view(entry.argument), program}) {
    if (!well_formed(text) || holds_control(text)) {
      return Failure{"an autostart entry cannot hold " + std::string(text) +
                     ": not UTF-8 text, or it holds a control character"};
    }
  }
  // The specification writes a literal % as %%, but GLib looks for the program of Exec= before
  // it undoes that, so GNOME would pass such an entry over without a word.
  if (program.find('%') != std::string_view::npos) {
    return Failure{"an autostart entry cannot start a program whose path holds %: " +
                   std::string(program)};
  }
  std::string exec = desktop_exec_argument(program);
  // An empty argument is left out here, as quoting it would hand the program an extra empty one.
  if (!entry.argument.empty()) {
    exec += " " + desktop_exec_argument(entry.argument);
  }
  // exec already carries its string escapes; a second pass would double its backslashes again.
  // TryExec holds a bare path, so it gets no Exec quoting.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         string_value(entry.display_name) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "TryExec=" +
         string_value(program) +
         "\n"
         "Icon=" +
         string_value(entry.application_identifier) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// An entry counts as active unless a key in its main group says otherwise, so empty text gives
// true.
bool desktop_entry_active(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    // The test for a missing equals sign must come before the split: npos + 1 wraps to 0, and the
    // whole line would become the value.
    if (!in_main_group || line.starts_with('#') || equals == std::string_view::npos) {
      continue;
    }
    const auto key = trim(line.substr(0, equals));
    const auto value = trim(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return false;
    }
  }
  return true;
}

// The quotes keep a program path with spaces in one piece; the argument follows exactly as given.
std::string run_value_data(std::string_view program, std::string_view argument) {
  std::string data = "\"" + std::string(program) + "\"";
  if (!argument.empty()) {
    data += " " + std::string(argument);
  }
  return data;
}

// Only the lowest bit of the first byte decides: 3 gives true, 2 gives false, and so does an empty
// mark.
bool startup_approved_off(std::span<const std::uint8_t> mark) {
  return !mark.empty() && (mark.front() & 1U) != 0;
}

}  // namespace vediz::platform
