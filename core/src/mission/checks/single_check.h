// One check command run once in one folder (or in two at the same moment) under a time
// limit, and the test that tells a check that cannot work from work that fails.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bm::mission::single_check {

// What one run left: the last 700 characters of its output (standard output, then
// standard error), its exit code when it exited by itself, and whether the limit ended it.
struct CheckRun {
  std::string output;
  std::optional<int> exit;
  bool timed_out = false;

  bool passed() const { return exit == 0 && !timed_out; }
};

inline constexpr std::size_t kKeptOutputChars = 700;

// `sh -c <command>` in the folder (the temporary folder when it is not a directory).
// Never fails: a command that cannot start is a run with exit 127 and the system's text.
CheckRun run_check_once(std::string_view command, std::string_view folder, std::chrono::nanoseconds limit,
                        bool record_hung);
// The same command in the worktree (on a thread of its own) and the base tree at once;
// the worktree's run first.
std::pair<CheckRun, CheckRun> run_check_on_two_trees(std::string_view command, std::string_view worktree,
                                                     std::string_view base_tree, std::chrono::nanoseconds limit);
// Why a failed run failed mechanically (the check itself cannot work), or nothing when
// it passed, timed out or failed the way failing work does.
std::optional<std::string> mechanical_failure(const CheckRun& run);

// The exit as messages show it: "Some(1)" or "None".
std::string exit_text(const std::optional<int>& exit);

}  // namespace bm::mission::single_check
