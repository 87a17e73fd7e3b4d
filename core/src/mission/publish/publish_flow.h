// Finishing a graded mission of a project that publishes instead of merging locally:
// the branch pushed (and offered as a pull request), the worktree retired, the mission
// marked merged with how it left.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

enum class FinishMode { merge_locally = 0, pull_request = 1, push = 2 };

// The trimmed `finish` file of the hub: "push", "pr", anything else merges locally.
FinishMode finish_mode(const Hub& hub);

// The mission record, or "There is no mission {}.".
[[nodiscard]] std::expected<hub::Mission, std::string> load_mission(const Hub& hub, std::int64_t id);

// The worktree's HEAD commit when published; otherwise the sentence the mission is held
// with (it stays unmerged, blocked or deferred by the reason).
[[nodiscard]] std::expected<std::string, std::string> publish_mission(const Hub& hub, hub::Mission& mission, FinishMode mode,
                                                        const std::string& branch, const std::string& target,
                                                        const std::filesystem::path& worktree);

}  // namespace bm::mission
