/*
 * Tries a merge inside git's object store and, when it would conflict, queues a mission to resolve
 * it. The forecast pins both sides to commits, and those commits form the key that stops the same
 * conflict from being queued twice. `conflict_self_heal` runs the full path: forecast, read the
 * watch state, queue, save the state. A caller that uses `queue_conflict_followup` directly has to
 * save the state itself, or the key is forgotten.
 */
#include "mission/pr_watch/conflict.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "mission/pr_watch/followup.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

// Accepts 40 or more hex digits, which covers both SHA-1 ids and the 64 digits of SHA-256.
bool is_tree_id(std::string_view line) {
  if (line.size() < 40) return false;
  for (char c : line)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// Both commits are part of the key, so a new commit on either side makes a new conflict that may
// be queued again, while an unchanged pair keeps its key.
std::string conflict_key(const ConflictForecast& f) {
  return fmt::format("conflict:{}@{}..{}@{}", f.base, f.base_commit, f.branch, f.branch_commit);
}

std::optional<std::string> resolve_commit(const std::filesystem::path& repo, std::string_view reference) {
  // The name may come from GitHub: after --end-of-options it can only be a name.
  auto out = git::run_git({"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", reference)},
                          repo);
  if (!out.ok) return std::nullopt;
  std::string commit = git::first_line(out);
  if (commit.empty()) return std::nullopt;
  return commit;
}

std::optional<ConflictForecast> predict_merge_conflict(const std::filesystem::path& repo, std::string_view base,
                                                       std::string_view branch) {
  auto base_commit = resolve_commit(repo, base);
  auto branch_commit = resolve_commit(repo, branch);
  // Two names for one commit have nothing to merge, so the probe is skipped.
  if (!base_commit || !branch_commit || *base_commit == *branch_commit) return std::nullopt;
  // The merge is computed without touching the working tree or the index, so it can run while
  // someone has changes there. Passing the resolved commits means a branch that moves meanwhile
  // can't make the result differ from the recorded key.
  auto merged =
      git::run_git({"merge-tree", "--write-tree", "--name-only", "--no-messages", *base_commit, *branch_commit}, repo);
  if (merged.ok) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest = merged.stdout_text;
  while (!rest.empty()) lines.push_back(system::next_line(rest));
  // git exits with an error both for conflicts and for a probe that failed. Only a conflict prints
  // a tree id first, so that line tells the two apart.
  if (lines.empty() || !is_tree_id(system::trim(lines.front()))) {
    system::log_line("self-heal", fmt::format("could not probe {}..{} for conflicts: {}", base, branch,
                                              merged.stderr_text));
    return std::nullopt;
  }
  ConflictForecast forecast{std::string(base), std::string(branch), *base_commit, *branch_commit, {}};
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (std::string_view file = system::trim(lines[i]); !file.empty()) forecast.files.emplace_back(file);
  return forecast;
}

// `target_branch` is where the mission works and commits, while the key and the commit ids come
// from the forecast. An error means no mission was created.
std::expected<ConflictQueued, std::string> queue_conflict_followup(const std::filesystem::path& hub_folder,
                                                                   const std::filesystem::path& repo,
                                                                   std::string_view target_branch,
                                                                   const ConflictForecast& forecast,
                                                                   const std::optional<std::string>& pr_url,
                                                                   PrWatchState& state) {
  const std::string key = conflict_key(forecast);
  const auto& handled = state.handled_conflicts;
  // Checked before anything is built, so a repeated forecast creates no mission and leaves the
  // state unchanged.
  if (std::find(handled.begin(), handled.end(), key) != handled.end()) {
    system::log_line("self-heal", fmt::format("conflict {} already queued; skipped", key));
    return AlreadyHandled{};
  }
  std::string files;
  for (const auto& file : forecast.files) files += (files.empty() ? "" : "\n") + fmt::format("- `{}`", file);
  // A forecast may carry no files, and the goal then tells the worker how to find them.
  if (files.empty()) files = "(GitHub reports the PR as conflicting; run the merge to list the files)";
  const std::string pr_sentence = pr_url ? fmt::format(" The open PR is {}.", *pr_url) : std::string();

  PrFollowup f;
  f.hub_folder = hub_folder;
  f.repo_folder = repo;
  f.target_branch = std::string(target_branch);
  f.title = fmt::format("Resolve upcoming merge conflict with {}", forecast.base);
  f.goal = fmt::format(
      "Resolve the upcoming merge conflict between `{}` and its base `{}` before anyone has to.{}\n\nBase `{}` is at {} "
      "and `{}` is at {}.\n\nConflicting files:\n{}\n\nMerge `{}` into `{}`, keep the intent of both sides, run the "
      "relevant tests, and commit in English.",
      target_branch, forecast.base, pr_sentence, forecast.base, forecast.base_commit, forecast.branch,
      forecast.branch_commit, files, forecast.base, target_branch);
  f.criteria = {followup_criterion(1, fmt::format("`{}` merges into `{}` without conflicts", forecast.base, target_branch)),
                followup_criterion(2, "No conflict markers remain and the working tree is clean",
                                   std::string(kCleanTreeCheck))};
  f.pr_url = pr_url.value_or("");
  f.kind = "merge-conflict";
  // The key travels with the mission too, which ties it to the exact pair of commits.
  f.extra = {{"selfHeal", true}, {"conflictKey", key}};
  auto mission = create_pr_followup(f);
  if (!mission) return std::unexpected(mission.error());
  // Added only after the mission exists; a failed creation leaves the key unhandled and the next
  // round can try again.
  add_handled_conflict(state, key);
  system::log_line("self-heal",
                   fmt::format("queued conflict-resolution mission #{} on '{}' for {} ({} file(s)) without asking the user",
                               mission->id, target_branch, key, forecast.files.size()));
  return ConflictQueued{std::move(*mission)};
}

std::expected<std::optional<hub::Mission>, std::string> conflict_self_heal(const std::filesystem::path& hub_folder,
                                                                           const std::filesystem::path& repo,
                                                                           std::string_view branch,
                                                                           std::string_view base) {
  // The base comes first here, although this function takes the branch first. Swapping them would
  // forecast a merge in the wrong direction.
  auto forecast = predict_merge_conflict(repo, base, branch);
  if (!forecast) return std::nullopt;
  PrWatchState state = read_pr_watch_state(hub_folder);
  auto queued = queue_conflict_followup(hub_folder, repo, branch, *forecast, std::nullopt, state);
  if (!queued) return std::unexpected(queued.error());
  auto* mission = std::get_if<hub::Mission>(&*queued);
  // An already handled conflict changed nothing in the state, so there is nothing to save.
  if (!mission) return std::nullopt;
  if (auto saved = save_pr_watch_state(hub_folder, state); !saved) return std::unexpected(saved.error());
  return std::move(*mission);
}

}  // namespace bm::mission
