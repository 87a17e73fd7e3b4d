#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "hub/issue_record.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// Suggestions are to-do issues without a mission, labelled Suggested or marked with
// `follows` (the mission they follow). After each landed mission the board is kept in
// order: what the mission did is withdrawn, month-old suggestions are withdrawn, result
// checks it covered are closed, and at most one follow-up is proposed.

bool is_open_suggestion(const hub::Issue& issue);
// An open suggestion that came from somewhere (a mission, a workflow, a bot, a routine,
// a schedule), and so may be withdrawn by the system.
bool is_withdrawable_suggestion(const hub::Issue& issue);

// The issues the follow-up logic looks at, each read whole: those in to do, those of
// the mission, and every issue marked as following a mission.
std::vector<hub::Issue> follow_up_candidates(const Hub& hub, std::int64_t mission_id);

// Keeps the board in order after the mission landed; `now` is seconds since 2001. Gives
// the suggestion created or updated, if any.
std::optional<hub::Issue> suggest_follow_up(const Hub& hub, const hub::Mission& mission, double now);

}  // namespace bm::mission
