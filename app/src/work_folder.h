#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::app {

// The folder a desk command works in: the project's folder, or the given worktree when
// git lists it among the project's worktrees (any other path falls back to the project's
// folder). The error is the project lookup's sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_work_folder(
    std::string_view project, const std::optional<std::string>& worktree);

}  // namespace bm::app
