/*
 * Commits what is left in a mission's worktree and records on the mission why a merge did not
 * happen. commit_remaining_work goes from git status through staging to the commit, and builds its
 * message from the ticket key and the branch's earlier subjects. Its failures come back as a
 * GitFailure whose kind tells busy from failed. note_git_busy and bump_blocked_tries write a
 * reason on the mission, save a clone, and replace the caller's mission with the saved record when
 * the save succeeds.
 */
#include "mission/merge_blocks.h"

#include <fmt/format.h>

#include <chrono>

#include "git/commit_policy.h"
#include "git/output.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "mission/mission_save.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission::blocks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "mission";
constexpr auto kStatusLimit = std::chrono::seconds(120);

// Tells a commit that broke off from one that a hook refused. Empty output counts as broken off,
// as does one of the marks anywhere in the text; the match is case-sensitive.
bool did_not_run_to_the_end(std::string_view output) {
  static constexpr std::string_view kMarks[] = {" timed out after ",     "could not be started",
                                                "No space left",         "Resource temporarily unavailable",
                                                "Interrupted system call", "Killed"};
  if (git::trim_text(output).empty()) return true;
  for (auto mark : kMarks)
    if (output.find(mark) != std::string_view::npos) return true;
  return false;
}

// The text comes from stderr, and from stdout when stderr is empty.
GitFailure failure_of(const git::GitOutput& output) {
  return {git::is_transient_git_failure(output) ? GitFailure::Kind::busy : GitFailure::Kind::failed,
          git::trim_text(output.stderr_text.empty() ? output.stdout_text : output.stderr_text)};
}

}  // namespace

// Empty entries are skipped and the first match in the order of read_issues wins. With prefix
// "ABC" and issue 7 the key is "ABC-7".
std::optional<std::string> mission_ticket_key(const Hub& hub, std::int64_t mission) {
  for (const auto& issue : hub::read_issues(hub.hub_folder))
    if (issue && issue->mission == mission) return fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue->id);
  return std::nullopt;
}

std::expected<void, GitFailure> commit_remaining_work(const Hub& hub, const Mission& mission, const fs::path& worktree) {
  std::error_code error;
  // A path that cannot be examined also reads as no folder, and so as nothing to commit.
  if (!fs::is_directory(worktree, error)) return {};
  auto status = git::run_git_timed({"status", "--porcelain"}, worktree, kStatusLimit);
  if (!status.ok) {
    // A time-out says nothing about whether the tree is clean, so it is reported as busy instead
    // of passing for "no work left".
    if (status.stderr_text.find(" timed out after") != std::string::npos)
      return std::unexpected(GitFailure{GitFailure::Kind::busy, status.stderr_text});
    return {};  // a status that fails otherwise counts as clean
  }
  if (git::trim_text(status.stdout_text).empty()) return {};
  auto ticket = mission_ticket_key(hub, mission.id);
  std::string message =
      git::remaining_work_message(mission, ticket, recent_commit_subjects(mission, worktree, "HEAD"));
  // An unset co-author setting counts as on.
  bool co_author = system::load_settings(hub_data_folder(hub.hub_folder)).commit_co_author.value_or(true);
  message = git::add_coauthor_trailer(message, co_author);
  // -A stages new and deleted files as well as changed ones.
  if (auto added = git::run_git({"add", "-A"}, worktree); !added.ok) return std::unexpected(failure_of(added));
  // `diff --cached --quiet` succeeds when the index equals HEAD. Committing then would fail with
  // nothing to commit, so this ends as a success first.
  if (git::run_git({"diff", "--cached", "--quiet"}, worktree).ok) {
    system::log_line(kTag, fmt::format("{} had nothing to stage in {} although it looked dirty; nothing committed",
                                       mission.id, git::plain_path_string(worktree)));
    return {};
  }
  auto committed = git::run_git({"commit", "-q", "-m", message}, worktree);
  if (committed.ok) {
    system::log_line(kTag, fmt::format("{} committed its remaining work as '{}'", mission.id, git::first_line(message)));
    return {};
  }
  // The order of these checks matters: transient failures go first, then output of a run that
  // broke off, and what remains is taken as a hook's refusal. Tested later, a held lock would be
  // reported as a refusal.
  if (git::is_transient_git_failure(committed)) return std::unexpected(failure_of(committed));
  std::string output = committed.stdout_text + "\n" + committed.stderr_text;
  if (did_not_run_to_the_end(output)) return std::unexpected(failure_of(committed));
  system::log_line(kTag, fmt::format("{} commit of its remaining work refused by a hook: {}", mission.id,
                                     git::first_line(git::trim_text(output))));
  return std::unexpected(GitFailure{GitFailure::Kind::failed, "a commit hook refused it:\n" + git::trim_text(output)});
}

std::string note_git_busy(const Hub& hub, Mission& mission, std::string_view word, std::string_view error) {
  mission.extra.set("deferKind", Json{{"kind", std::string(word)}, {"why", std::string(error)}});
  // A failed save is logged and does not change the sentence returned; the caller's mission then
  // holds the reason in memory alone.
  if (auto saved = save_mission(hub.hub_folder, clone_mission(mission)); saved)
    mission = *saved;
  else
    system::log_line(kTag, fmt::format("{} deferral reason not kept: {}", mission.id, saved.error()));
  system::log_line(kTag, fmt::format("{} merge deferred until next round ({}): {}", mission.id, word, error));
  return system::ui_is_korean() ? "다른 Git 작업이 진행 중입니다. 잠시 후 자동으로 다시 병합합니다."
                                : "Git is busy. The merge will be retried automatically.";
}

std::string blocked_retry_delay_text(std::int64_t tries) {
  std::int64_t n = tries < 1 ? 1 : tries;
  // Tries 1 to 4 give 20, 40, 80 and 160 seconds, later ones 180. Raising n to at least 1 and
  // testing for 5 first keeps the shift between 0 and 3.
  std::int64_t seconds = n >= 5 ? 180 : 20 << (n - 1);
  if (seconds < 60) return fmt::format("{}s", seconds);
  // 80 seconds read "1m20s" and 180 read "3m00s".
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

std::string bump_blocked_tries(const Hub& hub, Mission& mission, std::string_view reason) {
  mission.blocked = std::string(reason);
  mark_mission_blocked(mission);
  // Read after the mission is marked; a missing count is taken as the first try, announced as
  // "20s".
  std::int64_t tries = mission_state_fields(mission).blocked_tries.value_or(1);
  system::log_line(kTag, fmt::format("{} not merged: {}; retried by itself in {}", mission.id, reason,
                                     blocked_retry_delay_text(tries)));
  auto saved = save_mission(hub.hub_folder, clone_mission(mission));
  // The save's error takes the place of the reason, while the caller's mission stays blocked in
  // memory.
  if (!saved) return saved.error();
  mission = *saved;
  return std::string(reason);
}

std::vector<std::optional<std::string>> recent_commit_subjects(const Mission& mission, const fs::path& folder,
                                                               std::string_view head) {
  // These two lead the list, and are all of it without a base branch or when git log fails.
  std::vector<std::optional<std::string>> texts{mission.commit, mission.title};
  if (!mission.base_branch || mission.base_branch->empty()) return texts;
  // base..head lists commits reachable from head but not from the base. The closing "--" keeps git
  // from reading the range as a path.
  auto log = git::run_git({"log", "--no-merges", "--format=%s", fmt::format("{}..{}", *mission.base_branch, head), "--"},
                          folder);
  if (!log.ok) return texts;
  std::string_view rest = log.stdout_text;
  while (!rest.empty()) {
    auto next = rest.find('\n');
    // On a last line without a newline `next` is npos: substr then takes the whole rest, and the
    // assignment below empties it to end the loop.
    std::string_view line = rest.substr(0, next);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) texts.emplace_back(std::string(line));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return texts;
}

// Ticket "ABC-7" and mission 12 give "[ABC-7] Merge mission 12: ..."; without a ticket the
// brackets are left out.
std::string merge_title(const std::optional<std::string>& ticket, std::int64_t mission,
                        const std::vector<std::optional<std::string>>& texts) {
  return fmt::format("{}Merge mission {}: {}", ticket ? "[" + *ticket + "] " : std::string(), mission,
                     git::first_latin_description(texts).value_or("the mission's work"));
}

}  // namespace bm::mission::blocks
