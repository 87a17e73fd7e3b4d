#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/sidebar_layout.h"
#include "system/json.h"

namespace bm::project {

// Shared folders (made by the user) and workflow folders (named by workflow
// definitions' `folder`) of one project, the rows in them and the order of its lists,
// all kept in the sidebar layout. Project keys, row keys and list keys are those of
// sidebar_layout.h. Every change takes the layout lock, reads the whole file, changes
// its own keys and writes the file back; the answer is the project's folder view.

// What the window gets for one project: {"project", "groups", "membership",
// "foldedWorkflowFolders", "order"}.
Json sidebar_folders_view(const SidebarLayout& layout, std::string_view project_key);

// Moves workflows whose folder names a shared folder of the project into it for good;
// true when the layout changed.
[[nodiscard]] std::expected<bool, std::string> merge_workflow_folders(
    const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& workflows_folder,
    std::string_view project_key);

[[nodiscard]] std::expected<Json, std::string> create_sidebar_folder(
    const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& workflows_folder,
    std::string_view project_key, std::string_view name);

[[nodiscard]] std::expected<Json, std::string> rename_sidebar_folder(
    const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& workflows_folder,
    std::string_view project_key, std::string_view name, std::string_view new_name);

[[nodiscard]] std::expected<Json, std::string> remove_sidebar_folder(
    const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& workflows_folder,
    std::string_view project_key, std::string_view name);

enum class FoldRequest { fold, unfold, toggle };
[[nodiscard]] std::expected<Json, std::string> fold_sidebar_folder(const std::filesystem::path& data_folder,
                                                                   std::string_view project_key,
                                                                   std::string_view name, FoldRequest request);

// Where to put a row: right before or right after another row of the list.
struct RowPlace {
  bool after = false;
  std::string key;
};
struct RowReorder {
  RowPlace place;
  std::vector<std::string> shown;  // the target list's keys as the window shows them
};

// Puts the row into the shared folder (made on the fly, or promoted from the workflow
// folder of that name), or with no folder takes it out to the project's top list.
[[nodiscard]] std::expected<Json, std::string> move_sidebar_row(
    const std::filesystem::path& data_folder, const std::optional<std::filesystem::path>& workflows_folder,
    std::string_view project_key, const std::vector<std::string>& worktree_folders, std::string_view row_key,
    const std::optional<std::string>& folder, const std::optional<RowReorder>& reorder);

// The shown order carried over onto the stored one: stored keys that are still shown
// keep their stored order; a newly shown key follows its shown predecessor.
std::vector<std::string> merge_row_order(const std::vector<std::string>& shown,
                                         const std::optional<std::vector<std::string>>& stored);
std::vector<std::string> place_row(std::string_view row_key, const RowPlace& place, std::vector<std::string> list);

std::vector<std::string> hidden_projects(const std::filesystem::path& data_folder);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> set_project_hidden(
    const std::filesystem::path& data_folder, std::string_view project_key, bool hidden);

std::vector<std::string> project_sequence(const std::filesystem::path& data_folder);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> set_project_sequence(
    const std::filesystem::path& data_folder, const std::vector<std::string>& paths);

// The row key of a template's row kind ("doc", "board", "channel", ...).
[[nodiscard]] std::expected<std::string, std::string> sidebar_row_key(std::string_view kind,
                                                                      std::string_view project_key,
                                                                      std::string_view target);

}  // namespace bm::project
