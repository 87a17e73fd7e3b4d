/*
 * Decides whether a folder's checkout is protected, so that agents there hand code changes to
 * missions, and puts guards on such checkouts. One verdict combines the branch name, the main
 * checkout and the merge target, and the lookups of the top level and the guard folder both build
 * on it. The installer applies the same branch-name tests but takes the branches from the worktree
 * list instead of asking each folder for its HEAD.
 */
#include "git/protected_checkouts.h"

#include <fmt/format.h>
#include <optional>

#include "git/merge_target.h"
#include "git/output.h"
#include "git/path_forms.h"
#include "git/protected.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "system/log.h"

namespace bm::git {

// The dash is part of the test: "refs/heads/brindlemor-ann" is cut to "brindlemor-ann" and
// matches, while "brindlemorx" does not.
bool is_brindlemor_branch(std::string_view name) {
  std::string text = trim_text(name);
  std::string_view rest = text;
  if (rest.size() > 10 && rest.starts_with("refs/heads/")) rest.remove_prefix(11);
  return rest == "brindlemor" || rest.starts_with("brindlemor-");
}

bool must_hand_changes_to_missions(const std::filesystem::path& folder, const std::optional<std::string>& target) {
  auto head = run_git({"rev-parse", "--abbrev-ref", "HEAD"}, folder);
  // Without a readable HEAD (no repository, or no commit yet) the folder counts as unprotected,
  // and nothing is logged.
  if (!head.ok) return false;
  auto branch = first_line(head);
  auto wanted = trim_text(target.value_or(""));
  bool is_protected = is_main_branch(branch);
  bool verdict = is_protected || is_brindlemor_branch(branch);
  // Only a known merge target brings in the main-checkout test, so a feature branch in the main
  // checkout stays open to agents when no target is given. A detached HEAD reads as "HEAD" here,
  // which leaves the main-checkout test to catch it.
  if (!verdict && !wanted.empty()) verdict = is_main_checkout(folder) || branch == wanted;
  system::log_line("loose-work", fmt::format("agents in {} (on '{}', target '{}', protected {}) {}",
                                             plain_path_string(folder), branch, wanted, is_protected,
                                             verdict ? "hand code changes to missions" : "may change code there"));
  return verdict;
}

std::optional<std::string> protected_top_level(const std::filesystem::path& folder,
                                               const std::optional<std::string>& target) {
  if (!must_hand_changes_to_missions(folder, target)) return std::nullopt;
  auto top = run_git({"rev-parse", "--show-toplevel"}, folder);
  if (!top.ok || first_line(top).empty()) return std::nullopt;
  return system::canonicalize_lenient(first_line(top)).string();
}

std::optional<std::filesystem::path> main_guard_dir(const std::filesystem::path& folder, const std::string& hub) {
  auto top = protected_top_level(folder, hub.empty() ? std::nullopt : merge_target(hub));
  if (!top) return std::nullopt;
  return std::filesystem::path(*top);
}

GuardedCheckouts guard_protected_checkouts(const std::filesystem::path& checkout,
                                           const std::filesystem::path& companion,
                                           const std::optional<std::filesystem::path>& hub) {
  auto guard = [&](const std::filesystem::path& folder) {
    if (hub && !hub->empty()) return set_guard_hub_config(folder, companion, *hub);
    return install_main_guard_hooks(folder, companion);  // no hub to record
  };
  GuardedCheckouts handled;
  // The project's own checkout is guarded whatever its branch, and before the listing, so a failed
  // listing still returns this one entry.
  handled.emplace_back(checkout, guard(checkout));
  std::optional<std::string> target;
  if (hub && !hub->empty()) target = merge_target(*hub);
  auto listed = list_worktrees_porcelain(checkout, false);
  if (!listed) return handled;
  const auto own = system::canonicalize_lenient(checkout);
  for (const auto& entry : *listed) {
    std::error_code ec;
    // Git goes on listing a worktree whose folder was deleted until it is pruned.
    if (!std::filesystem::is_directory(entry.path, ec)) continue;
    // Compared in canonical form, so the checkout is not guarded twice when git spells its path
    // differently.
    if (system::canonicalize_lenient(entry.path) == own) continue;
    if (entry.branch.empty()) continue;
    bool is_protected = is_brindlemor_branch(entry.branch) || is_main_branch(entry.branch) ||
                        (target && !target->empty() && entry.branch == *target);
    if (!is_protected) continue;
    handled.emplace_back(entry.path, guard(entry.path));
  }
  return handled;
}

}  // namespace bm::git
