/*
 * Moves a checkout back to an earlier commit in steps, from the gentlest to the hardest. A reset
 * that keeps local edits is tried first; if it fails, the edits are captured in a stash commit
 * before a hard reset and then applied again. Edits that will not apply go to the stash list. HEAD
 * is read after both resets that decide the outcome, and the returned line names the step that
 * settled it.
 */
#include "mission/merging/merge_rollback.h"

#include <fmt/format.h>

#include "git/checkout_ops.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "system/log.h"

namespace bm::mission {
namespace {

// Both streams of a git run, trimmed, on one line.
std::string report_text(const git::GitOutput& output) {
  std::string text = git::trim_text(output.stdout_text);
  if (!output.stderr_text.empty()) {
    if (!text.empty()) text += '\n';
    text += output.stderr_text;
  }
  return git::one_line(git::trim_text(text));
}

// Compares text, so the commit must be the full id that rev-parse prints; a short id or branch
// name would not match.
bool head_is(const std::filesystem::path& folder, const std::string& commit) {
  return git::first_line(git::run_git({"rev-parse", "HEAD"}, folder)) == commit;
}

std::string short_id(const std::string& id) { return id.substr(0, 8); }

}  // namespace

std::string roll_back_merged_tree(const std::filesystem::path& folder, const std::string& before) {
  if (before.empty()) return "no parent commit";
  git::GitOutput soft =
      git::run_git_submodule_safe({"reset", "--merge", before}, folder, "rollback failed merged-tree check");
  if (soft.ok && head_is(folder, before)) return "reset --merge";

  // Creating a stash commit leaves the files and the stash list as they are. An empty id can mean
  // either nothing to save or a failure, so the status below tells them apart.
  std::string stash = git::stash_create(folder);
  if (stash.empty()) {
    git::GitOutput status = git::run_git(
        {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=dirty"}, folder);
    // Edits to tracked files that no stash holds would be lost to a hard reset.
    if (!git::trim_text(status.stdout_text).empty())
      return fmt::format(
          "FAILED: refused hard reset because uncommitted edits could not be stashed (reset --merge: {})",
          report_text(soft));
  }

  git::GitOutput hard =
      git::run_git_submodule_safe({"reset", "--hard", before}, folder, "hard rollback failed merged-tree check");
  if (!hard.ok || !head_is(folder, before)) return fmt::format("FAILED: {}", report_text(hard));
  // No stash here means the status found no tracked edits, so nothing has to be put back.
  if (stash.empty()) return "reset --hard";

  git::GitOutput apply = git::run_git_submodule_safe({"stash", "apply", stash}, folder,
                                                     "restore uncommitted edits after merged-tree check rollback");
  if (apply.ok) return "reset --hard + stash apply";

  // Storing gives the loose stash commit an entry in the stash list, which keeps git from pruning
  // it. It comes before the next reset, which wipes the half-applied edits and conflict markers.
  git::GitOutput store = git::run_git_submodule_safe(
      {"stash", "store", "-m", "brindlemor: uncommitted edits saved during merged-tree check rollback", stash}, folder,
      "store uncommitted edits after merged-tree check rollback");
  git::run_git_submodule_safe({"reset", "--hard", before}, folder,
                              "clean conflict markers after storing rollback stash");
  if (store.ok) {
    system::log_line("mission",
                     fmt::format("rollback in {} could not re-apply uncommitted edits cleanly; saved them in git stash ({})",
                                 folder.string(), short_id(stash)));
    return "reset --hard + stash store";
  }
  // Without a list entry, the id in this log line and in the result is what leads back to the
  // edits.
  system::log_line("mission",
                   fmt::format("rollback in {} could not re-apply or store uncommitted edits (stash commit {}): {}",
                               folder.string(), short_id(stash), report_text(store)));
  return fmt::format("reset --hard (stash {} not applied)", short_id(stash));
}

}  // namespace bm::mission
