#pragma once
#include <cstdint>
#include <filesystem>

#include "workflow/run_driver.h"

namespace bm::mission {

// Holds a run until a mission is merged, removed, the wait limit passes or the run is
// stopped; a merge passes the mission's branch, commit and summary on to later steps.
workflow::StepOutcome wait_for_mission_merge(const workflow::RunContext& context, std::uint64_t registry_token,
                                             const std::filesystem::path& hub, std::int64_t mission,
                                             std::int64_t workflow);

// "The run waits until the mission is merged, {} hours at most.\n"
std::string mission_wait_notice(const workflow::RunContext& context);

}  // namespace bm::mission
