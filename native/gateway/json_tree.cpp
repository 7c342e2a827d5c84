/*
 * Turns JSON text into a JsonNode tree and looks up members in it. read_json_tree drives
 * nlohmann-json's event parser, and TreeBuilder hangs each value under the innermost open
 * container, or makes it the root when none is open. Values beyond the kept depth are still
 * parsed, so a syntax error there fails the whole text, but they leave no nodes. A failed parse
 * gives nullopt, never a partial tree.
 */
#include "native/gateway/json_tree.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace vediz::gateway {
namespace {

using json = nlohmann::json;

JsonNode node_of_kind(JsonKind kind) {
  JsonNode node;
  node.kind = kind;
  return node;
}

// Builds a JsonNode tree from nlohmann-json's SAX events, so a repeated member survives.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t kept_depth) : kept_depth_(kept_depth) {}

  bool null() { return add_scalar(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode node = node_of_kind(JsonKind::boolean);
    node.boolean = value;
    return add_scalar(std::move(node));
  }
  bool number_integer(json::number_integer_t /*value*/) { return add_number(); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return add_number(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return add_number();
  }
  bool string(json::string_t& value) {
    JsonNode node = node_of_kind(JsonKind::string);
    // The parser hands over its own buffer by reference and allows it to be moved from.
    node.text = std::move(value);
    return add_scalar(std::move(node));
  }
  bool binary(json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open_container(JsonKind::object); }
  bool key(json::string_t& name) {
    // Held until append gives it to the member's value. A key read inside a skipped container is
    // overwritten by the next key before a kept member could take it.
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close_container(); }
  bool start_array(std::size_t /*size*/) { return open_container(JsonKind::array); }
  bool end_array() { return close_container(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  JsonNode take_root() { return std::move(root_); }

 private:
  // The number of open containers is the depth of the value about to be added. With kept_depth 2,
  // a member at depth 2 sees two open containers and is kept; if it is an array, its elements see
  // three and are dropped.
  bool beyond_kept_depth() const { return skipped_levels_ > 0 || open_.size() > kept_depth_; }

  bool add_number() { return add_scalar(node_of_kind(JsonKind::number)); }

  bool add_scalar(JsonNode node) {
    if (!beyond_kept_depth()) {
      append(std::move(node));
    }
    return true;
  }

  bool open_container(JsonKind kind) {
    if (beyond_kept_depth()) {
      // Skipped containers are only counted. Start and end events nest properly, so the count
      // shows which end event belongs to a kept container again.
      ++skipped_levels_;
      return true;
    }
    open_.push_back(&append(node_of_kind(kind)));
    return true;
  }

  bool close_container() {
    if (skipped_levels_ > 0) {
      --skipped_levels_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  // The parent's children only grow while the parent is the innermost open container, so the
  // pointers kept in open_ stay valid.
  JsonNode& append(JsonNode node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return root_;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind == JsonKind::object) {
      // Array elements keep an empty key.
      node.key = std::move(pending_key_);
    }
    parent.children.push_back(std::move(node));
    return parent.children.back();
  }

  std::size_t kept_depth_;
  JsonNode root_;
  std::vector<JsonNode*> open_;
  std::size_t skipped_levels_ = 0;
  std::string pending_key_;
};

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::optional<JsonNode> read_json_tree(std::string_view text, std::size_t kept_depth) {
  // nlohmann-json skips a leading byte order mark; a JSON text on the wire carries none.
  if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
    return std::nullopt;
  }
  TreeBuilder builder(kept_depth);
  // The strict flag refuses anything but white space after the value. Syntax errors arrive through
  // parse_error, whose false return ends the parse without an exception.
  const bool complete = json::sax_parse(text.begin(), text.end(), &builder,
                                        json::input_format_t::json, /*strict=*/true);
  if (!complete) {
    return std::nullopt;
  }
  return builder.take_root();
}

// Stops at the second match, with `node` still pointing at the first, so callers must check
// `repeated` before using it. The pointer refers into `object` and lives no longer than it does.
MemberLookup find_member(const JsonNode& object, std::string_view key) {
  MemberLookup lookup;
  for (const JsonNode& member : object.children) {
    if (member.key != key) {
      continue;
    }
    if (lookup.node != nullptr) {
      lookup.repeated = true;
      return lookup;
    }
    lookup.node = &member;
  }
  return lookup;
}

}  // namespace vediz::gateway
