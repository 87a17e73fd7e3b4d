#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "system/io_error.h"
#include "system/unique_fd.h"

namespace bm::git {

// Where git would find a checkout's files, as the in-process reader located them.
struct RepoLayout {
  std::string worktree;           // the folder holding the .git entry, reached from the canonical start
  std::string git_dir;            // this checkout's HEAD and index
  std::string common_dir;         // refs, objects, config; git_dir for a plain checkout or a separate git folder
  std::uint64_t depth = 0;        // levels walked up from the starting folder
  bool has_git_file = false;      // .git is a file (linked worktree or separate git folder)
  bool separate_git_dir = false;  // a submodule-style git folder whose core.worktree names this tree
  bool operator==(const RepoLayout&) const = default;
};

// The reader leaves a question to git. A reason is logged once per process under
// "git-read"; a silent decline (empty reason) is one git reports in its own words.
struct ReadDecline {
  std::string reason;
  bool operator==(const ReadDecline&) const = default;
};
ReadDecline refuse_read(std::string_view reason);
// Declines the reader gave with a reason so far.
std::uint64_t read_refusal_count();

// Any of the variables that change where git looks for a repository is set, even empty.
bool git_location_variable_set();

// The repository of an absolute folder exactly as git would find it, or a decline
// whenever git might see it differently (environment, ownership, unusual links).
[[nodiscard]] std::expected<RepoLayout, ReadDecline> discover_repository(std::string_view folder);
[[nodiscard]] std::expected<RepoLayout, ReadDecline> read_git_file_link(const std::string& worktree, const std::string& git_file,
                                                          uid_t owner, std::uint64_t depth);
[[nodiscard]] std::expected<RepoLayout, ReadDecline> read_separate_git_dir(const std::string& worktree, const std::string& git_dir,
                                                             uid_t owner, std::uint64_t depth);

// A regular file (a final link not followed) of at most limit bytes, checked again once
// open, so that a file replaced or growing meanwhile is refused rather than read past it.
// When given, opened is filled with the open file's status (st_nlink 0 when it was not opened).
system::IoResult<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                               struct stat* opened = nullptr);
// The same, UTF-8 only ("invalid utf-8").
system::IoResult<std::string> read_capped_text(const std::filesystem::path& path, std::uint64_t limit,
                                               struct stat* opened = nullptr);
bool is_not_found(const system::IoError& error);

// Creates "<path>.lock" exclusively for writing (0666 before the umask).
system::IoResult<std::pair<system::UniqueFd, std::filesystem::path>> create_lock_file(
    const std::filesystem::path& path);

// The real path as UTF-8 text.
[[nodiscard]] std::expected<std::string, system::IoError> canonical_path(std::string_view path);
// A drive letter and ":" at the start, or a backslash anywhere: left to git.
bool is_foreign_path_form(std::string_view path);
// Equal component by component; repeated and trailing separators do not matter.
bool same_path(std::string_view a, std::string_view b);
bool is_absolute_path_text(std::string_view path);
// HEAD is a regular file, and commondir is a regular file or objects and refs are folders.
bool is_git_folder(const std::filesystem::path& folder);
// HEAD, objects and refs present, and no commondir.
bool is_main_git_folder(const std::filesystem::path& folder);

}  // namespace bm::git
