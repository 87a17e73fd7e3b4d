#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/issue_record.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// The first message of every agent session that works on a mission, and the short texts
// that go with it. Each reads files but changes nothing; the interface language picks
// English or Korean.

// A mission without criteria that the agent defines and finishes alone.
std::string decide_yourself_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission);
// A mission without criteria whose agent may ask the user first.
std::string ask_first_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission);
// A mission whose criteria are already recorded.
std::string criteria_recorded_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission);
// A fresh session for a mission whose session stopped.
std::string take_over_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission);
// A fresh session after the previous engine reached its usage limit.
std::string after_limit_prompt(const Hub& hub, const hub::Issue& issue, const hub::Mission& mission);
// An issue that waits for review.
std::string review_prompt(const hub::Issue& issue);
// A user comment on the issue to carry out, for the issue's mission when it has one.
std::string comment_prompt(const Hub& hub, const hub::Issue& issue, std::string_view comment,
                           const std::optional<hub::Mission>& mission);
// How to settle a merge clash with the base branch, for a mission in conflict.
std::optional<std::string> conflict_note(const hub::Mission& mission);
std::string clash_note(std::string_view who, const hub::Mission& mission, const std::vector<std::string>& places);

// Up to 8 relative file paths named in the mission's title and goal.
std::vector<std::string> prompt_file_paths(std::string_view title, std::string_view goal);

}  // namespace bm::mission
