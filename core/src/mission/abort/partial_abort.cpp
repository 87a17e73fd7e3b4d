/*
 * Carries out a partial ending, or refuses it when the merge check fails. Both paths read the
 * mission file afresh, apply the gathered facts to it and save once. abort_partially drops the
 * unmet criteria and marks the mission finished for merging, while send_back_for_merge_check keeps
 * the criteria, records the failures and returns the mission to running with a message for the
 * agent.
 */
#include "mission/abort/partial_abort.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/run_marks.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";
constexpr std::size_t kTailChars = 600;

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string no_mission(std::int64_t id) { return fmt::format("There is no mission {}.", id); }

// JSON has no NaN or infinity, so such a time is stored as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

}  // namespace

[[nodiscard]] std::expected<AbortOutcome, std::string> abort_partially(const Hub& hub, const PartialAbortFacts& facts) {
  std::vector<hub::Criterion> kept;
  std::vector<hub::Criterion> unmet;
  // A criterion is dropped only if it has a check that neither passed nor is a merge check. With 1
  // passing, 2 failing, 3 without a check and 4 the merge check, 1, 3 and 4 are kept and 2 is
  // unmet.
  for (const auto& c : facts.checked.criteria) {
    bool has_check = c.check && !system::trim(*c.check).empty();
    if (has_check && !contains(facts.merge_check_ids, c.id) && !contains(facts.passing_ids, c.id))
      unmet.push_back(c);
    else
      kept.push_back(c);
  }
  // Outcomes of dropped criteria are left out, so those recorded below belong to passing criteria.
  std::vector<CheckOutcome> kept_results;
  for (const auto& r : facts.results)
    if (contains(facts.passing_ids, r.criterion)) kept_results.push_back(r);

  auto read = hub::read_mission_file(hub.hub_folder, facts.mission_id);
  if (!read) return std::unexpected(no_mission(facts.mission_id));
  hub::Mission m = std::move(*read);
  for (const char* key : {"nudged", "nudges", "nudgedAt", "starts", "sessionWakeAuthor", "stuckSession", "startError",
                          "aborted", "abortedBranch"})
    m.extra.remove(key);
  clear_run_marks(m);

  m.criteria = std::move(kept);
  record_check_outcomes(kept_results, m);
  // A summary that is already there wins; the abort reason only fills a missing or blank one.
  if (!m.summary || system::trim(*m.summary).empty()) m.summary = facts.reason;

  // The unmet criteria are stored twice: as objects with id, text and check, and as plain lines
  // such as "2. Tests pass".
  Json partial_unmet = Json::array();
  Json dropped = Json::array();
  for (const auto& c : unmet) {
    Json entry = Json::object();
    entry["id"] = c.id;
    entry["text"] = c.text;
    entry["check"] = c.check ? Json(*c.check) : Json();
    partial_unmet.push_back(std::move(entry));
    dropped.push_back(fmt::format("{}. {}", c.id, c.text));
  }
  m.extra.set("partialAbort", true);
  m.extra.set("partialPassedCount", facts.passed_count);
  m.extra.set("partialUnmet", std::move(partial_unmet));
  m.extra.set("abortKind", "partial");
  m.extra.set("abortReason", facts.reason);
  m.extra.set("abortedAt", finite_or_null(facts.now));
  m.extra.set("abortedBy", facts.by);
  m.extra.set("droppedCriteria", std::move(dropped));
  m.extra.set("progress", facts.short_reason);
  m.extra.set("progressAt", finite_or_null(facts.now));

  m.grader = "desktop";
  m.status = "running";
  // Finished with no grade yet is the state that waits for grading. The marks cleared below would
  // otherwise carry over from the earlier run.
  m.finished = true;
  m.graded.reset();
  m.regrades.reset();
  m.blocked.reset();
  m.conflict.reset();
  m.stuck.reset();
  m.queued.reset();
  m.waiting_on.reset();
  m.status_before_wait.reset();

  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line(kTag, fmt::format("{} abort queued for partial merge through merge engine: {} passed criterion(s), "
                                     "{} unmet criterion(s) dropped",
                                     facts.mission_id, facts.passed_count, unmet.size()));
  // The worktree and the branch stay: the merge line needs them.
  return AbortOutcome{std::move(*saved), std::nullopt, std::nullopt, std::nullopt};
}

[[nodiscard]] std::expected<AbortOutcome, std::string> send_back_for_merge_check(const Hub& hub, const PartialAbortFacts& facts) {
  std::vector<std::string> listed;
  for (std::int64_t id : facts.failing_merge_checks) listed.push_back(fmt::format("#{}", id));
  std::string list;
  for (std::size_t i = 0; i < listed.size(); ++i) list += (i ? ", " : "") + listed[i];
  system::log_line(kTag, fmt::format("{} partial abort refused: repository merge check failed ({}); sending mission "
                                     "back to agent instead of waiting",
                                     facts.mission_id, list));

  auto read = hub::read_mission_file(hub.hub_folder, facts.mission_id);
  if (!read) return std::unexpected(no_mission(facts.mission_id));
  hub::Mission m = std::move(*read);
  m.criteria = facts.checked.criteria;
  // Failed outcomes are recorded too, unlike in abort_partially, because the refusal text is built
  // from the saved criteria and their output.
  record_check_outcomes(facts.results, m);
  m.status = "running";
  // Not finished and graded false hands the work back to the agent. A missing counter starts from
  // 0, so the first return stores 1 in both.
  m.finished.reset();
  m.graded = false;
  m.sent_back = m.sent_back.value_or(0) + 1;
  m.regrades = m.regrades.value_or(0) + 1;
  m.waiting_on.reset();
  m.status_before_wait.reset();
  m.blocked.reset();
  m.conflict.reset();
  m.stuck.reset();
  m.queued.reset();
  // Traces of an earlier abort are removed, so the running mission does not look aborted or partly
  // finished.
  for (const char* key : {"aborted", "abortKind", "abortReason", "abortedAt", "abortedBy", "abortedBranch",
                          "partialAbort", "partialPassedCount", "partialUnmet", "droppedCriteria"})
    m.extra.remove(key);

  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  // Built before the saved mission is moved into the outcome, as its criteria are still needed
  // here.
  std::string message = merge_check_refusal_text(saved->criteria);
  return AbortOutcome{std::move(*saved), std::nullopt, std::nullopt, std::move(message)};
}

std::string merge_check_refusal_text(const std::vector<hub::Criterion>& criteria) {
  std::string text =
      "Partial abort refused because the repository's required merge check failed. Fix the failing checks below and "
      "call mission_finish:";
  for (const auto& c : criteria) {
    // Only a recorded failure is listed; criteria that passed are skipped.
    if (c.passed != false) continue;
    std::string output = c.output.value_or("");
    // Long output is cut to its last 600 code points, keeping the end rather than the beginning.
    // Blank output gives the short form without a trailing block.
    std::string_view tail = system::tail_code_points(system::trim(output), kTailChars);
    std::string check = c.check.value_or("");
    if (tail.empty())
      text += fmt::format("\n- Criterion {} ({}): `{}` failed.", c.id, c.text, check);
    else
      text += fmt::format("\n- Criterion {} ({}): `{}` failed:\n{}", c.id, c.text, check, tail);
  }
  return text;
}

}  // namespace bm::mission
