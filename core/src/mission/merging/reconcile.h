#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::mission {

// Nothing to report (or moved), or the folder of the branch's checkout that is busy and
// was left alone; an error sentence otherwise.
using BranchMove = std::expected<std::optional<std::string>, std::string>;

// Brings the local work branch in line with origin's copy before the main branch is
// merged into it: fast-forward when behind, keep when ahead, after a squash merge of
// shipped work move only the unmerged local commits onto the rebased remote copy, else
// merge the remote copy. Runs under the caller's merge lock.
BranchMove reconcile_with_origin(const std::filesystem::path& hub, const std::filesystem::path& repo,
                                 const std::string& work_branch, const std::string& main_branch,
                                 const std::string& origin_main_ref, const std::string& origin_work_ref);

// The folder where the branch is checked out, as git lists it; none when it is not (or
// the listing failed).
std::optional<std::string> branch_checkout(const std::filesystem::path& repo, const std::string& branch);

// First line of a command's output; empty when git failed (rev-parse echoes an unknown
// name on its standard output).
std::string git_ok_line(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Moves the branch from old to target: in its checkout (reset --hard when hard, else a
// fast-forward) unless that checkout is busy, else by update-ref with the old value.
BranchMove move_work_branch(const std::filesystem::path& repo, const std::string& branch, const std::string& old,
                            const std::string& target, const std::string& message, bool hard);

}  // namespace bm::mission
