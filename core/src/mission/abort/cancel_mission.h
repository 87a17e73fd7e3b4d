// Cancelling a mission that will not be merged, and dropping the mission of an issue that
// was closed before the work began.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// The mission's worktree retired and its own branch deleted (never its base branch);
// what happened is logged.
void remove_mission_checkout(const Hub& hub, const hub::Mission& mission);

// A mission that is not merged goes with its checkout and file; its work stays on the
// board as a to-do ticket (one is made when it has none).
[[nodiscard]] std::expected<void, std::string> cancel_mission_keeping_tickets(const Hub& hub, std::int64_t id);

// For an issue that is done: its mission is cancelled while it is still planning. The
// answer is a sentence for the asker.
[[nodiscard]] std::expected<std::string, std::string> drop_mission_of_closed_issue(const Hub& hub,
                                                                                   std::int64_t number);

}  // namespace bm::mission
