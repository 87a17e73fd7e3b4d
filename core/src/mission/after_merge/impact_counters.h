#pragma once
#include <cstdint>
#include <filesystem>

namespace bm::mission {

// Adds one landed mission to today's impact counters of the diagnostics report, only
// when the user consented: checks passed and review minutes saved (when it was graded
// automatically with checks), and the agent's minutes (at most 720). True when counted.
bool record_mission_impact(const std::filesystem::path& data, std::uint32_t checks, bool auto_graded,
                           std::uint32_t agent_minutes);

}  // namespace bm::mission
