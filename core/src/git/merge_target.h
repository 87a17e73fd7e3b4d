#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::git {

// The branch a project's work merges into: the hub folder's "target" file ("-" or a blank
// file means none: the checked-out branch; a main branch name stands for the work
// branch), else the project's work branch.
std::optional<std::string> merge_target(const std::filesystem::path& hub);

}  // namespace bm::git
