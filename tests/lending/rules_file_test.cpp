/*
 * Checks the reader and the writer of the lending rules as text functions, with no file touched.
 * Rules go out through rules_text and come back through parse_rules, once with the defaults and
 * once with values away from them. The refused texts mostly start from default_document, which
 * broken_text changes in one spot, and the whole error message is compared, so wording, member
 * path and found value are all pinned. That document has to stay complete and valid, or the cases
 * built on it would fail for a reason other than their own.
 */
#include "native/lending/rules_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vediz::lending {
namespace {

// A complete file with every rule off, as the app writes it for the defaults.
const nlohmann::json default_document = nlohmann::json::parse(R"({
  "version": 1,
  "schedule": {"enabled": false, "windows": []},
  "idle": {"enabled": false, "minutes": 3},
  "programs": {"enabled": false, "names": [], "notWhileFullScreen": false},
  "battery": {"enabled": false},
  "gpu": {"enabled": false, "temperatureCelsius": 83, "powerPercent": 95},
  "pause": {"mode": "none"}
})");

// Each direction is checked against default_document on its own, because a reader and a writer
// that share a mistake would still agree in a round trip. The written text is compared as parsed
// JSON, so spacing and member order do not count here.
TEST(RulesFile, DefaultsReadBackAsNoRuleSet) {
  const auto rules = parse_rules(default_document.dump());
  ASSERT_TRUE(rules.ok()) << rules.error();
  EXPECT_EQ(*rules, LendingRules{});
  EXPECT_EQ(nlohmann::json::parse(rules_text(LendingRules{})), default_document);
}

TEST(RulesFile, EveryRuleSurvivesARoundTrip) {
  LendingRules rules;
  // Times are minutes from midnight: 17 * 60 + 30 is 17:30. The Sunday window from 22:00 to 06:00
  // ends at an earlier clock time than it starts, and the Wednesday one starts and ends at 00:00;
  // both must be accepted.
  rules.schedule = {true,
                    {{Weekday::monday, {9 * 60}, {17 * 60 + 30}},
                     {Weekday::sunday, {22 * 60}, {6 * 60}},
                     {Weekday::wednesday, {0}, {0}}}};
  // 120 is the highest number of minutes the reader takes; the IdleMinutesTooHigh case has 121
  // refused.
  rules.idle = {true, 120};
  rules.programs = {true, {"game.exe", "顶级游戏", "obs64"}, true};
  rules.battery = {true};
  rules.gpu = {true, 75, 80};
  // The seven seconds show that the time is kept to the second and not rounded to a minute.
  rules.pause = {PauseMode::until,
                 TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30}} +
                     std::chrono::hours{6} + std::chrono::seconds{7}};
  const auto text = rules_text(rules);
  // A round trip cannot show the written form, so two members are looked for in the text itself:
  // 22 * 60 = 1320 minutes must appear as 22:00.
  EXPECT_NE(text.find(R"("until": "2025-03-30T06:00:07Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("start": "22:00")"), std::string::npos) << text;
  const auto read = parse_rules(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, rules);

  // The time is left at its default value here, and the comparison needs the rules read back to
  // hold that same default.
  rules.pause = {PauseMode::indefinite, {}};
  const auto indefinite = parse_rules(rules_text(rules));
  ASSERT_TRUE(indefinite.ok()) << indefinite.error();
  EXPECT_EQ(*indefinite, rules);
}

struct BrokenCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  std::string name;
  // A JSON pointer into the default document and the value to put there; an empty value
  // removes the member. `raw` replaces the whole text instead.
  std::string pointer;
  // Holds JSON text, so a string needs quotes of its own, as in the WrongType case.
  std::string value;
  std::string error;
  std::string raw = "";
};

std::string broken_text(const BrokenCase& broken) {
  // Bad syntax and repeated members cannot be held in a json object, so such texts have to bypass
  // the document.
  if (!broken.raw.empty()) {
    return broken.raw;
  }
  // A copy, so one case cannot change what the next one starts from.
  nlohmann::json document = default_document;
  const nlohmann::json::json_pointer pointer(broken.pointer);
  if (broken.value.empty()) {
    // For `/programs/notWhileFullScreen` the parent is `/programs` and the key
    // `notWhileFullScreen`; for `/gpu` the parent is the document's root.
    document[pointer.parent_pointer()].erase(pointer.back());
  } else {
    // Assigning through a pointer adds a member that is not there yet, which is how
    // `/idle/seconds` becomes an unknown key.
    document[pointer] = nlohmann::json::parse(broken.value);
  }
  return document.dump();
}

class RulesFileErrors : public testing::TestWithParam<BrokenCase> {};

TEST_P(RulesFileErrors, NameTheMemberAndWhy) {
  const auto rules = parse_rules(broken_text(GetParam()));
  ASSERT_FALSE(rules.ok());
  EXPECT_EQ(rules.error(), GetParam().error);
}

// Positions in the syntax error count bytes from 1: in `{"version": 1,}` the closing brace after
// the comma is byte 15. The RepeatedMember text also lacks `version` and most sections, so a
// repeat has to be reported ahead of missing members. IdleMinutesHuge uses the largest unsigned
// 64-bit number, which must appear in the message unchanged and not wrapped to a negative one.
const BrokenCase broken_cases[] = {
    {"NotJson", "", "", "出借规则无效：不是有效的 JSON（第 15 个字节附近）", R"({"version": 1,})"},
    {"Empty", "", "", "出借规则无效：内容为空", " \n"},
    {"NumberBeyondADouble", "", "", "出借规则无效：不是有效的 JSON（数值超出范围）",
     R"({"version": 1e400})"},
    {"NotAnObject", "", "", "出借规则无效：应为对象，实为数组", "[]"},
    {"RepeatedMember", "", "", "出借规则无效：`schedule.windows[1].start` 重复出现",
     R"({"schedule": {"windows": [{"day": "monday", "start": "01:00", "end": "02:00"},
                                  {"day": "monday", "start": "01:00", "start": "02:00"}]}})"},
    {"OtherVersion", "/version", "2", "出借规则无效：`version` 应为 1 到 1 之间的整数，实为 2"},
    {"UnknownMember", "/idle/seconds", "30", "出借规则无效：不认识的键 `idle.seconds`"},
    {"UnknownSection", "/sleep", "{}", "出借规则无效：不认识的键 `sleep`"},
    {"MissingSection", "/gpu", "", "出借规则无效：缺少键 `gpu`"},
    {"MissingMember", "/programs/notWhileFullScreen", "",
     "出借规则无效：缺少键 `programs.notWhileFullScreen`"},
    {"WrongType", "/battery/enabled", R"("yes")",
     "出借规则无效：`battery.enabled` 应为布尔值，实为字符串"},
    {"SectionNotAnObject", "/idle", "3", "出借规则无效：`idle` 应为对象，实为整数"},
    {"IdleMinutesTooLow", "/idle/minutes", "0",
     "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 0"},
    {"IdleMinutesTooHigh", "/idle/minutes", "121",
     "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 121"},
    {"IdleMinutesNotWhole", "/idle/minutes", "2.5",
     "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为小数"},
    {"IdleMinutesHuge", "/idle/minutes", "18446744073709551615",
     "出借规则无效：`idle.minutes` 应为 1 到 120 之间的整数，实为 18446744073709551615"},
    {"GpuTemperatureOutOfRange", "/gpu/temperatureCelsius", "-5",
     "出借规则无效：`gpu.temperatureCelsius` 应为 40 到 110 之间的整数，实为 -5"},
    {"GpuPowerOutOfRange", "/gpu/powerPercent", "101",
     "出借规则无效：`gpu.powerPercent` 应为 10 到 100 之间的整数，实为 101"},
    {"WindowsNotAList", "/schedule/windows", "{}",
     "出借规则无效：`schedule.windows` 应为对象数组，实为对象"},
    {"WindowNotAnObject", "/schedule/windows", R"(["monday"])",
     "出借规则无效：`schedule.windows[0]` 应为对象，实为字符串"},
    {"BadWeekday", "/schedule/windows", R"([{"day": "mon", "start": "01:00", "end": "02:00"}])",
     "出借规则无效：`schedule.windows[0].day` 应为 monday、tuesday、wednesday、thursday、friday、"
     "saturday、sunday 之一，实为 \"mon\""},
    {"HourTooHigh", "/schedule/windows",
     R"([{"day": "monday", "start": "01:00", "end": "02:00"},
         {"day": "friday", "start": "24:00", "end": "02:00"}])",
     "出借规则无效：`schedule.windows[1].start` 应为 00:00 到 23:59 之间的“HH:MM”时间，实为 "
     "\"24:00\""},
    {"MinuteTooHigh", "/schedule/windows",
     R"([{"day": "monday", "start": "01:00", "end": "1:60"}])",
     "出借规则无效：`schedule.windows[0].end` 应为 00:00 到 23:59 之间的“HH:MM”时间，实为 "
     "\"1:60\""},
    {"OneDigitHour", "/schedule/windows", R"([{"day": "monday", "start": "7:30", "end": "09:00"}])",
     "出借规则无效：`schedule.windows[0].start` 应为 00:00 到 23:59 之间的“HH:MM”时间，实为 "
     "\"7:30\""},
    {"WindowMissingEnd", "/schedule/windows", R"([{"day": "monday", "start": "07:30"}])",
     "出借规则无效：缺少键 `schedule.windows[0].end`"},
    {"ProgramNameNotText", "/programs/names", R"(["a.exe", 7])",
     "出借规则无效：`programs.names[1]` 应为字符串，实为整数"},
    {"ProgramNameEmpty", "/programs/names", R"([""])",
     "出借规则无效：`programs.names[0]` 不能为空"},
    {"ProgramNameWithNul", "/programs/names", R"(["a\u0000b"])",
     "出借规则无效：`programs.names[0]` 不能含有 NUL 字符（U+0000）"},
    {"UnknownPauseMode", "/pause", R"({"mode": "later"})",
     "出借规则无效：`pause.mode` 应为 none、until、indefinite 之一，实为 \"later\""},
    {"PauseUntilMissingTime", "/pause", R"({"mode": "until"})",
     "出借规则无效：缺少键 `pause.until`"},
    {"PauseUntilOnANonePause", "/pause", R"({"mode": "none", "until": "2025-03-30T06:00:00Z"})",
     "出借规则无效：不认识的键 `pause.until`"},
    {"PauseUntilNotUtc", "/pause", R"({"mode": "until", "until": "2025-03-30T06:00:00+02:00"})",
     "出借规则无效：`pause.until` 应为“YYYY-MM-DDTHH:MM:SSZ”格式的 UTC 时间，实为 "
     "\"2025-03-30T06:00:00+02:00\""},
    {"PauseUntilNoSuchDay", "/pause", R"({"mode": "until", "until": "2025-02-29T06:00:00Z"})",
     "出借规则无效：`pause.until` 应为“YYYY-MM-DDTHH:MM:SSZ”格式的 UTC 时间，实为 "
     "\"2025-02-29T06:00:00Z\""},
};

INSTANTIATE_TEST_SUITE_P(Lending, RulesFileErrors, testing::ValuesIn(broken_cases),
                         [](const testing::TestParamInfo<BrokenCase>& param_info) {
                           // Lets a failure show up under a name such as HourTooHigh instead of an
                           // index into the table.
                           return param_info.param.name;
                         });

TEST(RulesFile, ABrokenFileIsKeptUnderItsOwnTimeStampedName) {
  // Midnight UTC, so adding six hours gives 060000 in the name. The name holds no colons, which
  // Windows does not allow in file names.
  const TimePoint now{std::chrono::sys_days{std::chrono::year{2025} / 3 / 30}};
  EXPECT_EQ(broken_rules_file_name(now + std::chrono::hours{6}),
            "lending-rules.broken-20250330T060000Z.json");
}

}  // namespace
}  // namespace vediz::lending
