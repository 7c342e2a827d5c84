// Feeds arbitrary bytes to the rules file reader: a text is either refused with the rules' own
// error prefix, or read into rules that the writer turns into a text reading back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/lending/rules_file.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rules = vediz::lending::parse_rules(text);
  if (!rules) {
    require(rules.error().starts_with("出借规则无效："));
    return 0;
  }
  const auto again = vediz::lending::parse_rules(vediz::lending::rules_text(*rules));
  require(again.ok() && *again == *rules);
  return 0;
}
