/*
 * Cleans up after a reset or merge whose ref update was refused, when the index and perhaps the
 * work tree had already been changed. The git command line is first reduced to a repair, or to
 * none. The paths that differ between the branch's commit and the refused target are then restored
 * from the branch's commit, and a merge left open is ended. All git commands here go through one
 * runner that marks them for the hooks.
 */
#include "git/refused_move.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr std::string_view kTag = "main-guard";

// Global options of git that take the next word as their value.
constexpr std::array<std::string_view, 8> kValuedGlobals = {"-C",          "-c",           "--git-dir",
                                                            "--work-tree", "--namespace",  "--config-env",
                                                            "--attr-source", "--super-prefix"};
constexpr std::array<std::string_view, 5> kResetModes = {"--mixed", "--merge", "--hard", "--keep", "--soft"};

// An empty id or one made only of zeros stands for a ref being deleted, so there is no target
// commit to compare with.
bool is_deletion(std::string_view id) {
  return id.empty() || std::all_of(id.begin(), id.end(), [](char c) { return c == '0'; });
}

}  // namespace

GitOutput run_git_guarded(const Args& args, const std::filesystem::path& dir, const std::optional<std::string>& input) {
  auto command = git_command(args, dir);
  // Git then skips locks it can do without, such as the one for refreshing the index during a
  // read.
  command.env_set.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  command.env_set.emplace_back("BRINDLEMOR_GUARD_UNDO", "1");
  auto outcome = input ? reliability::wait_with_input(command, *input, git_time_limit(), true)
                       : reliability::wait_with_timeout(command, git_time_limit(), true);
  if (!outcome) return failed_output("git could not start");
  if (outcome->timed_out) return failed_output(fmt::format("git {} timed out", args.empty() ? "" : args.front()));
  return GitOutput{system::utf8_lossy(outcome->stdout_bytes), system::utf8_lossy(outcome->stderr_bytes), outcome->success};
}

std::optional<MoveRepair> refused_move_repair(const std::vector<std::string>& git_argv) {
  if (git_argv.size() < 2) return std::nullopt;
  size_t i = 1;
  for (; i < git_argv.size(); ++i) {
    const auto& word = git_argv[i];
    if (!word.starts_with('-')) break;
    // Steps over the option's value too: in "git -C /x reset --hard" the index goes from 1 to 3,
    // the subcommand. "--git-dir=/x" is one word, does not match the table and needs no extra
    // step.
    if (std::find(kValuedGlobals.begin(), kValuedGlobals.end(), word) != kValuedGlobals.end()) ++i;
  }
  if (i >= git_argv.size()) return std::nullopt;
  const auto& subcommand = git_argv[i];
  // Words after "--" are paths, so a file named "--hard" is not taken for a mode.
  auto args_end = std::find(git_argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, git_argv.end(), "--");
  std::vector<std::string> args(git_argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, args_end);

  if (subcommand == "merge") return MoveRepair{"git merge", true};
  if (subcommand != "reset") return std::nullopt;
  std::string mode = "--mixed";
  // Searched from the end because the last mode given wins; without one, git's default "--mixed"
  // applies.
  auto last = std::find_if(args.rbegin(), args.rend(), [](const std::string& arg) {
    return std::find(kResetModes.begin(), kResetModes.end(), arg) != kResetModes.end();
  });
  if (last != args.rend()) mode = *last;
  // A soft reset moves only the ref, and the refusal already kept that in place.
  if (mode == "--soft") return std::nullopt;
  return MoveRepair{"git reset " + mode, mode != "--mixed"};
}

void put_back_refused_move(const RefusedMove& move) {
  auto repair = refused_move_repair(move.git_argv);
  if (!repair) return;
  if (move.tip.empty() || is_deletion(move.new_id)) return;
  // Without rename detection a moved file is listed under both its old and new names, and both
  // need putting back.
  auto diff = run_git_guarded({"diff", "--name-only", "-z", "--no-renames", move.tip, move.new_id}, move.main_dir);
  if (!diff.ok) return;
  size_t count = 0;
  std::string_view names = diff.stdout_text;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\0', start);
    if (end == std::string_view::npos) end = names.size();
    if (end > start) ++count;
    start = end + 1;
  }
  if (count > 0) {
    // The names are handed on NUL-separated as the diff gave them, and read literally, so a file
    // called "a*" does not match its neighbours.
    Args restore = {"--literal-pathspecs", "restore", "--source=" + move.tip, "--staged"};
    if (repair->worktree) restore.push_back("--worktree");
    restore.push_back("--pathspec-from-file=-");
    restore.push_back("--pathspec-file-nul");
    (void)run_git_guarded(restore, move.main_dir, diff.stdout_text);
  }
  // Quitting drops the merge state but leaves the index and files as just restored; an abort would
  // reset them itself.
  if (repair->action == "git merge" && run_git_guarded({"rev-parse", "-q", "--verify", "MERGE_HEAD"}, move.main_dir).ok)
    (void)run_git_guarded({"merge", "--quit"}, move.main_dir);
  system::log_line(kTag, fmt::format("after refused {} by agent {} in {}: put back {} path(s) on '{}'", repair->action,
                                     move.agent, move.main_canon, count, move.branch));
}

}  // namespace bm::git
