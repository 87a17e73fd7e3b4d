// Confining the window's relative paths to one work folder: the path rules, existing
// files and entries taken by their canonical path, and the check of a new entry's place.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "system/io_error.h"

namespace bm::project {

// Why a worktree file operation refused; the window turns the word into a sentence.
enum class FileRefusal { outside, missing, exists, changed, locked, large, binary, failed };

// "outside", "missing", "exists", "changed", "locked", "large", "binary" or "failed".
std::string_view refusal_word(FileRefusal refusal);
// A file-system error as a refusal: not found is missing, permission denied locked.
FileRefusal file_refusal_code(std::error_code error);
FileRefusal file_refusal_code(const system::IoError& error);

template <typename T>
using FileResult = std::expected<T, FileRefusal>;

// The components of a relative path (system/relative_path.h); outside when the path
// could leave the work folder.
[[nodiscard]] FileResult<std::vector<std::string>> split_relative_path(std::string_view path);

// The canonical work folder.
[[nodiscard]] FileResult<std::filesystem::path> canonical_work_folder(const std::filesystem::path& work);

// Whether `inner` (canonical) lies in `outer` (canonical) or is it, with no `.git`
// component after it.
bool lies_inside_work_folder(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The canonical path of an existing regular file inside the work folder.
[[nodiscard]] FileResult<std::filesystem::path> classify_worktree_file(const std::filesystem::path& work,
                                                                     std::string_view path);
// The same for an entry of any kind; the work folder itself is outside.
[[nodiscard]] FileResult<std::filesystem::path> resolve_worktree_entry(const std::filesystem::path& work,
                                                                     std::string_view path);
// The canonical folder a folder path names; "" (or only slashes) is the work folder.
[[nodiscard]] FileResult<std::filesystem::path> resolve_worktree_folder(const std::filesystem::path& work,
                                                                      std::string_view path);

struct NewEntryPath {
  std::filesystem::path absolute;
  std::string relative;  // the checked components joined with "/"
};
// Where a new entry may go: nothing there yet (not even a broken link), no linked folder
// on the way, and the deepest existing folder inside the work folder and outside `.git`.
[[nodiscard]] FileResult<NewEntryPath> prepare_new_worktree_path(const std::filesystem::path& work,
                                                                std::string_view path);

}  // namespace bm::project
