// The folder a desk command acts in, from the project and worktree the window names.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::app {

// The project's folder, or the named worktree when it is one of the project's git
// worktrees (anything else is ignored); the lookup's sentence for an unknown project.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_work_folder(
    std::string_view project, const std::optional<std::string>& worktree);

// The project and, when given, the worktree a desk command names.
struct WorkFolderArgs {
  std::string project;
  std::optional<std::string> worktree;
};
// Reads "project" (required) and "worktree" (optional); the error is the arguments' sentence.
[[nodiscard]] std::expected<WorkFolderArgs, std::string> read_work_folder_args(const Json& args, std::string_view name);

}  // namespace bm::app
