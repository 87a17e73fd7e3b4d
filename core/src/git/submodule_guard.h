#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/command.h"

namespace bm::git {

// A submodule pointer that moved to an ancestor of the commit it had.
struct BackwardGitlink {
  std::string path;
  std::string old_commit;
  std::string new_commit;
};

// The gitlinks between two revisions whose commit in b is an ancestor of their commit in a.
std::vector<BackwardGitlink> find_backward_gitlinks(const std::filesystem::path& repo, const std::string& a,
                                                    const std::string& b);

// After a merge commit: rewrites it so that gitlinks it moved backward keep their newer
// commit; the gitlinks put back (empty when none or when that failed).
std::vector<BackwardGitlink> keep_newer_submodule_pointers(const std::filesystem::path& repo, const std::string& before);

// Brings a clean submodule checkout that is merely behind its recorded commit up to it;
// true when it updated the checkout.
bool sync_behind_submodule(const std::filesystem::path& super, const std::filesystem::path& rel,
                                std::string_view tag);

// Every submodule of the folder brought up to its recorded commit where that is safe;
// the paths updated, in index order.
std::vector<std::string> sync_behind_submodules(const std::filesystem::path& folder, std::string_view tag);

// Before committing what a worktree holds: staged gitlinks that moved backward are taken
// out of the index and their checkouts put back at HEAD's commit; the paths left out.
std::vector<std::string> unstage_submodule_pointers(const std::filesystem::path& repo, std::string_view tag);

// Something is staged (any failure counts as yes).
bool has_staged_changes(const std::filesystem::path& folder);

// Git's trimmed output when it exits with 0, past the reader and without a limit.
std::optional<std::string> git_output(const std::filesystem::path& dir, const Args& args);

}  // namespace bm::git
