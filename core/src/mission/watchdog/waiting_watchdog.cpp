#include "mission/watchdog/waiting_watchdog.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/issue_summary.h"
#include "hub/mission_files.h"
#include "mission/waits/wait_class.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace {

void log_watchdog(const std::string& line) { system::log_line("watchdog", line); }

// Every way out of waiting starts the next wait clean.
void drop_wait_keys(hub::Issue& issue) {
  for (std::string_view key : {"waitingOn", "limitResumeAt", "limitResumeScheduled"}) issue.extra.remove(key);
}

std::optional<double> number_key(const hub::Issue& issue, std::string_view key) {
  const Json* value = issue.extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Called once the issue is saved, so a comment that can't be added doesn't undo the move, and its
// failure is dropped.
void comment(const Hub& hub, std::int64_t number, std::string_view author, const std::string& text) {
  (void)hub::add_issue_comment(hub.hub_folder, number, author, text, true);
}

}  // namespace

std::expected<std::optional<WatchdogAction>, std::string> check_waiting_issue(const Hub& hub, std::int64_t number,
                                                                              std::string_view author, double now) {
  auto read = hub::read_hub_issue(hub.hub_folder, number);
  // The summary that led here may be out of date; if the fresh read shows another status, the
  // issue is left alone.
  if (!read || read->status != "waiting") return std::optional<WatchdogAction>();
  hub::Issue issue = std::move(*read);
  const bool korean = system::ui_is_korean();

  std::optional<std::string> reason;
  // The optional keeps a missing or non-text reason apart from an empty one for the
  // classification; reason_text is just for messages.
  if (const Json* text = issue.extra.find("waitingOn"); text && text->is_string()) reason = text->get<std::string>();
  const std::string reason_text = reason.value_or("");

  // A mission that can't be read, or is neither waiting nor merged, settles nothing, and the wait
  // reason decides.
  if (issue.mission) {
    if (auto linked = hub::read_mission_file(hub.hub_folder, *issue.mission)) {
      if (linked->status == "waiting") return std::optional<WatchdogAction>();
      if (linked->status == "merged") {
        issue.status = "done";
        issue.unseen.reset();
        drop_wait_keys(issue);
        // Saved before the comment and the log line, so neither tells of a move that failed.
        if (auto written = hub::write_issue(hub.hub_folder, issue); !written) return std::unexpected(written.error());
        comment(hub, number, author,
                korean ? "연결된 작업이 이미 병합되어 대기 티켓을 완료로 닫았습니다."
                       : "Linked mission is already merged; closed waiting ticket as done.");
        log_watchdog(fmt::format("issue #{}: waiting ticket had merged mission {}; closed as done", number,
                                 *issue.mission));
        return std::optional<WatchdogAction>(WaitIssueMoved{"done", reason_text, number});
      }
    }
  }

  switch (classify_wait_reason(reason)) {
    case WaitClass::no_reason:
    case WaitClass::internal: {
      const bool duplicate = has_duplicate_marker(reason);
      issue.status = duplicate ? "done" : "todo";
      issue.unseen.reset();
      drop_wait_keys(issue);
      if (auto written = hub::write_issue(hub.hub_folder, issue); !written) return std::unexpected(written.error());
      // The wording is picked at run time, so fmt can't check it while compiling and needs
      // fmt::runtime. Both languages must keep the single placeholder.
      std::string said = duplicate ? fmt::format(fmt::runtime(korean ? "중복 대기 티켓을 완료로 정리했습니다: {}"
                                                                     : "Closed duplicate waiting ticket as done: {}"),
                                                 reason_text)
                                   : fmt::format(fmt::runtime(korean ? "외부 대기 사유가 없어 할 일로 되돌렸습니다: {}"
                                                                     : "Moved waiting ticket back to todo (no outside "
                                                                       "dependency): {}"),
                                                 reason_text);
      comment(hub, number, author, said);
      log_watchdog(fmt::format("issue #{}: waiting without outside dependency; moved to {} ({})", number,
                               issue.status, reason_text));
      return std::optional<WatchdogAction>(WaitIssueMoved{issue.status, reason_text, number});
    }
    case WaitClass::usage_limit: {
      std::optional<double> due = number_key(issue, "limitResumeAt");
      if (!due) due = usage_limit_reset(reason_text, now);
      const double at = due.value_or(now + 1800);
      if (at > now) {
        const Json* scheduled = issue.extra.find("limitResumeScheduled");
        // Already on record, so the file isn't rewritten at each pass. The time is still returned,
        // as the sweep needs it for earliest_due.
        if (scheduled && scheduled->is_boolean() && scheduled->get<bool>())
          return std::optional<WatchdogAction>(WaitResumeScheduled{issue.mission, number, at});
        // JSON has no infinity, so null is stored; number_key reads that as none and the next pass
        // works the time out again.
        issue.extra.set("limitResumeAt", std::isfinite(at) ? Json(at) : Json(nullptr));
        issue.extra.set("limitResumeScheduled", true);
        if (auto written = hub::write_issue(hub.hub_folder, issue); !written) return std::unexpected(written.error());
        log_watchdog(fmt::format("issue #{}: waiting on limit reset at {:.0f}; scheduled one-shot resume", number, at));
        return std::optional<WatchdogAction>(WaitResumeScheduled{issue.mission, number, at});
      }
      issue.status = "todo";
      drop_wait_keys(issue);
      if (auto written = hub::write_issue(hub.hub_folder, issue); !written) return std::unexpected(written.error());
      log_watchdog(fmt::format("issue #{}: one-shot limit reset time reached; moved back to todo", number));
      return std::optional<WatchdogAction>(WaitIssueMoved{"todo", reason_text, number});
    }
    case WaitClass::outside:
      break;
  }
  return std::optional<WatchdogAction>(WaitStillWaiting{issue.mission, number, reason_text});
}

WatchdogSweep sweep_waiting_watchdog(const Hub& hub, double now, std::string_view author) {
  WatchdogSweep sweep;
  for (const auto& summary : hub::read_issues(hub.hub_folder)) {
    if (!summary || summary->status() != "waiting") continue;
    auto checked = check_waiting_issue(hub, summary->id, author, now);
    if (!checked) {
      log_watchdog(fmt::format("issue #{}: waiting watchdog error: {}", summary->id, checked.error()));
      continue;
    }
    if (!*checked) continue;
    // `scheduled` points into `checked`, so it is read before the action is moved out below. A NaN
    // is kept out because, once taken, no later time would compare as smaller. Times of 500, 300
    // and 900 give 300.
    if (const auto* scheduled = std::get_if<WaitResumeScheduled>(&**checked);
        scheduled && !std::isnan(scheduled->due) && (!sweep.earliest_due || scheduled->due < *sweep.earliest_due))
      sweep.earliest_due = scheduled->due;
    sweep.actions.push_back(std::move(**checked));
  }
  return sweep;
}

}  // namespace bm::mission
