#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/hub_folders.h"

namespace bm::project {

// The name the user gave the project (the hub's `name` file, trimmed); none when the
// project shows its default name.
std::optional<std::string> project_display_name(const std::filesystem::path& hub_folder);

// The data folder a hub folder lies in (its parent's parent), else the data folder.
std::filesystem::path data_folder_of_hub(const std::filesystem::path& hub_folder);

struct RenamedProject {
  std::string name;
  std::optional<hub::Folder> folder;       // folder.json as read after the rename
  std::optional<std::string> folder_note;  // why the project folder did not follow
};

// Sets the name the sidebar shows; the default name removes the `name` file.
[[nodiscard]] std::expected<RenamedProject, std::string> rename_project(const std::filesystem::path& hub_folder,
                                                          std::string_view name);

// What a worktree started from the work branch needs of the mission flow above this
// area: making the missing branch (with the open missions that follow it) and bringing
// it up to date before new work starts from it. Without them the branch is made at HEAD
// and not refreshed.
struct WorkBranchSteps {
  std::function<bool(const std::filesystem::path& project, const std::string& work_branch)> make;
  std::function<std::expected<void, std::string>(const std::filesystem::path& project,
                                                 const std::string& work_branch)>
      refresh;
};

// A new git worktree of the project for the branch, in the worktrees folder; an existing
// local branch is checked out, a new one starts at the base ("HEAD" when none). The new
// folder is trusted for the agent tools. Gives the worktree's canonical path.
[[nodiscard]] std::expected<std::string, std::string> create_worktree(const std::filesystem::path& hub_folder,
                                                        std::string_view branch,
                                                        const std::optional<std::string>& base,
                                                        const WorkBranchSteps& work_steps = {});

// Keeps a worktrees folder that lies inside the project out of git's view with one line
// in the repository's `info/exclude`. Never fails visibly.
void exclude_worktrees_folder(const std::filesystem::path& project_folder, const std::filesystem::path& container);

// A text made safe as one file name; none when nothing is left.
std::optional<std::string> safe_file_name(std::string_view text);

// Copies the project's git-ignored `.env` and `.env.*` files into a new worktree;
// failures are only logged.
void copy_env_files(const std::filesystem::path& project_folder, const std::filesystem::path& worktree);

}  // namespace bm::project
