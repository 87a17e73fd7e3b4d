#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::git {

// Checks a worktree's submodules out after the worktree was made or claimed; gives
// git's error text when the update fails (the checkout is kept as it is).
[[nodiscard]] std::expected<void, std::string> init_slot_submodules(const std::filesystem::path& worktree);

// Removes submodule checkouts whose git folder is missing or half made, so that the next
// update makes them afresh; the number removed. Never deletes outside the worktree and
// its own modules folder, and never follows a link.
size_t repair_submodules(const std::filesystem::path& worktree);

// The git folder a checkout's .git file names, or nothing (no file, or a .git folder).
std::optional<std::filesystem::path> slot_git_dir(const std::filesystem::path& checkout);

// Whether two paths name the same place: equal by components, else by canonical form.
bool paths_match(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace bm::git
