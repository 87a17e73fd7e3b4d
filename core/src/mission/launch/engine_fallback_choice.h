#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/issue_record.h"
#include "hub/mission_record.h"
#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What a hand-over did: a start order for a fresh session, nothing possible (the mission
// now waits as stuck for a limit to reset), or nothing done at all.
enum class HandOverKind { Start, NoEngine, Nothing };
struct HandOver {
  HandOverKind kind = HandOverKind::Nothing;
  IssueStartPlan plan;  // only for Start
};
using HandOverResult = std::expected<HandOver, std::string>;

// The `engine` key when it is non-empty text, else the engine of the `agent` label,
// else "claude".
std::string current_engine(const hub::Mission& mission);
// Stuck, and the current engine is the last of `limitedEngines`.
bool on_limited_engine(const hub::Mission& mission);
void set_stuck_reason(hub::Mission& mission, std::string_view reason);
void clear_stuck(hub::Mission& mission);
void mark_waiting_for_limit(hub::Mission& mission, std::string_view reason);

// Hands a mission whose engine reached its usage limit to the next usable engine of the
// user's priority, on the same worktree; with none, parks it stuck until a limit resets.
// With `reset_engine`, the current engine counts as usable once its command is found.
HandOverResult switch_engine_after_limit(const Hub& hub, std::int64_t mission_id, std::string_view engine,
                                         const std::filesystem::path& data_folder, std::string_view agent_path,
                                         std::string_view requester, bool reset_engine);
// A fresh session for a resumed mission whose old session cannot be woken.
HandOverResult launch_continuation_session(const Hub& hub, std::int64_t mission_id, std::string_view requester);
// What a woken session is told.
std::string resume_message(const Hub& hub, const hub::Mission& mission);

// A queued mission without folder held by a session that is gone loses that hold.
bool release_stale_queue_claim(hub::Mission& mission, const std::function<bool(const std::string&)>& session_alive);
// A queued hand-over that never started (older than 15 s, its issue still todo and
// older) is made `auto` with the project's default engine.
bool adopt_unstarted_handover(hub::Mission& mission, const Hub& hub, double now);
// The agent the project's defaults name when it is an engine, else the system default.
std::string project_default_engine(const std::filesystem::path& hub_folder);
// The text elements of a JSON array, in order.
std::vector<std::string> json_string_list(const Json& array);

// The mission's board issue: its `issue` number, else the issue linking it, else a new
// one authored by the requester; none when that cannot be made.
std::optional<hub::Issue> find_or_create_mission_issue(const Hub& hub, const hub::Mission& mission,
                                                       std::string_view requester);

}  // namespace bm::mission
