/*
 * Parses a JSON text into a document, then reads its members through readers that refuse whatever
 * does not match. Parsing follows the parser's events to catch a repeated member, which the
 * finished document could no longer show. A reader only borrows a node of that document and
 * carries the node's path, so nested readers can name a member in full and the document must stay
 * alive while they are used. Failures are returned as values that begin with the caller's prefix.
 */
#include "native/lending/strict_json.h"

#include <set>
#include <utility>
#include <vector>

namespace vediz::lending {
namespace {

using json = nlohmann::json;

std::string_view kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "空值";
    case json::value_t::boolean:
      return "布尔值";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "整数";
    case json::value_t::number_float:
      return "小数";
    case json::value_t::string:
      return "字符串";
    case json::value_t::array:
      return "数组";
    case json::value_t::object:
      return "对象";
    // JSON text has no binary values, and nothing is discarded while the parse callback keeps
    // every value.
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "未知值";
}

// Follows the parser's events to know where it is, so a repeated member can be named by its path.
class DuplicateFinder {
 public:
  // Returns true for every event, because false would make the parser drop the value from the
  // document. A repeat is only recorded here; parse_strict_json asks for it once parsing has
  // ended.
  bool on_event(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames_.push_back({true, {}, {}, 0});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back({false, {}, {}, 0});
        break;
      case json::parse_event_t::key:
        on_key(parsed.get<std::string>());
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The closed container is itself one value of its parent, so its frame must go before the
        // count. In `[[1,2],3]` the inner frame reaches index 2 and is dropped, then the outer one
        // moves from 0 to 1.
        frames_.pop_back();
        value_done();
        break;
      case json::parse_event_t::value:
        value_done();
        break;
    }
    return true;
  }

  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  // One open container, outermost first in `frames_`. Objects use `names` and `current`, arrays
  // use `index`.
  struct Frame {
    bool is_object;
    std::set<std::string> names;
    std::string current;
    std::size_t index;
  };

  void on_key(std::string name) {
    auto& frame = frames_.back();
    // Only the first repeat is kept. `current` is set before path() is called because path() reads
    // it: for `{"a":{"b":1,"b":2}}` the result is `a.b`.
    if (!frame.names.insert(name).second && !repeated_) {
      frame.current = std::move(name);
      repeated_ = path();
      return;
    }
    frame.current = std::move(name);
  }

  void value_done() {
    // No frame is left once the top-level value ends. An object needs no step here, since its next
    // key replaces `current`.
    if (!frames_.empty() && !frames_.back().is_object) {
      ++frames_.back().index;
    }
  }

  // Joins the open frames from the outside in: an object with `schedule`, an object with
  // `windows`, an array at 0 and an object with `start` give `schedule.windows[0].start`.
  std::string path() const {
    std::string text;
    for (const auto& frame : frames_) {
      if (frame.is_object) {
        text += (text.empty() ? "" : ".") + frame.current;
      } else {
        text += "[" + std::to_string(frame.index) + "]";
      }
    }
    return text;
  }

  std::vector<Frame> frames_;
  std::optional<std::string> repeated_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text, std::string_view prefix) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Failure{std::string(prefix) + "：内容为空"};
  }
  DuplicateFinder finder;
  json value;
  try {
    value = json::parse(text.begin(), text.end(),
                        [&finder](int depth, json::parse_event_t event, json& parsed) {
                          return finder.on_event(depth, event, parsed);
                        });
  } catch (const json::parse_error& error) {
    return Failure{std::string(prefix) + "：不是有效的 JSON（第 " + std::to_string(error.byte) +
                   " 个字节附近）"};
  } catch (const json::out_of_range&) {
    // The one other failure of parsing: a number too large for a double, such as 1e400.
    return Failure{std::string(prefix) + "：不是有效的 JSON（数值超出范围）"};
  }
  // Reached only when the whole text parsed, so a syntax error is reported in preference to a
  // repeated member.
  if (finder.repeated()) {
    return Failure{std::string(prefix) + "：`" + *finder.repeated() + "` 重复出现"};
  }
  return value;
}

// Keeps a pointer to `record` but its own copy of the prefix, so only the JSON node has to outlive
// the reader.
StrictRecord::StrictRecord(const json& record, std::string path, std::string_view prefix)
    : record_(&record), path_(std::move(path)), prefix_(prefix) {}

std::string StrictRecord::path_of(std::string_view name) const {
  return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

Failure StrictRecord::invalid(std::string_view name, std::string_view why) const {
  return Failure{prefix_ + "：`" + path_of(name) + "` " + std::string(why)};
}

Failure StrictRecord::wrong_type(std::string_view name, std::string_view expected,
                                 const json& found) const {
  return invalid(name, "应为" + std::string(expected) + "，实为" + std::string(kind_name(found)));
}

// Unknown members are looked for before missing ones, so a misspelled key is reported under the
// spelling found in the text, not as the absence of the right one.
Result<void> StrictRecord::check_members(std::initializer_list<std::string_view> names) const {
  if (!record_->is_object()) {
    const std::string where = path_.empty() ? "" : "`" + path_ + "` ";
    return Failure{prefix_ + "：" + where + "应为对象，实为" + std::string(kind_name(*record_))};
  }
  for (const auto& [name, value] : record_->items()) {
    bool known = false;
    for (const auto known_name : names) {
      known = known || known_name == name;
    }
    if (!known) {
      return Failure{prefix_ + "：不认识的键 `" + path_of(name) + "`"};
    }
  }
  for (const auto name : names) {
    if (!record_->contains(name)) {
      return Failure{prefix_ + "：缺少键 `" + path_of(name) + "`"};
    }
  }
  return {};
}

// The pointer leads into the borrowed document and is valid only as long as that is. A missing
// member is a failure here too, so the typed readers do not depend on check_members having run.
Result<const json*> StrictRecord::member(std::string_view name) const {
  const auto found = record_->find(name);
  if (found == record_->end()) {
    return Failure{prefix_ + "：缺少键 `" + path_of(name) + "`"};
  }
  return &*found;
}

Result<bool> StrictRecord::boolean(std::string_view name) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  if (!(*value)->is_boolean()) {
    return wrong_type(name, "布尔值", **value);
  }
  return (*value)->get<bool>();
}

Result<std::int64_t> StrictRecord::integer(std::string_view name, std::int64_t min,
                                           std::int64_t max) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  const auto range = "应为 " + std::to_string(min) + " 到 " + std::to_string(max) + " 之间的整数";
  // True for signed and unsigned integers but not for floats, so `1.0` is refused even where 1 is
  // in range.
  if (!(*value)->is_number_integer()) {
    return invalid(name, range + "，实为" + std::string(kind_name(**value)));
  }
  // The parser stores non-negative integers as unsigned. With a non-negative `max`, comparing
  // before the conversion to signed matters: 18446744073709551615 would otherwise turn into -1 and
  // could fall inside a range that allows it.
  const bool too_large = (*value)->is_number_unsigned() &&
                         (*value)->get<std::uint64_t>() > static_cast<std::uint64_t>(max);
  const auto number = too_large ? max + 1 : (*value)->get<std::int64_t>();
  if (too_large || number < min || number > max) {
    return invalid(name, range + "，实为 " + (*value)->dump());
  }
  return number;
}

Result<std::string> StrictRecord::text(std::string_view name) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  if (!(*value)->is_string()) {
    return wrong_type(name, "字符串", **value);
  }
  return (*value)->get<std::string>();
}

Result<StrictRecord> StrictRecord::record(std::string_view name) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  if (!(*value)->is_object()) {
    return wrong_type(name, "对象", **value);
  }
  return StrictRecord(**value, path_of(name), prefix_);
}

Result<std::vector<std::string>> StrictRecord::text_list(std::string_view name) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  if (!(*value)->is_array()) {
    return wrong_type(name, "字符串数组", **value);
  }
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < (*value)->size(); ++index) {
    const auto& element = (**value)[index];
    // Relative to this record, because wrong_type adds the record's own path: `days[1]` inside
    // `schedule` is reported as `schedule.days[1]`.
    const auto element_name = std::string(name) + "[" + std::to_string(index) + "]";
    if (!element.is_string()) {
      return wrong_type(element_name, "字符串", element);
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::vector<StrictRecord>> StrictRecord::record_list(std::string_view name) const {
  const auto value = member(name);
  if (!value) {
    return value.failure();
  }
  if (!(*value)->is_array()) {
    return wrong_type(name, "对象数组", **value);
  }
  std::vector<StrictRecord> records;
  for (std::size_t index = 0; index < (*value)->size(); ++index) {
    // The new reader stores its path as given, so the full path is built here. Elements are not
    // checked for being objects at this point; check_members on each reader does that and names
    // the index.
    records.emplace_back((**value)[index], path_of(name) + "[" + std::to_string(index) + "]",
                         prefix_);
  }
  return records;
}

}  // namespace vediz::lending
