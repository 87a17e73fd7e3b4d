#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::mission {

// Makes the missing local work branch from the remote's copy, else an earlier work
// branch holding commits of its own, else the main line; the starting point used.
std::optional<std::string> create_work_branch(const std::filesystem::path& repo, const std::string& work_branch);
// Once per project at start-up: drops a merge target naming an earlier work branch, makes
// the work branch and moves it up to earlier branches that are ahead of it.
void carry_earlier_work_branches(const std::filesystem::path& hub, const std::filesystem::path& repo);
// refs/heads/a is contained in refs/heads/b.
bool is_branch_ancestor(const std::filesystem::path& repo, const std::string& a, const std::string& b);

// Makes the work branch and points the open missions of earlier names at it: the
// starting point and the ids of the missions moved.
std::optional<std::pair<std::string, std::vector<std::int64_t>>> make_work_branch_with_missions(
    const std::filesystem::path& hub, const std::string& work_branch, const std::filesystem::path& repo);
// Open missions based on the old branch are based on the new one; their ids.
std::vector<std::int64_t> retarget_open_missions(const std::filesystem::path& hub, const std::string& old_branch,
                                                 const std::string& new_branch, const std::filesystem::path& repo);

}  // namespace bm::mission
