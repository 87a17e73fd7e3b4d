#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace bm::git {

// Commits exactly the given paths (relative to dir, taken literally), nothing else that
// is staged; waits for a held index lock within the folder's lock patience.
[[nodiscard]] std::expected<void, std::string> commit_paths(const std::vector<std::string>& paths, const std::string& message,
                                              const std::filesystem::path& dir);

// A stash commit of the uncommitted work, leaving tree and stash list alone; empty text
// when there is nothing to stash or git failed.
std::string stash_create(const std::filesystem::path& dir);

// Whether the tree has changes; an error only when git ran past the limit, any other
// failure reads as a clean tree.
[[nodiscard]] std::expected<bool, std::string> has_changes(const std::filesystem::path& dir, std::chrono::nanoseconds limit);

// The checked-out branch's short name; empty on a detached HEAD or outside a repository.
std::string current_branch(const std::filesystem::path& dir);

}  // namespace bm::git
