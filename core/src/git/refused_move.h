#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// The guard's own corrective git commands: the project's hooks see
// BRINDLEMOR_GUARD_UNDO and leave them alone. With input, standard input is a pipe
// that gets it whole; otherwise the null device.
GitOutput run_git_guarded(const Args& args, const std::filesystem::path& dir,
                          const std::optional<std::string>& input = std::nullopt);

// What a refused move had already changed: the action's text for the log ("git merge",
// "git reset --hard") and whether the work tree changed as well as the index.
struct MoveRepair {
  std::string action;
  bool worktree = false;
  bool operator==(const MoveRepair&) const = default;
};

// The repair for the git command line (program first) that made the move: a merge or a
// reset other than --soft; none for anything else, a commit with --no-verify included.
std::optional<MoveRepair> refused_move_repair(const std::vector<std::string>& git_argv);

struct RefusedMove {
  std::string main_canon;  // the main folder in canonical form, for the log
  std::string main_dir;    // the main folder as the hook passed it; git runs there
  std::string branch;      // the checked-out branch's short name
  std::string tip;         // the branch's commit, which the refusal left in place
  std::string new_id;      // where the refused move aimed
  std::string agent;
  std::vector<std::string> git_argv;
};

// After a refused reset or merge, puts the paths it changed back as the branch has them
// (index, and work tree unless the reset was mixed) and ends a merge left open.
void put_back_refused_move(const RefusedMove& move);

}  // namespace bm::git
