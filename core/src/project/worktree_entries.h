// Making, renaming, copying and trashing a worktree's entries for the desk's file tree;
// every new name is taken with exclusive creation so two creators never share one.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "project/worktree_paths.h"

namespace bm::project {

// Creates the target folder and copies regular files (content and permission bits) and
// sub-folders into it; links and special files are left out.
[[nodiscard]] std::error_code copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// The first free new path in the folder (relative to the work folder, "" for the work
// folder itself) among the name, "{stem} copy{ext}" and "{stem} copy {n}{ext}" (2 to 999).
[[nodiscard]] FileResult<NewEntryPath> free_copy_name(const std::filesystem::path& work, std::string_view folder,
                                                     std::string_view name, bool is_file);

// Each answers the new entry's relative path.
[[nodiscard]] FileResult<std::string> create_worktree_file(const std::filesystem::path& work, std::string_view path);
[[nodiscard]] FileResult<std::string> create_worktree_folder(const std::filesystem::path& work, std::string_view path);
[[nodiscard]] FileResult<std::string> rename_worktree_entry(const std::filesystem::path& work, std::string_view path,
                                                            std::string_view new_name);
[[nodiscard]] FileResult<std::string> duplicate_worktree_entry(const std::filesystem::path& work,
                                                               std::string_view path);
// A file or folder from anywhere copied into a folder of the worktree.
[[nodiscard]] FileResult<std::string> copy_into_worktree(const std::filesystem::path& work, std::string_view folder,
                                                         const std::filesystem::path& source);
// A dropped file's bytes written under a free name in a folder of the worktree.
[[nodiscard]] FileResult<std::string> write_dropped_file(const std::filesystem::path& work, std::string_view folder,
                                                         std::string_view name, std::string_view bytes);

// The outcome of a trash move: nothing, a refusal of the path, or the trash's own text.
struct TrashFailure {
  FileRefusal refusal = FileRefusal::failed;
  std::string text;  // the trash operation's text when the move itself failed
};
using TrashOperation = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
[[nodiscard]] std::expected<void, TrashFailure> trash_project_file(const std::filesystem::path& work,
                                                                     std::string_view path, const TrashOperation& trash);

}  // namespace bm::project
