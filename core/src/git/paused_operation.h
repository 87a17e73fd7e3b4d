#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::git {

// A rebase, merge, cherry-pick or revert that stopped and waits for the user.
struct PausedOperation {
  std::string operation;                // "rebase", "merge", "cherry-pick" or "revert"
  std::vector<std::string> unmerged;    // paths git lists as unmerged, byte order, no duplicates
  std::vector<std::string> conflicted;  // those of unmerged whose file still holds a conflict marker
  bool operator==(const PausedOperation&) const = default;
};

// The operation stopped in the repository whose top folder is root; none when nothing
// is stopped or the git folder cannot be found.
std::optional<PausedOperation> paused_operation(const std::string& root);

// The paths, in order, whose file under root holds a conflict-marker line within its
// first 2 MiB: a line starting "<<<<<<< " or ">>>>>>> ", or exactly "=======".
// Files that cannot be read are left out.
std::vector<std::string> files_with_conflict_markers(const std::filesystem::path& root,
                                                     const std::vector<std::string>& paths);

}  // namespace bm::git
