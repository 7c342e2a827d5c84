#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vediz::lending {

// Why lending may not run now. The codes are stable: the page and the agent's stop reason read
// them; the texts are what the user reads.
enum class ReasonCode {
  rules_file,
  pause_now,
  schedule_empty,
  schedule_outside,
  idle_input,
  programs,
  full_screen,
  battery,
  gpu,
};

struct Reason {
  ReasonCode code;
  std::string text;
  friend bool operator==(const Reason&, const Reason&) = default;
};

// A rule that is on but whose source has no answer, or a setting that can never let lending run.
enum class NoteCode {
  idle_no_source,
  programs_no_source,
  full_screen_no_source,
  battery_no_source,
  no_gpu,
  schedule_never_lends,
};

struct Note {
  NoteCode code;
  std::string text;
  friend bool operator==(const Note&, const Note&) = default;
};

std::string_view reason_code_name(ReasonCode code);
std::string_view note_code_name(NoteCode code);

// `detail` says which file and why.
Reason rules_file_reason(std::string_view detail);
Reason pause_now_reason();
Reason schedule_empty_reason();
Reason schedule_outside_reason();
Reason idle_input_reason();
Reason programs_reason(const std::vector<std::string>& running);
Reason full_screen_reason();
Reason battery_reason();
Reason gpu_reason(const std::vector<std::string>& gpu_names);

Note note_for(NoteCode code);

}  // namespace vediz::lending
