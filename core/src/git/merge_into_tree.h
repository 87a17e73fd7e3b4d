#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/merge_error.h"

namespace bm::git {

struct MergeOutcome {
  std::vector<std::string> unmerged;        // left unmerged when the autostash went back
  std::vector<std::string> kept_untracked;  // moved aside and kept: the merge wrote another file there
};

// Untracked files set aside before a merge, relative path and backup path.
struct MovedAside {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::optional<std::filesystem::path> folder;
};

// Merges a branch into whatever the checkout has checked out, while its uncommitted
// edits and untracked files stay. Clashing edits are refused before anything changes,
// untracked files in the way are moved aside and put back, a failed merge is taken back.
[[nodiscard]] std::expected<MergeOutcome, MergeError> merge_into_tree(const std::string& branch, const std::filesystem::path& dir,
                                                        const std::string& message);

// merge_into_tree; when uncommitted work nobody touched for min_age blocks it, that work
// is committed with commit_message and the merge runs again.
[[nodiscard]] std::expected<MergeOutcome, MergeError> merge_committing_left_work(const std::string& branch,
                                                                   const std::filesystem::path& dir,
                                                                   const std::string& message,
                                                                   std::optional<std::chrono::seconds> min_age,
                                                                   const std::optional<std::string>& commit_message);

// The paths of git's "CONFLICT" lines, in order of first appearance.
std::vector<std::string> conflict_files(const std::string& text);

// Moves the files back; a note per file that could not go back.
std::vector<std::string> put_untracked_back(const MovedAside& moved, const std::filesystem::path& dir,
                                            const std::string& reason);

}  // namespace bm::git
