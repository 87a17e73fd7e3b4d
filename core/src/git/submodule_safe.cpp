/*
 * Runs git commands that change a repository, recovering once from a broken submodule, and clears
 * operations that an earlier run left half done. The retry wrapper recognises the failure by git's
 * error text, has the broken checkouts removed, and repeats the command without recursion. The
 * abort function finds leftovers by their marker files and sends each abort through the same
 * wrapper.
 */
#include "git/submodule_safe.h"

#include <fmt/format.h>

#include <system_error>

#include "git/locks.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "system/log.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

// Finding one of the markers in the git folder is enough to run the abort; kind only names the
// operation in the log.
struct LeftOver {
  const char* kind;
  std::vector<const char*> markers;
  Args abort;
};

// A rebase is recognised by its state folders, of which git uses one or the other depending on the
// rebase backend.
const std::vector<LeftOver>& left_overs() {
  static const std::vector<LeftOver> table = {
      {"MERGE_HEAD", {"MERGE_HEAD"}, {"merge", "--abort"}},
      {"CHERRY_PICK_HEAD", {"CHERRY_PICK_HEAD"}, {"cherry-pick", "--abort"}},
      {"REVERT_HEAD", {"REVERT_HEAD"}, {"revert", "--abort"}},
      {"REBASE_HEAD", {"rebase-merge", "rebase-apply"}, {"rebase", "--abort"}},
  };
  return table;
}

}  // namespace

// ASCII letters are lowered and backslashes become slashes first, so ".git\Modules\x" also matches
// "/modules/".
bool is_submodule_failure(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("not a git repository") && has("/modules/")) return true;
  return has("submodule") &&
         (has("could not reset submodule index") || has("cannot checkout new head") || has("could not be updated"));
}

GitOutput run_git_submodule_safe(const Args& args, const fs::path& dir, std::string_view label) {
  GitOutput first = run_git_lock_retry(args, dir, label);
  if (first.ok || !is_submodule_failure(first.stderr_text)) return first;
  size_t removed = repair_submodules(dir);
  // Options given with -c must stand before the subcommand, so the caller's arguments are appended
  // after them.
  Args again{"-c", "submodule.recurse=false"};
  again.insert(again.end(), args.begin(), args.end());
  GitOutput second = run_git_lock_retry(again, dir, label);
  system::log_line("git", fmt::format("{} in {} failed on a submodule ({}); {} broken link(s) removed, again without "
                                      "recursing: {}",
                                      label, dir.string(), one_line(first.stderr_text), removed,
                                      second.ok ? std::string("ok") : one_line(second.stderr_text)));
  // The second run left submodule checkouts where they were, so they are updated now. A failure
  // there does not change the result the caller gets.
  if (second.ok) (void)init_slot_submodules(dir);
  return second;
}

bool abort_stale_git_operation(const fs::path& dir, std::string_view label) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  bool aborted = false;
  for (const auto& left : left_overs()) {
    for (const char* marker : left.markers) {
      std::string line = first_line(run_git({"rev-parse", "--git-path", marker}, dir));
      if (line.empty()) continue;
      // Git may answer with a path relative to the folder it ran in, such as ".git/MERGE_HEAD".
      fs::path path = line.starts_with('/') ? fs::path(line) : dir / line;
      if (!fs::exists(fs::symlink_status(path, ec))) continue;
      GitOutput result = run_git_submodule_safe(left.abort, dir, label);
      system::log_line("git", fmt::format("found stale {} in {} ({}); git {} {}", left.kind, dir.string(), label,
                                          join_texts(left.abort, " "),
                                          result.ok ? std::string("succeeded") : "failed: " + result.stderr_text));
      aborted = true;
      // One abort covers the whole kind, so its other markers are not tried.
      break;
    }
  }
  return aborted;
}

}  // namespace bm::git
