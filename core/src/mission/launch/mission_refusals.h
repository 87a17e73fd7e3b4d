#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"

namespace bm::mission {

// The refusal sentence (in the interface language) when the user has paused the
// mission; `action` is the word for the log line ("merged", "finished", "started").
std::optional<std::string> refuse_paused_mission(const hub::Mission& mission, std::string_view action);
// The refusal sentence when the mission's ticket waits (status exactly "waiting").
std::optional<std::string> refuse_waiting_mission(const hub::Mission& mission);

}  // namespace bm::mission
