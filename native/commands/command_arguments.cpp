/*
 * Reads a command's typed arguments from a JSON record and turns each mismatch into a Failure
 * naming the command and the argument's path. The getters look a key up with find, test its
 * presence and JSON type, then copy the value out; text also passes check_nul. A nested record
 * comes back as a new reader with a longer path, so an error deep inside still names the whole
 * key. Readers point into the caller's JSON, which must outlive them. Call check_is_record first:
 * on a non-object every key looks absent, so the optional getters would return nothing without an
 * error.
 */
#include "native/commands/command_arguments.h"

namespace vediz::commands {
namespace {

// Static, because readers keep a pointer to it that must stay valid for as long as they live.
const nlohmann::json& empty_record() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The NUL shown the way the page wrote it, so the named key stays readable.
std::string visible_key(std::string_view key) {
  std::string shown;
  for (const char c : key) {
    if (c == '\0') {
      shown += "\\u0000";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

// A null record reads as an empty object, so a command sent without arguments passes
// check_is_record and fails only if it requires a key.
ArgumentReader::ArgumentReader(std::string_view command, const nlohmann::json& record,
                               std::string path)
    : command_(command),
      record_(record.is_null() ? &empty_record() : &record),
      path_(std::move(path)) {}

Result<void> ArgumentReader::check_is_record() const {
  if (record_->is_object()) {
    return {};
  }
  const std::string what = path_.empty() ? "arguments" : "argument `" + path_ + "`";
  return Failure{"invalid " + what + " of command `" + command_ + "`: expected an object, got " +
                 record_->type_name()};
}

// Path `request` and key `args` give `request.args`; at the top level the path is empty and the
// key stands alone.
std::string ArgumentReader::key_path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

Failure ArgumentReader::invalid(std::string_view key, std::string_view reason) const {
  return Failure{"invalid argument `" + key_path(key) + "` of command `" + command_ +
                 "`: " + std::string(reason)};
}

// A NUL inside the text would cut it short wherever it is later used as a C string, so each caller
// states whether it is allowed.
Result<void> ArgumentReader::check_nul(std::string_view key, std::string_view text, Nul nul) const {
  if (nul == Nul::refused && holds_nul(text)) {
    return invalid(key, "holds a NUL character (U+0000)");
  }
  return {};
}

// Names the JSON type found and leaves the value out of the message.
Failure ArgumentReader::wrong_type(std::string_view key, std::string_view expected,
                                   const nlohmann::json& found) const {
  return invalid(key, "expected " + std::string(expected) + ", got " + found.type_name());
}

// nullptr means the key is absent. An explicit JSON null comes back as a valid pointer, so getters
// that accept null test for it themselves.
const nlohmann::json* ArgumentReader::find(std::string_view key) const {
  if (!record_->is_object()) {
    return nullptr;
  }
  const auto member = record_->find(key);
  return member == record_->end() ? nullptr : &*member;
}

Result<ArgumentReader> ArgumentReader::required_record(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) {
    return invalid(key, "missing required key");
  }
  // An explicit null fails here as a wrong type, not as a missing key.
  if (!value->is_object()) {
    return wrong_type(key, "an object", *value);
  }
  // The new reader points at the member inside the parent's JSON; nothing is copied.
  return ArgumentReader(command_, *value, key_path(key));
}

Result<std::optional<ArgumentReader>> ArgumentReader::optional_record(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<ArgumentReader>();
  }
  if (!value->is_object()) {
    return wrong_type(key, "an object or null", *value);
  }
  return std::optional<ArgumentReader>(ArgumentReader(command_, *value, key_path(key)));
}

Result<std::string> ArgumentReader::required_string(std::string_view key, Nul nul) const {
  const auto* value = find(key);
  if (value == nullptr) {
    return invalid(key, "missing required key");
  }
  if (!value->is_string()) {
    return wrong_type(key, "a string", *value);
  }
  auto text = value->get<std::string>();
  if (auto checked = check_nul(key, text, nul); !checked) {
    return checked.failure();
  }
  return text;
}

Result<std::optional<std::string>> ArgumentReader::optional_string(std::string_view key,
                                                                   Nul nul) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return wrong_type(key, "a string or null", *value);
  }
  auto text = value->get<std::string>();
  if (auto checked = check_nul(key, text, nul); !checked) {
    return checked.failure();
  }
  return std::optional<std::string>(std::move(text));
}

// Absent and null both give an empty optional, so the caller can tell "not given" from false.
Result<std::optional<bool>> ArgumentReader::optional_bool(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<bool>();
  }
  if (!value->is_boolean()) {
    return wrong_type(key, "a boolean", *value);
  }
  return std::optional<bool>(value->get<bool>());
}

Result<bool> ArgumentReader::required_bool(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) {
    return invalid(key, "missing required key");
  }
  if (!value->is_boolean()) {
    return wrong_type(key, "a boolean", *value);
  }
  return value->get<bool>();
}

// One bad element fails the whole call; a partial list is never returned.
Result<std::vector<std::string>> ArgumentReader::required_string_list(std::string_view key,
                                                                      Nul nul) const {
  const auto* value = find(key);
  if (value == nullptr) {
    return invalid(key, "missing required key");
  }
  if (!value->is_array()) {
    return wrong_type(key, "an array of strings", *value);
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  for (std::size_t index = 0; index < value->size(); ++index) {
    const auto& element = (*value)[index];
    // For key `args` in record `request`, the second element is reported as `request.args[1]`.
    const auto element_key = std::string(key) + "[" + std::to_string(index) + "]";
    if (!element.is_string()) {
      return wrong_type(element_key, "a string", element);
    }
    auto text = element.get<std::string>();
    if (auto checked = check_nul(element_key, text, nul); !checked) {
      return checked.failure();
    }
    list.push_back(std::move(text));
  }
  return list;
}

Result<std::map<std::string, std::string>> ArgumentReader::required_string_map(std::string_view key,
                                                                               Nul nul) const {
  const auto* value = find(key);
  if (value == nullptr) {
    return invalid(key, "missing required key");
  }
  if (!value->is_object()) {
    return wrong_type(key, "an object of strings", *value);
  }
  std::map<std::string, std::string> map;
  for (const auto& [name, element] : value->items()) {
    // Errors show the name with its NULs made visible, while the check below runs on the raw name.
    const auto element_key = std::string(key) + "." + visible_key(name);
    if (auto checked = check_nul(element_key, name, nul); !checked) {
      return checked.failure();
    }
    if (!element.is_string()) {
      return wrong_type(element_key, "a string", element);
    }
    auto text = element.get<std::string>();
    if (auto checked = check_nul(element_key, text, nul); !checked) {
      return checked.failure();
    }
    // Names within a JSON object are unique, so emplace does not meet an existing entry.
    map.emplace(name, std::move(text));
  }
  return map;
}

}  // namespace vediz::commands
