#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mission/checks/base_checks.h"
#include "mission/checks/single_check.h"
#include "store/store_json.h"

namespace bm::mcp {

// One run of a criterion's check command (a shell command line, as the agent wrote it)
// in a folder, under the companion's time limit for its own check runs.
using mission::single_check::CheckRun;
CheckRun run_check(std::string_view check, const std::filesystem::path& folder);
// The last non-empty line of what the check printed, trimmed, at most 200 characters.
std::string last_output_line(std::string_view output);

using mission::BaseCheckout;

// The commit a branch names in the repository, or nothing.
std::optional<std::string> resolve_commit(const std::filesystem::path& repository, std::string_view branch);

// What the mission engine needs of a project to work on its missions' worktrees.
struct WorktreePool {
  HubContext project;
  std::filesystem::path project_folder;
};
[[nodiscard]] std::expected<WorktreePool, std::string> open_worktree_pool(const HubContext& project);

// Replaces the check of one criterion after proving the old one broken (it fails now,
// or passes on the base commit as well) and the new one sound (it passes on the
// worktree and fails on the base commit). Saves the mission; gives it as saved.
[[nodiscard]] std::expected<Json, std::string> replace_criterion_check(const WorktreePool& pool, std::int64_t mission,
                                                         std::int64_t criterion, const std::string& check,
                                                         const std::string& reason,
                                                         const std::optional<std::string>& proof_tree,
                                                         std::string_view caller);

}  // namespace bm::mcp
