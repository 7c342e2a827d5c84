// The message a later start hands to the running instance; it comes from another process, so
// everything short of a whole, well-formed message must be refused.

#include "native/shell/later_start_message.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vediz::shell {
namespace {

// Writes hand-over messages by hand and checks the codec against them: encoding then decoding must
// give back an equal start, an oversized start must fail to encode, and damaged bytes must decode
// to nothing. The two helpers produce the wire form, a number as four bytes with the lowest first
// (258 becomes 02 01 00 00) and a text as its byte count followed by its bytes. The cases put
// these behind a five-byte tag and a count of texts.
std::string u32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) {
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

std::string field(const std::string& text) {
  return u32(static_cast<std::uint32_t>(text.size())) + text;
}

TEST(LaterStartMessage, EveryStartSurvivesTheTrip) {
  const LaterStart starts[] = {
      {{}, ""},
      {{"quillon.exe"}, "C:\\Users\\霁川 用户\\工作 目录"},
      {{"", "  spaced  ", "第二次 启动", "emoji 🚀", "quote \" and \\ slash"}, "/home/u"},
      {{std::string(100000, 'a'), std::string(100000, 'b')}, std::string(50000, 'c')},
  };
  for (const auto& start : starts) {
    const auto message = encode_later_start(start);
    ASSERT_TRUE(message) << message.error();
    const auto decoded = decode_later_start(*message);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, start);
  }
}

TEST(LaterStartMessage, AStartTooLongToHandOverIsAnError) {
  // The one argument alone is as long as the limit, so the tag, count and lengths around it push
  // the message past it.
  const LaterStart start{{std::string(later_start_message_limit, 'x')}, "/"};
  const auto message = encode_later_start(start);
  ASSERT_FALSE(message);
  EXPECT_NE(message.error().find("too long to hand over"), std::string::npos) << message.error();
}

TEST(LaterStartMessage, MalformedMessagesAreRefused) {
  // A well-formed message to damage: losing its last byte or gaining one more must be enough for a
  // refusal.
  const std::string good = *encode_later_start({{"a", "bc"}, "/w"});
  const std::string header = "VZLS1";
  struct Case {
    const char* what;
    // Held as std::string because the numbers contain zero bytes, at which a C string would end.
    std::string message;
  } cases[] = {
      {"empty", ""},
      {"tag alone", header},
      {"another tag", "VZLS2" + good.substr(header.size())},
      {"no texts at all", header + u32(0)},
      {"count beyond the bytes", header + u32(1000000) + field("/w")},
      {"length beyond the bytes", header + u32(1) + u32(10) + "/w"},
      {"length near 4 GiB", header + u32(1) + u32(0xFFFFFFFF) + "/w"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes left over", good + "x"},
      {"ill-formed UTF-8", header + u32(2) + field("/w") + field("\xC3\x28")},
      {"lone surrogate as UTF-8", header + u32(1) + field("\xED\xA0\x80")},
      {"NUL inside a text", header + u32(2) + field("/w") + field(std::string("a\0b", 3))},
      {"over the limit", header + u32(1) + field(std::string(later_start_message_limit, 'x'))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_later_start(c.message).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace vediz::shell
