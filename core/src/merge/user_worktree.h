#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::merge {

// A worktree for the user on a branch of the project, in the worktrees folder. A new
// branch starting from the work branch has it made with its open missions and brought up
// to date first. Gives the worktree's path, or the sentence for the user.
[[nodiscard]] std::expected<std::string, std::string> create_user_worktree(const std::filesystem::path& hub_folder,
                                                                           std::string_view branch,
                                                                           const std::optional<std::string>& base);

}  // namespace bm::merge
