// Line splitting, UTF-8 repair, state lines and the log sanitiser: the pure text path every
// agent output line takes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/provider_process/agent_activity.h"
#include "native/provider_process/line_reader.h"
#include "native/provider_process/log_sanitizer.h"
#include "native/provider_process/state_line.h"
#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {
namespace {

// Feeds the chunks in order to one splitter, so a chunk border stands for the border between two
// reads. finish() hands over a last line that has no line feed; without it "no end" would give no
// lines. The callback writes to lines by reference, so lines is declared before the splitter.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
  for (const auto& chunk : chunks) {
    splitter.feed(chunk);
  }
  splitter.finish();
  return lines;
}

// Just one carriage return directly before the line feed is dropped: "a\r\r\n" gives "a\r", and a
// final "\r" with no line feed after it stays. The pair may be split between chunks: "it\r"
// followed by "\nnext\n" still ends the line "split". Empty input gives no line, while a lone line
// feed gives one empty line.
TEST(LineSplitter, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"a\r\nb\n\nc"}, {"a", "b", "", "c"}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"no end"}, {"no end"}},
      {{"trailing cr\r"}, {"trailing cr\r"}},
      {{"spl", "it\r", "\nnext\n"}, {"split", "next"}},
      {{""}, {}},
      {{"\n"}, {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.chunks), c.lines) << c.chunks.front();
  }
}

TEST(LineSplitter, ReplacesIllFormedBytesAndKeepsReading) {
  // FF and FE can't start a character, so each becomes its own U+FFFD. E4 B8 at the end of a chunk
  // must wait for AD in the next one: repairing chunk by chunk, before the line is whole, would
  // damage a good character.
  const auto lines = split({"ok\n", "bad \xFF\xFE end\n", "cut \xE4\xB8", "\xAD ok\n", "after\n"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(lines[2], "cut \xE4\xB8\xAD ok") << "a character split across reads is kept whole";
  EXPECT_EQ(lines[3], "after");
}

// A subpart is the longest start of a possible character. E4 B8 lacks its third byte and becomes
// one U+FFFD. In ED A0 80 the byte A0 may not follow ED, so the lead ends alone and the other two
// bytes are strays: three replacements. F5 and C0 can't lead a character, so the byte after them
// is replaced separately.
TEST(Utf8Repair, OneReplacementPerMaximalIllFormedSubpart) {
  struct Case {
    std::string input;
    std::string repaired;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE4\xB8", fffd},  // truncated 3-byte sequence: one subpart
      {"\xE4\xB8x", fffd + "x"},
      {"\xED\xA0\x80", fffd + fffd + fffd},      // surrogate: lead is a subpart on its own
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
      {"\xF5\x80", fffd + fffd},
      {"\xC0\xAF", fffd + fffd},  // overlong
      {"a\x80z", "a" + fffd + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.repaired);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input)));
  }
}

// White space here goes beyond ASCII: U+3000 and the no-break space C2 A0 are trimmed as whole
// characters. Text made of nothing else becomes empty.
TEST(Utf8Trim, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 name\t\r\n"), "name");  // ideographic space
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
}

// The prefix ends in a space that belongs to the match, and it must stand at the very start of the
// line. Both status and acceptingRequests are required, with the right types, and the status is
// case-sensitive. A null nodeId is accepted but a number is not, and an unknown member does no
// harm. The NUL cases append std::string(1, '\0') because a plain literal would end at the NUL and
// test nothing.
TEST(StateLine, AcceptsOnlyWellFormedRecordsOfKnownPhases) {
  struct Case {
    std::string line;
    bool accepted;
  };
  const std::string prefix = "@brindle/provider-state ";
  const std::vector<Case> cases = {
      {prefix + R"({"status":"ready","acceptingRequests":true})", true},
      {prefix + R"(  {"status":"booting","acceptingRequests":false}  )", true},
      {prefix + R"({"status":"ready","acceptingRequests":true,"extra":[1,2]})", true},
      {prefix + R"({"status":"ready","acceptingRequests":true,"nodeId":null})", true},
      {prefix + R"({"status":"starting","acceptingRequests":true})", false},
      {prefix + R"({"status":"Ready","acceptingRequests":true})", false},
      {prefix + R"({"status":"ready"})", false},
      {prefix + R"({"status":"ready","acceptingRequests":"yes"})", false},
      {prefix + R"({"status":"ready","acceptingRequests":true,"nodeId":7})", false},
      {prefix + R"({"status":"ready","acceptingRequests":true} x)", false},
      {prefix + R"([1])", false},
      {prefix + "{", false},
      {"@brindle/provider-state" + std::string(R"({"status":"ready","acceptingRequests":true})"),
       false},
      {" " + prefix + R"({"status":"ready","acceptingRequests":true})", false},
      {"@brindle/provider-stat", false},
      // Only JSON white space may surround the value; the parser itself would skip a leading
      // byte-order mark.
      {prefix + "\t\r\n " + R"({"status":"ready","acceptingRequests":true})" + "\t\r\n ", true},
      {prefix + "\xEF\xBB\xBF" + R"({"status":"ready","acceptingRequests":true})", false},
      {prefix + " \xEF\xBB\xBF" + R"({"status":"ready","acceptingRequests":true})", false},
      {prefix + R"({"status":"ready","acceptingRequests":true})" + "\xEF\xBB\xBF", false},
      {prefix + "\f" + R"({"status":"ready","acceptingRequests":true})", false},
      {prefix + "\xC2\xA0" + R"({"status":"ready","acceptingRequests":true})", false},
      {prefix + R"({"status":"ready","acceptingRequests":true})" + std::string(1, '\0'), false},
      {prefix + R"({"status":"ready","acceptingRequests":true})" + std::string(1, '\0') + "x",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_state_line(c.line).has_value(), c.accepted) << c.line;
  }
}

TEST(StateLine, ReadsOptionalMembers) {
  const auto snapshot = parse_state_line(
      R"(@brindle/provider-state {"status":"stopping","acceptingRequests":false,"nodeId":"n-1","stopReason":"gui_stop","lastError":"boom"})");
  // Stops the test before the empty optional would be dereferenced.
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, "stopping");
  EXPECT_FALSE(snapshot->accepting_requests);
  EXPECT_EQ(snapshot->node_id, "n-1");
  EXPECT_EQ(snapshot->stop_reason, "gui_stop");
  EXPECT_EQ(snapshot->last_error, "boom");
}

// The count is the length of the base64 text with its padding, not of the decoded image: "AAAA="
// counts 5. A candidate with a space in its type, an empty type, or no base64 text after the comma
// is left as it stands. In "data:image/data:image/png" the first candidate fails, and the search
// must still find the one that begins inside it.
TEST(LogSanitizer, RedactsInlineBase64Images) {
  struct Case {
    std::string line;
    std::string sanitized;
  };
  const std::vector<Case> cases = {
      {"see data:image/png;base64,QUJDREVGR0hJ done",
       "see data:image/png;base64,[REDACTED_IMAGE_BASE64:12 chars] done"},
      {"a data:image/png;base64,AAAA= b data:image/jpeg;base64,BBBBBB c",
       "a data:image/png;base64,[REDACTED_IMAGE_BASE64:5 chars] b "
       "data:image/jpeg;base64,[REDACTED_IMAGE_BASE64:6 chars] c"},
      {"data:image/svg+xml;base64,PHN2Zz4=",
       "data:image/svg+xml;base64,[REDACTED_IMAGE_BASE64:8 chars]"},
      {"data:image/p ng;base64,AAAA", "data:image/p ng;base64,AAAA"},
      {"data:image/;base64,AAAA", "data:image/;base64,AAAA"},
      {"ends data:image/png;base64,", "ends data:image/png;base64,"},
      {"data:image/png;base64,!!!", "data:image/png;base64,!!!"},
      {"data:image/png no separator", "data:image/png no separator"},
      {"data:image/data:image/png;base64,QQ==",
       "data:image/data:image/png;base64,[REDACTED_IMAGE_BASE64:4 chars]"},
      {"no images here", "no images here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_log_line(c.line), c.sanitized) << c.line;
  }
}

// The cap is 16384 bytes, and the marker comes on top of it: 20000 - 16384 = 3616 bytes cut. A
// line of exactly 16384 bytes is unchanged.
TEST(LogSanitizer, CapsLongLinesOnCharacterBoundaries) {
  EXPECT_EQ(sanitize_log_line(std::string(20000, 'x')),
            std::string(16384, 'x') + "...[TRUNCATED:3616 bytes]");
  EXPECT_EQ(sanitize_log_line(std::string(16384, 'x')), std::string(16384, 'x'));

  // Byte 16384 (0-based) falls inside a three-byte character that starts at 16383.
  const std::string line = std::string(16383, 'x') + "\xE4\xB8\xAD" + "tail";
  // The cut moves back to 16383 so that no partial character stays. The line has 16383 + 3 + 4 =
  // 16390 bytes, so 7 are reported as cut: the whole character and "tail".
  EXPECT_EQ(sanitize_log_line(line), std::string(16383, 'x') + "...[TRUNCATED:7 bytes]");
}

// Redaction has to run before the cap. The raw line is 24 + 30000 bytes, well over 16384, but its
// redacted form is short and must carry no truncation marker. In the other order the count would
// cover just the part left after the cut.
TEST(LogSanitizer, CapCountsTheRedactedText) {
  const std::string image(30000, 'A');
  const std::string line = "x data:image/png;base64," + image;
  EXPECT_EQ(sanitize_log_line(line), "x data:image/png;base64,[REDACTED_IMAGE_BASE64:30000 chars]");
}

}  // namespace
}  // namespace vediz::provider_process

namespace vediz::provider_process {
namespace {

// The words match in either case, but must stand as whole words: a letter before "task" or a
// letter or underscore after the verb rules them out. The lease form needs a non-empty identifier,
// white space after the bracket, and "request started" as complete words. Going idle counts as
// settled when the line also says that the request settled.
TEST(TaskLine, CountsTheAgentsTaskLinesInBothVocabularies) {
  const std::pair<std::string_view, TaskLine> cases[] = {
      {R"(2026-01-05T09:14:03Z INFO task.accepted {"taskId":"t-1","activeCount":1})",
       TaskLine::taken},
      {"INFO TASK.SETTLED remainingActive=0", TaskLine::settled},
      {"[lease:ab12] request started", TaskLine::taken},
      {"[lease:ab12]\trequest started model=x", TaskLine::taken},
      {"[lease:ab12] state -> idle (request settled: ok)", TaskLine::settled},
      {"INFO agent.task.accepted", TaskLine::taken},  // after a "." it stands as a word
      {"INFO subtask.accepted", TaskLine::none},
      {"INFO task.acceptedly", TaskLine::none},
      {"INFO mytask.settled_x", TaskLine::none},
      {"[lease:] request started", TaskLine::none},
      {"[lease:ab12]request started", TaskLine::none},
      {"[lease:ab12] request startedAt", TaskLine::none},
      {"[lease:ab12] state -> idle", TaskLine::none},
      {"relay connected", TaskLine::none},
      {"", TaskLine::none},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(classify_task_line(line), expected) << line;
  }
}

}  // namespace
}  // namespace vediz::provider_process
