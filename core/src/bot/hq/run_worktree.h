// Where a workflow run's steps work: the project folder itself when agents may change
// code there, otherwise a git worktree of the branch the project's runs target.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::bot {

// The hub's "target" file trimmed ("-" is the project's current branch); a main branch
// name, a missing file or no hub give the project's work branch. None when the result
// is empty or still a main branch.
std::optional<std::string> workflow_target_branch(const std::filesystem::path& project,
                                                  const std::optional<std::filesystem::path>& hub);

// The folder the run works in: the project folder, an existing worktree of the target
// branch or a new one. Only a failed refresh of the protected work branch is an error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> prepare_run_worktree(
    const std::filesystem::path& data, const std::filesystem::path& project, const std::filesystem::path& hub,
    const std::vector<workflow::Step>& steps);

}  // namespace bm::bot
