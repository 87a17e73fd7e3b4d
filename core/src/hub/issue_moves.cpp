/*
 * Moves issues between board columns and between the active folder and the archive. Each change
 * follows one path: read the issue, set the new status, settle waiting reasons and work times
 * against the old status, save, then delete the file at the former place if the issue moved.
 * Saving comes before deleting, so a failure in between leaves two copies rather than none. The
 * old status has to be remembered before it is overwritten, because the time stamps, log lines and
 * notes depend on both words.
 */
#include "hub/issue_moves.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <system_error>

#include "hub/app_events.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_reads.h"
#include "hub/issue_store.h"
#include "hub/record_caches.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

// The same five words stand in intern_issue_status, so a new status has to be added in both
// places. The error for an unknown word prints them in this order.
constexpr std::array<std::string_view, 5> kStatuses = {"todo", "waiting", "doing", "review", "done"};

bool known_status(std::string_view status) {
  for (std::string_view word : kStatuses)
    if (word == status) return true;
  return false;
}

}  // namespace

// The status word is checked before anything is read, so a bad word touches no file. Setting the
// status that the issue already has still saves it with a new `updated` time, but logs no change
// and emits no event.
[[nodiscard]] std::expected<Issue, std::string> change_issue_status(const fs::path& hub, std::int64_t number, std::string_view status,
                                                      std::string_view by, MoveReason reason) {
  if (!known_status(status))
    return std::unexpected(fmt::format("Status must be one of: {}.", fmt::join(kStatuses, ", ")));
  std::optional<Issue> found = read_hub_issue(hub, number);
  if (!found) return std::unexpected(fmt::format("There is no issue #{}.", number));
  Issue issue = std::move(*found);
  std::string old_status = issue.status;
  issue.status = std::string(status);
  // The unseen mark survives only a move to review; any other column drops it.
  if (status != "review") issue.unseen.reset();
  // The wait rules read `issue.status` as the new word, so this call must follow the assignment
  // above and gets the old word separately.
  apply_issue_wait_rules(issue, old_status, by, reason);
  double now = issue_time_now();
  issue.updated = now;
  // The candidate start is worked out before stamping, since it is offered only while
  // `workStarted` is not yet in the extra keys.
  auto [candidate_found, candidate] = work_start_candidate(hub, issue, old_status);
  stamp_issue_work_times(issue.extra, number, old_status, issue.status, now, candidate, candidate_found);

  fs::path archived = archived_issue_path(hub, number);
  std::error_code ec;
  bool in_archive = fs::exists(archived, ec);
  fs::path target = in_archive && status == "done" ? archived : active_issue_path(hub, number);
  auto saved = serialize_issue(hub, issue, target);
  if (!saved) return std::unexpected(saved.error());
  keep_saved_issue_summary(target, *saved);
  // Reached only when the issue has just been written to the active folder, so the archived file
  // is now the outdated copy. Its cache entries are dropped only once the file is really gone.
  if (in_archive && target != archived) {
    if (fs::remove(archived, ec) && !ec) {
      invalidate_hub_cache(archived);
      system::log_line(
          "issue", fmt::format("#{} back on the board from the archive ({}){}", number, status, by_suffix_text(by)));
    }
  }
  if (old_status != issue.status) {
    system::log_line("issue", fmt::format("#{} {} -> {}{}", number, old_status, issue.status, by_suffix_text(by)));
    std::string key = fmt::format("{}-{}", ticket_prefix(hub), number);
    emit_app_event(hub, "issue.status_changed",
                        fmt::format("{} {}: {} -> {}", key, issue.title, old_status, issue.status), key, by);
  }
  // Runs last because it works from the saved issue: it may change the mission and give back a
  // freshly read issue. An error from here comes after the issue file was already written.
  return settle_issue_after_save(hub, std::move(issue), old_status);
}

// Each number is handled on its own: one that is missing, unreadable, unqualified or not writable
// is skipped and the loop goes on. Only a missing archive folder stops the whole batch, and then
// nothing has been changed.
std::vector<std::int64_t> dismiss_board_issues(const fs::path& hub, std::span<const std::int64_t> numbers,
                                               std::string_view by) {
  std::vector<std::int64_t> dismissed;
  std::string hub_name = system::utf8_lossy(hub.filename().native());
  std::error_code ec;
  fs::create_directories(issue_archive_folder(hub), ec);
  if (ec) {
    system::log_line("issue", fmt::format("{} ticket(s) not dismissed in {}: no archive folder: {}", numbers.size(),
                                          hub_name, ec.message()));
    return dismissed;
  }
  bool korean = system::ui_is_korean();
  for (std::int64_t number : numbers) {
    fs::path active = active_issue_path(hub, number);
    fs::path archived = archived_issue_path(hub, number);
    // An existing archived file is never overwritten here, which also makes a number given twice
    // harmless once its first pass has archived it.
    if (fs::exists(archived, ec) || !fs::exists(active, ec)) {
      system::log_line("issue", fmt::format("#{} not dismissed: it is gone or archived already", number));
      continue;
    }
    std::optional<Issue> read = read_issue_file(hub, active);
    if (!read) continue;
    Issue issue = std::move(*read);
    const Json* starting = issue.extra.find("starting");
    bool is_starting = starting && starting->is_string();
    bool qualifies = issue.status == "waiting" || (issue.status == "todo" && !issue.mission && !is_starting);
    if (!qualifies) {
      system::log_line("issue",
                       fmt::format("#{} not dismissed: status={}, mission={}, starting={}", number, issue.status,
                                   issue.mission ? fmt::format("Some({})", *issue.mission) : "None", is_starting));
      continue;
    }
    // The reason is written to the log before it is removed, because the note added below does not
    // repeat it.
    if (const Json* waiting_on = issue.extra.find("waitingOn")) {
      system::log_line(
          "issue", fmt::format("#{} waiting reason cleared on dismiss: {}", number, system::json_text(*waiting_on)));
      issue.extra.remove("waitingOn");
    }
    std::string old_status = issue.status;
    double now = issue_time_now();
    issue.status = "done";
    auto [candidate_found, candidate] = work_start_candidate(hub, issue, old_status);
    stamp_issue_work_times(issue.extra, number, old_status, "done", now, candidate, candidate_found);
    issue.unseen.reset();
    issue.updated = now;
    Comment note;
    note.author = by.empty() ? std::string("Brindlemor") : std::string(by);
    note.time = now;
    note.app = true;
    note.extra.set("timed", true);
    if (old_status == "waiting")
      note.text = korean ? "대기 중에 보드에서 버렸습니다." : "Discarded from the board while waiting.";
    else
      note.text = korean ? "보드에서 치웠습니다." : "Dismissed from the board.";
    issue.comments.push_back(std::move(note));
    auto saved = serialize_issue(hub, issue, archived);
    if (!saved) {
      system::log_line("issue", fmt::format("#{} could not be written to archive: {}", number, saved.error()));
      continue;
    }
    // The archived copy exists by now, so a failed removal is only logged and the number still
    // goes into the result.
    if (!fs::remove(active, ec) || ec)
      system::log_line("issue", fmt::format("#{} copied to archive but active file stayed: {}", number,
                                            ec ? ec.message() : std::string("it was already gone")));
    else
      invalidate_hub_cache(active);
    dismissed.push_back(number);
  }
  if (!dismissed.empty())
    system::log_line("issue", fmt::format("{} ticket(s) dismissed from the board in {}", dismissed.size(), hub_name));
  return dismissed;
}

}  // namespace bm::hub
