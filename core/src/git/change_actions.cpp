/*
 * Carries out what a user asks of a repository's changes: take one back, commit all, or continue
 * or abort an operation that stopped halfway. Each action finds the repository root first and runs
 * git there, so paths are relative to the root even when the given folder lies deeper. Checks that
 * can refuse come before the steps that change files or the index. After that a failing git
 * command ends the action with git's text, and steps already done are not rolled back.
 */
#include "git/change_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "git/change_list.h"
#include "git/command.h"
#include "git/commit_policy.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/relative_path.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "changes";
// Bounds the file names put into the handoff prompt, so its length does not grow with the number
// of conflicts.
constexpr std::size_t kHandedFiles = 20;

// Used for git commands that change the repository, so they share one log tag and time limit;
// plain queries go through run_git.
GitOutput run_logged(const Args& args, const fs::path& dir) {
  return run_git_timed_logged(args, dir, kTag, git_time_limit());
}

struct Stopped {
  std::string root;
  PausedOperation paused;
};

// A folder outside a repository and a repository with nothing stopped both answer "missing", so
// callers cannot tell them apart.
[[nodiscard]] std::expected<Stopped, std::string> stopped_operation(const fs::path& folder) {
  auto root = repo_root(folder);
  if (!root) return std::unexpected(std::string("missing"));
  auto paused = paused_operation(*root);
  if (!paused) return std::unexpected(std::string("missing"));
  return Stopped{*root, std::move(*paused)};
}

}  // namespace

std::string git_failure_text(const GitOutput& output) {
  std::string error = trim_text(output.stderr_text);
  return error.empty() ? trim_text(output.stdout_text) : error;
}

std::expected<void, std::string> discard_change(const fs::path& folder, const std::string& path,
                                                const TrashFile& trash) {
  // The path is joined to the root further down and handed to the trash, so it is checked before
  // git or the disk is touched.
  if (!system::split_relative_path(path)) return std::unexpected(std::string("outside"));
  auto root = repo_root(folder);
  if (!root) return std::unexpected(std::string("not a repository"));
  // The changes are listed afresh, so a path that has meanwhile been committed or reverted answers
  // "missing". The match is exact, against the path as listed from the root.
  auto entries = list_changes(*root);
  if (!entries) return std::unexpected(std::string("missing"));
  auto entry = std::find_if(entries->begin(), entries->end(), [&](const ChangedFile& f) { return f.path == path; });
  if (entry == entries->end()) return std::unexpected(std::string("missing"));

  const fs::path full = fs::path(*root) / path;
  // These two states have no version in HEAD to restore, so the trash is where their content
  // survives.
  if (entry->state == 'U' || entry->state == 'A') {
    std::error_code ec;
    // Looks at the link itself, so a dangling symlink still goes to the trash. A file that is
    // already gone skips to the index step.
    if (fs::exists(fs::symlink_status(full, ec))) {
      // A failed move returns before the index is touched, so an added file stays added.
      if (auto moved = trash(full); !moved) {
        system::log_line(kTag, fmt::format("could not move {} to the trash: {}", full.string(), moved.error()));
        return std::unexpected(moved.error());
      }
    }
    if (entry->state == 'A') {
      // Literal pathspecs make a name such as "a*.txt" stand for that one file instead of every
      // match.
      GitOutput removed = run_logged({"--literal-pathspecs", "rm", "--cached", "-f", "--quiet", "--", path}, *root);
      if (!removed.ok) return std::unexpected(git_failure_text(removed));
    }
  } else {
    // Also brings a deleted file back, since both the index entry and the file are taken from
    // HEAD.
    GitOutput restored =
        run_logged({"--literal-pathspecs", "restore", "--source=HEAD", "--staged", "--worktree", "--", path}, *root);
    if (!restored.ok) return std::unexpected(git_failure_text(restored));
  }
  system::log_line(kTag, fmt::format("took {} in {} back ({})", path, *root, entry->state));
  return {};
}

std::expected<std::string, std::string> commit_all_changes(const fs::path& folder, std::string_view message,
                                                           const std::optional<std::string>& ticket_key,
                                                           bool coauthor) {
  // Refuses a blank message before anything has been staged.
  if (trim_text(message).empty()) return std::unexpected(std::string("empty"));
  auto root = repo_root(folder);
  if (!root) return std::unexpected(std::string("not a repository"));
  std::string shaped = ticket_key ? normalize_commit_message(message, ticket_key) : std::string(message);
  shaped = add_coauthor_trailer(shaped, coauthor);

  // Run at the root, so changes outside the given folder are staged as well.
  GitOutput added = run_logged({"add", "-A"}, *root);
  if (!added.ok) return std::unexpected(git_failure_text(added));
  std::vector<std::string> left_out = unstage_submodule_pointers(*root, kTag);
  // Checked only when a pointer was left out, since that can empty the index. Otherwise git commit
  // itself refuses when there is nothing to record.
  if (!left_out.empty() && !has_staged_changes(*root)) {
    system::log_line(kTag, fmt::format("nothing left to commit in {} after leaving out stale submodule(s)", *root));
    return std::unexpected(std::string("nothing to commit"));
  }
  // Counts the staged files for the log line alone, and must run before the commit empties this
  // diff. If it fails, the count stays 0 and the commit still goes ahead.
  GitOutput names = run_git({"diff", "--cached", "--name-only", "-z"}, *root);
  std::size_t staged = 0;
  if (names.ok)
    for (std::string_view rest = names.stdout_text; !rest.empty();) {
      std::size_t end = rest.find('\0');
      if (end != 0) ++staged;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  // When this fails, for example because a hook refuses, the changes stay staged.
  GitOutput committed = run_logged({"commit", "--quiet", "-m", shaped}, *root);
  if (!committed.ok) return std::unexpected(git_failure_text(committed));
  system::log_line(kTag, fmt::format("committed {} file(s) in {}", staged, *root));
  return shaped;
}

std::expected<void, std::string> continue_paused_operation(const fs::path& folder) {
  auto stopped = stopped_operation(folder);
  if (!stopped) return std::unexpected(stopped.error());
  const auto& [root, paused] = *stopped;
  // Must come before the staging below, because git add would mark a file that still holds
  // conflict markers as resolved.
  if (!paused.conflicted.empty()) return std::unexpected(std::string("conflicted"));
  // Git does not continue while the index has unmerged entries; adding the paths marks them
  // resolved.
  if (!paused.unmerged.empty()) {
    Args add = {"--literal-pathspecs", "add", "--"};
    add.insert(add.end(), paused.unmerged.begin(), paused.unmerged.end());
    GitOutput staged = run_logged(add, root);
    if (!staged.ok) return std::unexpected(git_failure_text(staged));
  }
  reliability::ChildCommand command =
      git_command({"-c", "core.editor=true", paused.operation, "--continue"}, root);
  // GIT_EDITOR outranks core.editor, so an inherited value would still open an editor if only the
  // option were set. The command "true" exits at once with success and leaves the prepared message
  // as it is.
  command.env_set.emplace_back("GIT_EDITOR", "true");
  command.env_set.emplace_back("GIT_SEQUENCE_EDITOR", "true");
  auto outcome = reliability::wait_with_timeout(command, git_time_limit(), true);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->success) {
    system::log_line(kTag, fmt::format("continued the {} in {}", paused.operation, root));
    return {};
  }
  // A rebase that stops on the next commit's conflict also ends up here, since git then exits with
  // a failure. Standard error is preferred, then standard output; the timeout text is used only
  // when both are empty.
  std::string error = trim_text(text_from_bytes(outcome->stderr_bytes));
  if (error.empty()) error = trim_text(text_from_bytes(outcome->stdout_bytes));
  if (outcome->timed_out && error.empty())
    error = fmt::format("git {} --continue timed out", paused.operation);
  system::log_line(kTag, fmt::format("{} --continue failed in {}: {}", paused.operation, root, one_line(error)));
  return std::unexpected(error);
}

std::expected<void, std::string> abort_paused_operation(const fs::path& folder) {
  auto stopped = stopped_operation(folder);
  if (!stopped) return std::unexpected(stopped.error());
  const auto& [root, paused] = *stopped;
  // The operation's name serves as the git subcommand, so it must be one that takes --abort, and
  // --continue above.
  GitOutput aborted = run_logged({paused.operation, "--abort"}, root);
  if (!aborted.ok) return std::unexpected(git_failure_text(aborted));
  system::log_line(kTag, fmt::format("aborted the {} in {}", paused.operation, root));
  return {};
}

std::string conflict_handoff_prompt(const std::string& root, const PausedOperation& paused) {
  // Files that still hold markers are named first; without any, the unmerged paths stand in. Of 25
  // such files the first 20 are named.
  const auto& files = paused.conflicted.empty() ? paused.unmerged : paused.conflicted;
  std::vector<std::string> named(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), kHandedFiles)));
  return fmt::format(
      "A git {} stopped on conflicts in {}. Resolve the conflict markers in: {}. Keep the intent of both sides, run "
      "the relevant tests, stage the files with git add, then run git -c core.editor=true {} --continue and repeat "
      "until it is finished. Do not abort it.",
      paused.operation, root, join_texts(named, ", "), paused.operation);
}

}  // namespace bm::git
