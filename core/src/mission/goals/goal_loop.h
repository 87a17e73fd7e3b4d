#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "hub/issue_record.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// A mission in goal-loop mode keeps going until its goal is met; `goalStartedAt` stays
// across off and on, the watchdog's stall streak starts over.
[[nodiscard]] std::expected<hub::Mission, std::string> set_mission_goal_loop(const Hub& hub, std::int64_t mission_id, bool on);
// The issue's own switch, passed on to its mission unless that is merged.
[[nodiscard]] std::expected<hub::Issue, std::string> set_issue_goal_loop(const Hub& hub, std::int64_t number, bool on);

// A start error that goes away by itself: a held start claim or another merge running.
bool is_passing_start_error(std::string_view text);
// Puts a queued mission whose start only met a transient lock or a dirty work-branch
// refresh back in the queue; true when the record changed (the caller saves it).
bool requeue_after_passing_start_error(hub::Mission& mission);

}  // namespace bm::mission
