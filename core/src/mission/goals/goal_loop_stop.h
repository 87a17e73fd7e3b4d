#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mission {

// Asked when an agent tool's Stop hook fires for a mission's session: a text blocks the
// turn end and is what the agent is told; none lets the turn end. A goal-loop mission
// still at work gets the text and `nudgedAt`; every failure lets the turn end.
std::optional<std::string> goal_loop_stop_decision(const std::filesystem::path& hub_folder, std::int64_t mission_id,
                                                   double now_2001);

}  // namespace bm::mission
