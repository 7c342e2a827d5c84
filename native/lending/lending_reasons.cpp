/*
 * Turns reason and note codes into their stable names and into the Chinese texts the user reads.
 * Each builder returns the code together with its text, so the two stay matched. Details that
 * vary, such as program and GPU names, go into the text here and so take part when two reasons are
 * compared.
 */
#include "native/lending/lending_reasons.h"

namespace vediz::lending {
namespace {

// {"a", "b"} becomes "a、b"; an empty list gives an empty string, which leaves the caller's message
// ending at its colon.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) {
      text += "、";
    }
    text += name;
  }
  return text;
}

}  // namespace

// The engine joins these names with commas behind "lending_rule:", so a name must not contain a
// comma. The switch has no default, which lets a compiler warn when a new code is left out.
std::string_view reason_code_name(ReasonCode code) {
  switch (code) {
    case ReasonCode::rules_file:
      return "rules_file";
    case ReasonCode::pause_now:
      return "pause_now";
    case ReasonCode::schedule_empty:
      return "schedule_empty";
    case ReasonCode::schedule_outside:
      return "schedule_outside";
    case ReasonCode::idle_input:
      return "idle_input";
    case ReasonCode::programs:
      return "programs";
    case ReasonCode::full_screen:
      return "full_screen";
    case ReasonCode::battery:
      return "battery";
    case ReasonCode::gpu:
      return "gpu";
  }
  return "unknown";
}

std::string_view note_code_name(NoteCode code) {
  switch (code) {
    case NoteCode::idle_no_source:
      return "idle_no_source";
    case NoteCode::programs_no_source:
      return "programs_no_source";
    case NoteCode::full_screen_no_source:
      return "full_screen_no_source";
    case NoteCode::battery_no_source:
      return "battery_no_source";
    case NoteCode::no_gpu:
      return "no_gpu";
    case NoteCode::schedule_never_lends:
      return "schedule_never_lends";
  }
  return "unknown";
}

Reason rules_file_reason(std::string_view detail) {
  return {ReasonCode::rules_file, "出借规则文件无法读取：" + std::string(detail)};
}

Reason pause_now_reason() {
  return {ReasonCode::pause_now, "手动暂停"};
}

Reason schedule_empty_reason() {
  return {ReasonCode::schedule_empty, "已开启出借时段，但没有设置任何时段"};
}

Reason schedule_outside_reason() {
  return {ReasonCode::schedule_outside, "当前不在出借时段内"};
}

Reason idle_input_reason() {
  return {ReasonCode::idle_input, "检测到键盘或鼠标操作"};
}

// The names keep the order they are given in. The engine compares reasons with their texts, so
// while paused a changed or reordered list counts as a new state and is published again.
Reason programs_reason(const std::vector<std::string>& running) {
  return {ReasonCode::programs, "检测到正在运行的程序：" + joined(running)};
}

Reason full_screen_reason() {
  return {ReasonCode::full_screen, "检测到全屏运行的程序"};
}

Reason battery_reason() {
  return {ReasonCode::battery, "电脑正在使用电池供电"};
}

Reason gpu_reason(const std::vector<std::string>& gpu_names) {
  return {ReasonCode::gpu, "显卡温度或功耗达到上限：" + joined(gpu_names)};
}

Note note_for(NoteCode code) {
  switch (code) {
    case NoteCode::idle_no_source:
      return {code, "无法读取键盘和鼠标的空闲时间，此规则暂不限制出借"};
    case NoteCode::programs_no_source:
      return {code, "无法读取正在运行的程序，此规则暂不限制出借"};
    case NoteCode::full_screen_no_source:
      return {code, "无法判断是否有全屏运行的程序，此规则暂不限制出借"};
    case NoteCode::battery_no_source:
      return {code, "无法读取电源状态，此规则暂不限制出借"};
    case NoteCode::no_gpu:
      return {code, "未找到显卡，温度和功耗上限不限制出借"};
    case NoteCode::schedule_never_lends:
      return {code, "已开启出借时段，但没有设置任何时段：出借永远不会开始"};
  }
  // Reached only by a value outside the listed codes: the code is kept and the text stays empty.
  return {code, ""};
}

}  // namespace vediz::lending
