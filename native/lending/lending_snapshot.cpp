/*
 * Builds the JSON view of a lending snapshot. announced_part writes the phase, reasons, times,
 * error and notes; to_json starts from that and adds the readings. An optional without a value is
 * written as null, so its key is present either way.
 */
#include "native/lending/lending_snapshot.h"

#include <vector>

#include "native/lending/rules_file.h"

namespace vediz::lending {
namespace {

using Json = nlohmann::ordered_json;

Json instant_or_null(const std::optional<TimePoint>& instant) {
  return instant ? Json(format_utc_instant(*instant)) : Json(nullptr);
}

Json reasons_json(const std::vector<Reason>& reasons) {
  // Starts as an array because a default Json is null, and an empty list would then reach the
  // reader as null instead of [].
  Json list = Json::array();
  for (const auto& reason : reasons) {
    // Each inner pair begins with a string, so the library builds an object from them and not an
    // array of arrays.
    list.push_back({{"code", reason_code_name(reason.code)}, {"text", reason.text}});
  }
  return list;
}

Json notes_json(const std::vector<Note>& notes) {
  Json list = Json::array();
  for (const auto& note : notes) {
    list.push_back({{"code", note_code_name(note.code)}, {"text", note.text}});
  }
  return list;
}

template <typename T>
Json value_or_null(const std::optional<T>& value) {
  // Tests whether there is a value, not what it is: a held false or an empty list is written as
  // such, and null means no answer.
  return value ? Json(*value) : Json(nullptr);
}

Json readings_json(const Readings& readings) {
  Json json;
  json["idle"] = readings.idle
                     ? Json{{"seconds", readings.idle->count()}, {"source", readings.idle_source}}
                     : Json(nullptr);
  json["programs"] = value_or_null(readings.matched_programs);
  json["fullScreen"] = value_or_null(readings.full_screen);
  // The test is for an answer, so a computer on mains power still gets an object with onBattery
  // false. The battery saver flag is written only along with that answer.
  json["power"] = readings.on_battery ? Json{{"onBattery", *readings.on_battery},
                                             {"batterySaver", readings.battery_saver}}
                                      : Json(nullptr);
  Json gpus = Json::array();
  for (const auto& gpu : readings.gpus) {
    gpus.push_back({{"id", gpu.id},
                    {"name", gpu.name},
                    {"temperatureCelsius", value_or_null(gpu.temperature_celsius)},
                    {"powerPercent", value_or_null(gpu.power_percent)},
                    {"asleep", gpu.asleep}});
  }
  json["gpus"] = std::move(gpus);
  return json;
}

}  // namespace

std::string_view phase_name(LendingPhase phase) {
  switch (phase) {
    case LendingPhase::not_lending:
      return "not_lending";
    case LendingPhase::lending:
      return "lending";
    case LendingPhase::paused:
      return "paused";
  }
  return "not_lending";
}

// The readings are left out here, so a change in them alone, say one more idle second, leaves this
// part the same.
Json announced_part(const LendingSnapshot& snapshot) {
  Json json;
  json["phase"] = phase_name(snapshot.state.phase);
  json["reasons"] = reasons_json(snapshot.state.reasons);
  json["resumeAt"] = instant_or_null(snapshot.state.resume_at);
  json["nextChange"] = instant_or_null(snapshot.evaluation.next_change);
  json["rulesError"] = value_or_null(snapshot.rules_error);
  json["unanswered"] = notes_json(snapshot.evaluation.unanswered);
  json["warnings"] = notes_json(snapshot.evaluation.warnings);
  return json;
}

Json to_json(const LendingSnapshot& snapshot) {
  Json json = announced_part(snapshot);
  // ordered_json keeps insertion order, so the readings come after the announced keys.
  json["readings"] = readings_json(snapshot.readings);
  return json;
}

}  // namespace vediz::lending
