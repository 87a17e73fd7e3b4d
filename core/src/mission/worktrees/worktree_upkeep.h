#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace bm::mission {

// Merges the base branch into a clean linked worktree of the hub's project; a merge that
// fails is aborted. Answers the sentence for the user, or the refusal's sentence.
[[nodiscard]] std::expected<std::string, std::string> catch_up_with_base(const std::filesystem::path& hub,
                                                                         const std::filesystem::path& worktree,
                                                                         const std::string& base);

// Removes a linked worktree of the hub's project with what hangs on it: the session tabs
// working in it, the processes left in it, and afterwards its open missions (their issues
// kept). A worktree already gone by hand only has its git record and users cleared.
[[nodiscard]] std::expected<void, std::string> remove_worktree_of_project(const std::filesystem::path& data,
                                                                          const std::filesystem::path& hub,
                                                                          const std::filesystem::path& worktree);

}  // namespace bm::mission
