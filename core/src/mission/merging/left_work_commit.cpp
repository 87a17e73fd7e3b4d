/*
 * Turns uncommitted changes in a mission's worktree into one commit. The path runs from git status
 * through message building, staging and removing submodule pointers from the index to the commit,
 * and ends early with success when nothing is left to commit. Failures are sorted into busy, which
 * can be tried again, and failed, where a finished commit command that was refused is put down to
 * a hook.
 */
#include "mission/merging/left_work_commit.h"

#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/commit_policy.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodule_guard.h"
#include "git/submodule_safe.h"
#include "hub/issue_store.h"
#include "mission/merging/commit_subjects.h"
#include "system/app_settings.h"
#include "system/log.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";
constexpr std::chrono::seconds kStatusLimit(120);

}  // namespace

bool co_author_on_for_hub(const Hub& hub) {
  return system::load_settings(hub_data_folder(hub.hub_folder)).commit_co_author.value_or(true);
}

[[nodiscard]] std::expected<void, git::GitFailure> commit_remaining_work(const Hub& hub, const hub::Mission& mission,
                                                           const std::filesystem::path& worktree) {
  std::error_code ec;
  if (!std::filesystem::exists(worktree, ec)) return {};
  git::GitOutput status = git::run_git_timed({"status", "--porcelain"}, worktree, kStatusLimit);
  if (!status.ok) {
    // A time-out leaves the state of the tree unknown, so it must not pass for a clean one.
    if (status.stderr_text.find(" timed out after") != std::string::npos)
      return std::unexpected(git::GitFailure::busy(git::combined_output(status)));
    return {};
  }
  if (git::trim_text(status.stdout_text).empty()) return {};

  std::optional<std::string> ticket = hub::issue_ticket_key(hub.hub_folder, mission.id);
  std::vector<std::optional<std::string>> candidates;
  // The subjects are wrapped in optionals, the element type of the candidate list handed to
  // remaining_work_message.
  for (auto& subject : recent_commit_subjects(mission, worktree, "HEAD"))
    candidates.emplace_back(std::move(subject));
  git::RemainingWork work{mission.commit, mission.title, mission.summary, {}};
  for (const auto& criterion : mission.criteria) work.criteria.push_back(criterion.text);
  std::string message =
      git::add_coauthor_trailer(git::remaining_work_message(work, ticket, candidates), co_author_on_for_hub(hub));

  git::GitOutput added = git::run_git_submodule_safe({"add", "-A"}, worktree, "commit work: add");
  if (!added.ok) return std::unexpected(git::classify_git_failure(added));
  // The commit keeps the submodule pointers the branch recorded.
  std::vector<std::string> unstaged = git::unstage_submodule_pointers(worktree, kTag);
  // When pointers were removed but other changes remain staged, the commit goes ahead with those;
  // with an empty index there is nothing to do.
  if (!unstaged.empty() && !git::has_staged_changes(worktree)) {
    system::log_line(kTag, fmt::format("{} had only stale submodule checkouts left; nothing committed", mission.id));
    return {};
  }
  // Reached with an empty index when no pointer was removed; git commit would fail here, so it
  // ends as a success.
  if (!git::has_staged_changes(worktree)) {
    system::log_line(kTag, fmt::format("{} had nothing to stage in {} although it looked dirty; nothing committed",
                                       mission.id, worktree.string()));
    return {};
  }

  git::GitOutput committed = git::run_git_submodule_safe({"commit", "-q", "-m", message}, worktree, "commit work");
  if (committed.ok) {
    system::log_line(kTag, fmt::format("{} committed its remaining work as '{}'", mission.id, git::first_line(message)));
    return {};
  }
  git::GitFailure failure = git::classify_git_failure(committed);
  // Tested before the output is read as a refusal, so that a held lock stays something to try
  // again.
  if (failure.is_busy()) return std::unexpected(failure);
  std::string output = git::combined_output(committed);
  // Git that did not run to its end is not a hook's verdict.
  if (output.empty() || git::is_transient_failure_text(output)) return std::unexpected(failure);
  system::log_line(kTag, fmt::format("{} commit of its remaining work refused by a hook: {}", mission.id,
                                     git::first_line(output)));
  return std::unexpected(git::GitFailure::failed(fmt::format("a commit hook refused it:\n{}", output)));
}

}  // namespace bm::mission
