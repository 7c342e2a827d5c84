#pragma once

#include <optional>
#include <string_view>

#include "native/lending/lending_rules.h"

namespace vediz::lending {

// The choices "暂停出借" offers: "1 小时", "4 小时", "直到明早 08:00", "直到手动恢复".
enum class PauseChoice { one_hour, four_hours, until_morning, until_resumed };

std::optional<PauseChoice> pause_choice_from_name(std::string_view name);

// The pause a choice made at `now` stands for; "until morning" is 08:00 local time on the next
// day (a choice made between midnight and 08:00 still means the day after).
PauseNow pause_for(PauseChoice choice, TimePoint now);

}  // namespace vediz::lending
