/*
 * Checks two readers of a page message that differ in how much of the text must be sound.
 * leading_message_id looks only at the opening of the raw text, so it still finds an id when what
 * follows is cut off or invalid. parse_page_message needs the whole text to be valid JSON but
 * accepts the id in any position.
 */
#include "native/page/page_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vediz::page {
namespace {

// The id must be a plain unsigned 64-bit integer: 18446744073709551615 is the largest accepted,
// and one more gives nothing instead of wrapping to 0.
TEST(LeadingMessageId, ReadsOnlyAnIdTheMessageOpensWith) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"id":12,"command":"x"})", 12},
      {" {\n\"id\" :\t0 }", 0},
      {R"({"id":18446744073709551615,)", UINT64_MAX},
      {"{\"id\":3,\"command\":\"\\ud800\xff", 3},  // the rest is never looked at
      {R"({"id":18446744073709551616,)", std::nullopt},
      {R"({"id":-1,)", std::nullopt},
      {R"({"id":01,)", std::nullopt},
      {R"({"id":1.5,)", std::nullopt},
      {R"({"id":1e3,)", std::nullopt},
      {R"({"id":"1",)", std::nullopt},
      {R"({"id":1)", 1},
      {R"({"command":"x","id":1})", std::nullopt},
      {R"({"ID":1,)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    EXPECT_EQ(leading_message_id(test_case.text), test_case.id);
  }
}

TEST(PageMessageParse, AWellFormedMessageIsACall) {
  const PageMessage with_args =
      parse_page_message(R"({"id":2,"command":"provider_stop","args":{"request":{}}})");
  // An assertion, because std::get below would throw on any other alternative.
  ASSERT_TRUE(std::holds_alternative<PageCall>(with_args));
  EXPECT_EQ(std::get<PageCall>(with_args).id, 2u);
  EXPECT_EQ(std::get<PageCall>(with_args).command, "provider_stop");
  EXPECT_EQ(std::get<PageCall>(with_args).arguments, nlohmann::json::parse(R"({"request":{}})"));

  // An id placed later is still an id; without "args" the record is empty.
  const PageMessage id_last = parse_page_message(R"({"command":"x","id":7})");
  ASSERT_TRUE(std::holds_alternative<PageCall>(id_last));
  EXPECT_EQ(std::get<PageCall>(id_last).id, 7u);
  EXPECT_EQ(std::get<PageCall>(id_last).arguments, nlohmann::json::object());
}

TEST(PageMessageParse, WithoutAReadableIdThereIsNothingToAnswer) {
  for (const char* text : {"not json", "[1]", R"({"command":"x"})", R"({"id":-1,"command":"x"})",
                           R"({"command":"x","id":"7"})", "{\"command\":\"\\ud800\",\"id\":1}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<UnanswerableMessage>(parse_page_message(text)));
  }
}

}  // namespace
}  // namespace vediz::page
