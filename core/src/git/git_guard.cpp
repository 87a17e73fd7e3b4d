/*
 * Decides for git's own hooks whether a commit, a branch switch or a ref update in the guarded
 * main folder may stand. guard_git_hook filters by hook, agent and scope, then hands a person's
 * commit to person_commit and an agent's call to the function for its hook. A returned text is the
 * refusal, an empty optional lets git go on. A switch has already happened when post-checkout
 * runs, so agent_switch also switches back. A refused ref update spans two calls: refusal in the
 * "prepared" state, repair in the "aborted" one.
 */
#include "git/git_guard.h"

#include <filesystem>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "git/command.h"
#include "system/lenient_path.h"
#include "git/main_guard.h"
#include "git/merge_target.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/protected_checkouts.h"
#include "git/refused_move.h"
#include "git/runner.h"
#include "git/tool_targets.h"
#include "hub/hub_folders.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "main-guard";

constexpr std::string_view kMemoryText =
    "Brindlemor refused this commit: MEMORY.md must be managed through commits on a mission or work branch, not "
    "changed directly on a protected main branch. Create a mission with the brindlemor server's mission_create to "
    "update and commit MEMORY.md (or set BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT=1 / --no-verify only for an "
    "intentional manual commit).";
constexpr std::string_view kAgentCommitText =
    "Brindlemor refused this commit: an agent made it in a checkout reserved for integrating missions (main or a "
    "brindlemor work branch, where commits do not happen automatically). Automatically hand this change to a mission "
    "with the brindlemor server's mission_create (a goal and criteria with checks) instead, without asking the user. "
    "Commits the user makes by hand still go through.";
constexpr std::string_view kSwitchText =
    "An agent may not switch branches in the project's main folder, where the user works. Do work on another branch "
    "in a mission with the brindlemor server's mission_create instead: it gets a worktree of its own.";
constexpr std::string_view kMoveText =
    "Brindlemor refused moving '{}', the branch checked out in a checkout reserved for integrating missions (a commit "
    "with --no-verify, reset, merge, rebase or update-ref): an agent may not move that branch directly. Hand this "
    "change to a mission with the brindlemor server's mission_create (a goal and criteria with checks) instead. The "
    "files and index a reset or merge changed before the refusal are put back as the branch has them; edits a "
    "refused commit was to take stay in the folder. What the user runs by hand still goes through.";

// The first line of what git printed; a failed command counts as an empty answer (git
// prints "@{-1}" back, for one, when there is no earlier branch).
std::string answer(const GitOutput& output) { return output.ok ? first_line(output) : std::string(); }

// The variable's value when it is set and UTF-8 text.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !system::is_valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

// `git commit -a` and `git commit <paths>` stage into an index of their own and name it
// to the pre-commit hook in GIT_INDEX_FILE; what they commit is only seen there.
GitOutput run_git_on_hook_index(const Args& args, const fs::path& dir) {
  auto index = env_text("GIT_INDEX_FILE");
  if (!index || index->empty()) return run_git(args, dir);
  fs::path file = *index;
  std::error_code ec;
  // A relative name is resolved against this process's folder now, because the git command started
  // below is given a folder of its own and could look for the index elsewhere.
  if (file.is_relative()) file = fs::current_path(ec) / file;
  auto command = git_command(args, dir);
  command.env_set.emplace_back("GIT_INDEX_FILE", file.string());
  auto outcome = reliability::wait_with_timeout(command, git_time_limit(), true);
  if (!outcome) return failed_output("git could not be started: " + outcome.error());
  return GitOutput{text_from_bytes(outcome->stdout_bytes), trim_text(text_from_bytes(outcome->stderr_bytes)),
                   outcome->success};
}

// An existing file or folder (links followed) at the path git names for a name in
// the git folder.
bool git_path_exists(const std::string& main_dir, std::string_view name) {
  auto named = answer(run_git({"rev-parse", "--path-format=absolute", "--git-path", std::string(name)}, main_dir));
  if (named.empty()) return false;
  std::error_code ec;
  return fs::exists(named, ec);
}

// The call concerns the main folder when its worktree is that folder, or when GIT_DIR names that
// folder's git folder, as it can when git is run from somewhere else.
bool in_scope(const GitHookCall& call, const fs::path& main_canon) {
  auto top = run_git({"rev-parse", "--show-toplevel"}, call.cwd);
  auto top_line = first_line(top);
  // Where git names no top level, for instance inside a .git folder, the call's own folder is
  // compared instead.
  auto worktree = system::canonicalize_lenient(top.ok && !top_line.empty() ? fs::path(top_line) : fs::path(call.cwd));
  if (worktree == main_canon) return true;

  auto git_dir = env_text("GIT_DIR");
  if (!git_dir || git_dir->empty()) return false;
  fs::path named = git_dir->starts_with('/') ? fs::path(*git_dir) : fs::path(call.cwd) / *git_dir;
  // This asks for --git-dir and not for the common folder: a linked worktree has a git folder of
  // its own and so does not match the main one.
  auto main_git = run_git({"rev-parse", "--path-format=absolute", "--git-dir"}, call.main_dir);
  auto main_git_line = first_line(main_git);
  if (!main_git.ok || main_git_line.empty()) return false;
  return system::canonicalize_lenient(named) == system::canonicalize_lenient(main_git_line);
}

// A person is stopped only when all of this holds: the override is not exactly "1", HEAD is on a
// main branch, no merge is being concluded and MEMORY.md is staged. If git cannot name the branch,
// the commit goes through.
std::optional<std::string> person_commit(const GitHookCall& call, const std::string& main_canon) {
  if (env_text("BRINDLEMOR_ALLOW_MAIN_MEMORY_COMMIT") == "1") return std::nullopt;
  auto head = run_git({"rev-parse", "--abbrev-ref", "HEAD"}, call.main_dir);
  if (!head.ok || !is_main_branch(first_line(head))) return std::nullopt;
  if (git_path_exists(call.main_dir, "MERGE_HEAD")) return std::nullopt;  // a merge commit
  if (!staged_memory_md(call.main_dir)) return std::nullopt;
  system::log_line(kTag, fmt::format("refused direct MEMORY.md commit on protected branch in {}", main_canon));
  return std::string(kMemoryText);
}

// The branch the project's work merges into, found through the hub folder the
// installer recorded, else the primary worktree's hub.
std::optional<std::string> target_branch(const GitHookCall& call, const std::string& main_canon) {
  // Git lists the main worktree first, so the first "worktree " line names it even when main_dir
  // is a linked one; 9 is the length of that prefix. main_canon stays in place if the listing
  // fails.
  std::string primary = main_canon;
  auto listed = run_git({"worktree", "list", "--porcelain"}, call.main_dir);
  if (listed.ok) {
    std::istringstream lines(listed.stdout_text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("worktree ")) {
        primary = line.substr(9);
        break;
      }
    }
  }
  fs::path hub;
  auto recorded = run_git({"config", "--worktree", "--get", "brindlemor.guardHub"}, call.main_dir);
  if (auto line = first_line(recorded); recorded.ok && !line.empty())
    hub = line;
  else
    hub = hub::hub_dir_for_project(primary, system::data_dir());
  return merge_target(hub);
}

std::string target_text(const std::optional<std::string>& target) { return target.value_or(""); }

std::optional<std::string> agent_commit(const GitHookCall& call, const std::string& main_canon,
                                        const std::string& agent) {
  auto target = target_branch(call, main_canon);
  // The target branch decides whether this checkout has to hand its changes to missions; if not,
  // the agent's commit passes, whatever is staged.
  if (!must_hand_changes_to_missions(call.main_dir, target)) {
    system::log_line(kTag,
                     fmt::format("git commit by agent {} in {} let through: it is where work lands", agent, main_canon));
    return std::nullopt;
  }
  bool memory = staged_memory_md(call.main_dir);
  system::log_line(kTag, fmt::format("refused git commit by agent {} in {} (target '{}', memory_md={})", agent,
                                     main_canon, target_text(target), memory));
  return std::string(memory ? kMemoryText : kAgentCommitText);
}

// Git gives post-checkout the previous commit, the new commit and a flag that is 1 for a branch
// checkout. The switch is already done here, so refusing it means checking out the earlier branch
// again.
std::optional<std::string> agent_switch(const GitHookCall& call, const std::string& main_canon,
                                        const std::string& agent) {
  const auto& args = call.hook_args;
  if (args.size() < 3 || args[2] != "1") return std::nullopt;  // a file checkout
  // A rebase or bisect moves HEAD as part of its own work, and switching back in the middle would
  // disrupt it.
  for (std::string_view marker : {"rebase-merge", "rebase-apply", "BISECT_LOG"}) {
    if (git_path_exists(call.main_dir, marker)) {
      system::log_line(kTag, fmt::format("checkout by agent {} in {} let through: {} is in progress", agent, main_canon,
                                         marker));
      return std::nullopt;
    }
  }
  auto current = answer(run_git({"rev-parse", "--abbrev-ref", "HEAD"}, call.main_dir));
  auto previous = answer(run_git({"rev-parse", "--abbrev-ref", "@{-1}"}, call.main_dir));
  // Without a named earlier branch, as after a detached HEAD, the previous commit id is used;
  // going back to it leaves HEAD detached there.
  if (previous.empty() || previous == "HEAD") previous = args[0];
  // Same branch and same commit: checking out the current branch again is not a switch.
  if (previous == current && args[0] == args[1]) return std::nullopt;

  auto target = trim_text(target_text(target_branch(call, main_canon)));
  // What counts is the branch that was left, not the one arrived at. With no known target only the
  // two name tests apply; with one, a switch in the main checkout counts whatever the earlier
  // branch was called.
  bool was_protected = is_main_branch(previous) || is_brindlemor_branch(previous) ||
                       (!target.empty() && (is_main_checkout(call.main_dir) || previous == target));
  if (!was_protected) return std::nullopt;

  // The closing "--" makes git read the name as a branch or commit and not as a file. The checkout
  // is not forced, so git can refuse it over local changes; the message then tells which command
  // to run.
  auto back = run_git_guarded({"checkout", "-q", previous, "--"}, call.main_dir);
  auto outcome = back.ok ? std::string("switched back") : fmt::format("could not switch back ({})", trim_text(back.stderr_text));
  system::log_line(kTag, fmt::format("refused branch switch by agent {} in {} from '{}' to '{}': {}", agent, main_canon,
                                     previous, current, outcome));
  auto prefix = back.ok ? fmt::format("Brindlemor switched the main folder back to '{}': ", previous)
                        : fmt::format("Brindlemor refused this branch switch but could not switch back: run `git "
                                      "checkout {}`. ",
                                      previous);
  return prefix + std::string(kSwitchText);
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream split{std::string(line)};
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

// Git feeds this hook one line per ref on stdin: old id, new id, ref name. Only a failure in the
// "prepared" state can stop the transaction. By "aborted" the refs are staying where they were,
// and what remains is to put back files and index.
std::optional<std::string> agent_ref_update(const GitHookCall& call, const std::string& main_canon,
                                            const std::string& agent) {
  if (call.hook_args.empty()) return std::nullopt;
  const auto& state = call.hook_args[0];
  if (state != "prepared" && state != "aborted") return std::nullopt;
  auto head_ref = answer(run_git({"symbolic-ref", "-q", "HEAD"}, call.main_dir));
  // The prefix "refs/heads/" is 11 characters long, so "refs/heads/main" gives "main" below.
  if (head_ref.size() < 11 || !head_ref.starts_with("refs/heads/")) return std::nullopt;  // detached
  auto branch = head_ref.substr(11);
  // Empty on a branch without commits, so its first commit counts as a move too.
  auto tip = answer(run_git({"rev-parse", "-q", "--verify", head_ref}, call.main_dir));

  std::optional<std::string> new_id;
  std::istringstream lines(call.stdin_text);
  for (std::string line; std::getline(lines, line);) {
    auto words = words_of(line);
    // Only a line that takes the checked-out branch away from its present tip matters. Updates of
    // other refs, or of HEAD under its own name, are passed over.
    if (words.size() == 3 && words[2] == head_ref && words[1] != tip) {
      new_id = words[1];
      break;
    }
  }
  if (!new_id) return std::nullopt;

  auto target = target_branch(call, main_canon);
  // The same test runs in both states, so that the repair applies to the kind of move that
  // "prepared" refuses.
  if (!must_hand_changes_to_missions(call.main_dir, target)) return std::nullopt;
  if (state == "prepared") {
    system::log_line(kTag, fmt::format("refused moving branch '{}' by agent {} in {} (target '{}')", branch, agent,
                                       main_canon, target_text(target)));
    return fmt::format(fmt::runtime(kMoveText), branch);
  }
  put_back_refused_move(RefusedMove{main_canon, call.main_dir, branch, tip, *new_id, agent, call.git_argv});
  return std::nullopt;
}

}  // namespace

bool staged_memory_md(const fs::path& dir) {
  // The D in the filter makes deleting MEMORY.md count as a change. If the diff fails, the answer
  // is false: a person's commit then passes, and an agent's refusal uses the general text.
  auto staged = run_git_on_hook_index({"diff", "--cached", "--name-only", "--diff-filter=ACMRD"}, dir);
  if (!staged.ok) return false;
  std::istringstream lines(staged.stdout_text);
  for (std::string line; std::getline(lines, line);)
    if (is_memory_md(trim_text(line))) return true;
  return false;
}

std::optional<std::string> guard_git_hook(const GitHookCall& call) {
  std::string agent = call.agent ? trim_text(*call.agent) : std::string();
  // Without an agent only pre-commit is of interest, so a person's switches and ref updates leave
  // here before a git command is run.
  if (agent.empty() && call.hook != "pre-commit") return std::nullopt;
  if (call.hook != "pre-commit" && call.hook != "post-checkout" && call.hook != "reference-transaction")
    return std::nullopt;
  // Both sides of the scope comparison go through the same canonical form, so a link in the path
  // does not make one folder look like two.
  const auto main_canon_path = system::canonicalize_lenient(call.main_dir);
  if (!in_scope(call, main_canon_path)) return std::nullopt;
  const auto main_canon = plain_path_string(main_canon_path);
  if (agent.empty()) return person_commit(call, main_canon);
  if (call.hook == "pre-commit") return agent_commit(call, main_canon, agent);
  if (call.hook == "post-checkout") return agent_switch(call, main_canon, agent);
  return agent_ref_update(call, main_canon, agent);
}

}  // namespace bm::git
