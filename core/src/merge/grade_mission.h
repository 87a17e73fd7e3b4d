// One finished mission graded in its own worktree: its remaining work committed, its
// checks and its visual grade run side by side, and a pass kept only when grading is on,
// the criteria did not change meanwhile and the worktree did not move under the checks.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

// The saved record and whether the mission may go on to its merge, or one sentence.
[[nodiscard]] std::expected<GradedMission, std::string> grade_mission(const mission::Hub& hub, std::int64_t mission);

// Whether missions of the hub are graded, as its data folder says.
bool grading_is_on(const std::filesystem::path& hub_folder);
// The data folder a hub lies in (two levels up), else this process's data folder.
std::filesystem::path hub_data_dir(const std::filesystem::path& hub_folder);

}  // namespace bm::merge
