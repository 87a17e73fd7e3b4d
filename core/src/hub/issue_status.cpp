/*
 * Holds the rules that go with a change of an issue's status. Callers set the new status, apply
 * the wait rules, ask for a candidate start, stamp the work times, save, and then settle the
 * mission and temporary files. Reasons, notes and times live in the issue's extra keys
 * `waitingOn`, `waitEnded`, `workStarted` and `workEnded`, so they pass through functions that
 * take only those keys. A separate calculation fills in times for display without storing them.
 */
#include "hub/issue_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_files.h"
#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "hub/mission_save.h"
#include "hub/mission_wait_sync.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {
namespace {

// A key that holds something other than a number counts as missing, so a malformed stamp is
// handled like one that was never set.
std::optional<double> number_key(const system::ExtraKeys& extra, std::string_view key) {
  const Json* v = extra.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::string_view reason_text(MoveReason reason, bool korean) {
  switch (reason) {
    case MoveReason::ByHand:
      return korean ? "직접 변경" : "Moved by hand";
    case MoveReason::Scheduled:
      return korean ? "예약 실행 완료" : "Scheduled run finished";
    case MoveReason::TicketClosed:
      return korean ? "선행 티켓 종료" : "Ticket it followed closed";
    case MoveReason::Due:
      return korean ? "기한 만료" : "Due date passed";
  }
  return "";
}

// Only the first line, trimmed, at most 200 characters.
std::string normalize_waiting_on(std::string_view text) {
  // Trimming before the cut matters: for a text that starts with blank lines, such as "\n\nCI
  // green\nmore", the first line is then "CI green" and not an empty one.
  std::string_view line = system::trim(text);
  if (std::size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  line = system::trim(line);
  std::size_t chars = 0, i = 0;
  while (i < line.size() && chars < 200) {
    auto b = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length of a UTF-8 character, so the cut at 200 falls between
    // characters. "대기" starts with bytes in the 0xE0 range and counts as two characters over six
    // bytes. A truncated last character can push `i` past the end, hence the `min` below.
    i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    ++chars;
  }
  return std::string(line.substr(0, std::min(i, line.size())));
}

void log_issue(const std::string& message) { system::log_line("issue", message); }

void log_work_ended(std::int64_t number, std::string_view old_status, std::string_view new_status, double started,
                    double now) {
  // A start later than `now`, for instance after the clock was set back, is logged as 0 seconds
  // rather than a negative time.
  log_issue(fmt::format("#{} work ended ({} -> {}) after {:.0f} s", number, old_status, new_status,
                        std::max(0.0, now - started)));
}

}  // namespace

std::string_view move_reason_log_name(MoveReason reason) {
  static constexpr std::array<std::string_view, 4> kNames = {"ByHand", "Scheduled", "TicketClosed", "Due"};
  // The names must stay in the order of the enum values. The mask keeps the index within the four
  // entries whatever value was cast to the enum.
  return kNames[static_cast<std::size_t>(reason) & 3];
}

std::string column_label(std::string_view status) {
  bool korean = system::ui_is_korean();
  if (status == "todo") return korean ? "할 일" : "To do";
  if (status == "doing") return korean ? "진행 중" : "Doing";
  if (status == "review") return korean ? "검토" : "Review";
  if (status == "done") return korean ? "완료" : "Done";
  return std::string(status);
}

std::string by_suffix_text(std::string_view by) { return by.empty() ? std::string() : fmt::format(" by {}", by); }

double issue_time_now() { return hub::mission_time_now(); }

// With a reason the note reads "Wait ended · Waited on: CI · Why: Due date passed → Doing". When
// the reason is missing or blank, the middle part is left out.
std::string wait_ended_note(const std::optional<std::string>& waited_on, MoveReason reason,
                            std::string_view new_status) {
  bool korean = system::ui_is_korean();
  std::string_view ended = korean ? "대기 해제" : "Wait ended";
  std::string_view why = korean ? "사유:" : "Why:";
  std::string column = column_label(new_status);
  std::string_view on = waited_on ? system::trim(*waited_on) : std::string_view();
  if (!on.empty())
    return fmt::format("{} · {} {} · {} {} → {}", ended, korean ? "기다린 조건:" : "Waited on:", on, why,
                       reason_text(reason, korean), column);
  return fmt::format("{} · {} {} → {}", ended, why, reason_text(reason, korean), column);
}

// Entering or staying in waiting tidies the reason and drops the note of an earlier wait. Any
// other status removes the reason, and only a move out of waiting leaves a comment and
// `waitEnded`.
void apply_issue_wait_rules(Issue& issue, std::string_view old_status, std::string_view by, MoveReason reason) {
  if (issue.status == "waiting") {
    issue.extra.remove("waitEnded");
    const Json* on = issue.extra.find("waitingOn");
    // A reason that is not a string is left as it is here; one that is blank after tidying is
    // removed, so an empty reason is not stored.
    if (on && on->is_string()) {
      std::string normal = normalize_waiting_on(on->get_ref<const std::string&>());
      if (normal.empty())
        issue.extra.remove("waitingOn");
      else
        issue.extra.set("waitingOn", normal);
    }
    return;
  }
  std::optional<Json> removed;
  if (const Json* on = issue.extra.find("waitingOn")) {
    // The value is copied before the key is removed, because `on` points into the extra keys and
    // the note below still needs the text.
    removed = *on;
    issue.extra.remove("waitingOn");
    log_issue(fmt::format("#{} waiting reason cleared: status is {}", issue.id, issue.status));
  }
  if (old_status != "waiting") return;
  std::optional<std::string> waited;
  if (removed && removed->is_string()) waited = removed->get<std::string>();
  std::string note = wait_ended_note(waited, reason, issue.status);
  Comment comment;
  comment.author = by.empty() ? "Brindlemor" : std::string(by);
  comment.text = note;
  comment.time = issue_time_now();
  comment.app = true;
  comment.extra.set("timed", true);
  comment.extra.set("kind", "waitEnded");
  issue.comments.push_back(std::move(comment));
  issue.extra.set("waitEnded", note);
  log_issue(fmt::format("#{} wait ended ({}) -> {}{}: note left", issue.id, move_reason_log_name(reason), issue.status,
                        by_suffix_text(by)));
}

std::pair<bool, double> work_start_candidate(const std::filesystem::path& hub, const Issue& issue,
                                             std::string_view old_status) {
  if (old_status == "todo") return {false, 0};
  if (number_key(issue.extra, "workStarted")) return {false, 0};
  std::optional<hub::Mission> m;
  if (issue.mission) m = read_mission_file(hub, *issue.mission);
  // The mission's creation time is preferred over the issue's own; values of zero or less count as
  // unknown.
  auto from_times = [&]() -> std::pair<bool, double> {
    if (m && m->created && *m->created > 0) return {true, *m->created};
    if (issue.created > 0) return {true, issue.created};
    return {false, 0};
  };
  // Having been in doing or having an assignee is taken as enough evidence of work. Otherwise the
  // mission has to show that its work began.
  if (old_status == "doing" || !issue.assignee.empty()) return from_times();
  if (!m) return {false, 0};
  if (!hub::mission_work_summary(*m).work_began) return {false, 0};
  return from_times();
}

// Returns true only when it changed the keys. A move to waiting falls through without touching
// them, so a start survives the pause.
bool stamp_issue_work_times(system::ExtraKeys& extra, std::int64_t number, std::string_view old_status,
                            std::string_view new_status, double now, double candidate, bool found) {
  auto started = number_key(extra, "workStarted");
  bool has_end = number_key(extra, "workEnded").has_value();
  // A candidate may only move the start back: with now 900, a candidate of 500 gives 500, while
  // 1000 gives 900.
  double earlier = found && candidate > 0 ? std::min(candidate, now) : now;
  if (old_status == new_status) {
    if (new_status != "doing" || started) return false;
    extra.set("workStarted", earlier);
    extra.remove("workEnded");
    log_issue(fmt::format("#{} work started (healed while doing)", number));
    return true;
  }
  if (new_status == "todo") {
    if (!started && !has_end) return false;
    extra.remove("workStarted");
    extra.remove("workEnded");
    log_issue(fmt::format("#{} work times cleared: back to todo", number));
    return true;
  }
  if (new_status == "doing") {
    // Work that is still running keeps its first start, as when an issue returns from waiting. If
    // an end was stamped, the issue is being reopened, so the start becomes `now` and the end is
    // removed.
    if (started && !has_end) return false;
    extra.set("workStarted", now);
    extra.remove("workEnded");
    log_issue(fmt::format("#{} work started ({} -> doing)", number, old_status));
    return true;
  }
  if (new_status != "review" && new_status != "done") return false;
  // The first end stands: an issue stamped on entering review keeps that time when it moves on to
  // done.
  if (has_end) return false;
  if (started) {
    extra.set("workEnded", now);
    log_work_ended(number, old_status, new_status, *started, now);
    return true;
  }
  // With no candidate and no time spent in doing, there is no sign of work, so no stamps are made
  // up. Otherwise both are written: a candidate of 500 at 900 logs 400 s.
  if (!found && old_status != "doing") return false;
  extra.set("workStarted", earlier);
  log_issue(fmt::format("#{} work started (backfilled on {} -> {})", number, old_status, new_status));
  extra.set("workEnded", now);
  log_work_ended(number, old_status, new_status, earlier, now);
  return true;
}

// Values already in `fresh` win; only missing ones are filled from the stored issue, so a caller's
// copy made without the stamps does not erase them.
void carry_issue_work_times(system::ExtraKeys& fresh, const system::ExtraKeys& stored) {
  for (const char* key : {"workStarted", "workEnded"}) {
    if (number_key(fresh, key)) continue;
    if (auto value = number_key(stored, key)) fresh.set(key, *value);
  }
}

// Issues that neither are waiting nor were waiting return early, since their mission's pause
// cannot have changed. A missing mission is not an error either.
[[nodiscard]] std::expected<Issue, std::string> settle_issue_after_save(const std::filesystem::path& hub, Issue issue,
                                                          std::string_view old_status) {
  if (issue.status != "waiting") {
    if (issue.status == "done") remove_issue_files(hub, issue.id);
    if (old_status != "waiting") return issue;
  }
  if (!issue.mission) return issue;
  auto stored = read_mission_file(hub, *issue.mission);
  if (!stored) return issue;
  hub::Mission copy = hub::clone_mission(*stored);
  hub::sync_mission_wait(copy, issue);
  // The mission is saved only if syncing changed the copy, which avoids a needless write and the
  // second read of the issue after it.
  if (copy == *stored) return issue;
  if (auto saved = hub::save_mission(hub, std::move(copy)); !saved) return std::unexpected(saved.error());
  if (auto again = read_hub_issue(hub, issue.id)) return std::move(*again);
  return issue;
}

WorkTimes derived_issue_work_times(const system::ExtraKeys& extra, std::string_view status, bool assigned,
                                   double created, double updated,
                                   const std::optional<hub::MissionWorkSummary>& summary) {
  WorkTimes t;
  if (status == "todo") return t;
  auto s = number_key(extra, "workStarted");
  auto e = number_key(extra, "workEnded");
  // A finished issue without an end stamp needs an estimated end, even when its start is stored.
  bool finishing = (status == "done" || status == "review") && !e;
  double start = 0;
  if (s) {
    if (!finishing) {
      t.started_known = true;
      t.started = *s;
      if (e) {
        t.ended_known = true;
        t.ended = *e;
      }
      return t;
    }
    start = *s;
    t.started_known = true;
  } else {
    // Without a stored start, one is estimated only when something suggests that work took place;
    // an unassigned waiting issue whose mission has not begun shows no times.
    bool estimate = assigned || status == "doing" || status == "review" || (summary && summary->work_began);
    if (!estimate) return t;
    double from_summary = summary && summary->created ? *summary->created : 0;
    start = from_summary > 0 ? from_summary : created;
    t.started_known = from_summary > 0 || created > 0;
  }
  t.started = start;
  if (finishing && t.started_known) {
    double from_summary = summary && summary->finished_at ? *summary->finished_at : 0;
    bool used_summary = from_summary > 0;
    double candidate = used_summary ? from_summary : updated;
    // The end is not allowed before the start: with start 100 and `updated` 80 it becomes 100,
    // with 150 it stays 150. The mission's finish time, when positive, takes the place of
    // `updated`.
    t.ended = (updated <= 0 && !used_summary) ? start : std::max(candidate, start);
    t.ended_known = true;
  }
  return t;
}

// The returned view points to a constant, not to the argument, so it stays valid after the
// caller's string is gone.
std::optional<std::string_view> intern_issue_status(std::string_view status) {
  static constexpr std::array<std::string_view, 5> kWords = {"todo", "waiting", "doing", "review", "done"};
  for (auto word : kWords)
    if (word == status) return word;
  return std::nullopt;
}

std::optional<std::string_view> intern_mission_status(std::string_view status) {
  static constexpr std::array<std::string_view, 5> kWords = {"planning", "running", "merged", "waiting", "stopped"};
  for (auto word : kWords)
    if (word == status) return word;
  return std::nullopt;
}

}  // namespace bm::hub
