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

// Replaces the check of one criterion only with proof that the old check is broken
// (mechanically, on a proof tree, or as a free pass on the base commit) and that the new
// one passes on the worktree and not on the base. Saves the mission; gives it as saved.
// A refusal of a criterion the gate marked a free pass is counted on its trust marks.
[[nodiscard]] std::expected<Json, std::string> replace_criterion_check(const WorktreePool& pool, std::int64_t mission,
                                                                       std::int64_t criterion, const std::string& check,
                                                                       const std::string& reason,
                                                                       const std::optional<std::string>& proof_tree);

// The command before the first pipe of a shell pipeline (quotes, escapes, parentheses and
// `||` kept whole), or none.
std::optional<std::string> pipeline_upstream(std::string_view check);
// The proof tree's real path, when it is a real folder inside the worktree or project.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_proof_tree(
    const std::filesystem::path& proof_tree, const std::filesystem::path& worktree,
    const std::optional<std::filesystem::path>& project);
// The base branch when given, else the project's HEAD commit.
std::optional<std::string> base_ref_or_head(const std::optional<std::string>& base_branch,
                                            const std::filesystem::path& project);
// The merge base when known, else the commit the ref names in the folder.
std::optional<std::string> merge_base_or_rev_parse(const std::optional<std::string>& merge_base, const std::string& ref,
                                                   const std::filesystem::path& folder);

}  // namespace bm::mcp
