#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/review_cache.h"

namespace bm::git {

// One changed file of a working tree against HEAD.
struct ChangedFile {
  std::string path;                      // relative to the repository root, as git prints it with -z
  char state = 'M';                      // 'M' modified, 'A' added, 'D' deleted, 'U' untracked
  std::optional<std::uint64_t> added;    // none when unknown (binary, too big, not counted)
  std::optional<std::uint64_t> removed;  // none when unknown
  bool viewed = false;                   // marked as viewed with its current hash
  bool again = false;                    // changed after it was marked as viewed
  std::string hash;                      // the review hash; empty until the review fills it
};

// The top folder of the repository holding dir; none outside a repository or when git fails.
std::optional<std::string> repo_root(const std::filesystem::path& dir);

// Every changed file of the working tree, sorted by path; none when status fails.
// Untracked and new files without git's counts among the first 400 get their lines
// counted here.
std::optional<std::vector<ChangedFile>> list_changes(const std::string& root);

// The records of a "status --porcelain=v1 -z" output: (two-byte code, path); pieces
// shorter than 4 bytes are skipped.
std::vector<std::pair<std::string, std::string>> porcelain_records(std::string_view status_output);

// The line count of a text file for the change list, cached by size and modification
// time: LF bytes plus one for an unended last line. None for a file over 1 MiB, one with
// a NUL in its first 8 KiB, one that is not UTF-8 or cannot be read.
std::optional<std::uint64_t> count_file_lines(const std::filesystem::path& abs_path);

// The modification time of a stat result; none when the system gives none.
std::optional<ModTime> modification_time(const struct stat& info);

}  // namespace bm::git
