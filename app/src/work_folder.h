// The folder a desk command acts in, from the project and worktree the window names.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::app {

// The project's folder, or the named worktree when it is one of the project's git
// worktrees (anything else is ignored); the lookup's sentence for an unknown project.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_work_folder(
    std::string_view project, const std::optional<std::string>& worktree);

}  // namespace bm::app
