/*
 * Writes missions as JSON for the window's mission list. Each record is built key by key: some
 * absent values are written as null so the key stays, others leave the key out. The list keeps its
 * input order and sends unmerged missions whole, while merged ones are first stripped to a short
 * form and limited in number. The input views are not changed.
 */
#include "wire/mission_view.h"

#include <optional>

namespace bm::app::wire {
namespace {

constexpr std::size_t kMergedListed = 50;

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json check_json(const MissionCheck& check) {
  Json out = Json::object();
  out["text"] = check.text;
  out["check"] = or_null(check.check);
  // Three states reach the window: true, false, and null when no result is stored. Testing the
  // optional itself would turn a stored false into null only if it were dereferenced here, so the
  // presence test comes first.
  out["passed"] = check.passed ? Json(*check.passed) : Json(nullptr);
  out["output"] = or_null(check.output);
  if (check.trust) out["trust"] = *check.trust;
  return out;
}

// A merged mission is history: what it waited on, where it worked and how it ran
// no longer matter to the list.
MissionView short_form(MissionView view) {
  // Works on its own copy, so the caller's view keeps these fields. In the JSON, place and
  // directory become null and checks an empty array, while the other cleared keys vanish. The
  // criteria and passed counts stay, so they can be nonzero beside an empty checks array.
  view.place.reset();
  view.directory.reset();
  view.checks.clear();
  view.goal_loop = view.drafting = view.queued = false;
  view.effort.reset();
  view.start_error.reset();
  view.wait.reset();
  view.wait_reason.reset();
  view.wait_detail.reset();
  view.stage.reset();
  view.progress.reset();
  view.progress_at.reset();
  view.attachments.clear();
  view.hook_problem.reset();
  view.last_activity.reset();
  return view;
}

}  // namespace

void serialize_wait_detail(Json& object, const system::WaitDetail& detail) {
  object["waitDetail"] = system::wait_detail_to_json(detail);
}

Json mission_view_json(const MissionView& v) {
  Json out = Json::object();
  out["id"] = v.id;
  out["title"] = v.title;
  if (v.goal) out["goal"] = *v.goal;
  out["status"] = v.status;
  out["phase"] = mission_phase_text(v.phase);
  out["waitingOn"] = or_null(v.waiting_on);
  // A number, so or_null, which takes optional text, does not fit.
  out["place"] = v.place ? Json(*v.place) : Json(nullptr);
  out["ticket"] = or_null(v.ticket);
  if (v.issue_id) out["issueId"] = *v.issue_id;
  out["baseBranch"] = or_null(v.base_branch);
  out["branch"] = or_null(v.branch);
  out["directory"] = or_null(v.directory);
  out["agent"] = or_null(v.agent);
  if (v.effort) out["effort"] = *v.effort;
  out["summary"] = or_null(v.summary);
  Json checks = Json::array();
  for (const auto& check : v.checks) checks.push_back(check_json(check));
  out["checks"] = std::move(checks);
  out["stuck"] = v.stuck;
  if (v.start_error) out["startError"] = *v.start_error;
  out["finished"] = v.finished;
  out["blocked"] = or_null(v.blocked);
  out["criteria"] = v.criteria;
  out["passed"] = v.passed;
  if (v.wait) out["wait"] = *v.wait;
  if (v.wait_reason) out["waitReason"] = *v.wait_reason;
  if (v.wait_detail) serialize_wait_detail(out, *v.wait_detail);
  if (v.stage) out["stage"] = *v.stage;
  if (v.goal_loop) out["goalLoop"] = true;
  if (v.drafting) out["drafting"] = true;
  if (v.queued) out["queued"] = true;
  if (v.progress) out["progress"] = *v.progress;
  if (v.progress_at) out["progressAt"] = *v.progress_at;
  if (!v.attachments.empty()) out["attachments"] = v.attachments;
  if (!v.docs.empty()) out["docs"] = v.docs;
  if (v.commit) out["commit"] = *v.commit;
  if (v.pr_url) out["prUrl"] = *v.pr_url;
  if (v.hook_problem) out["hookProblem"] = *v.hook_problem;
  if (v.created) out["created"] = *v.created;
  if (v.updated) out["updated"] = *v.updated;
  if (v.last_activity) out["lastActivity"] = *v.last_activity;
  return out;
}

Json mission_list_json(std::span<const MissionView> views) {
  Json out = Json::array();
  std::size_t merged = 0;
  for (const auto& view : views) {
    // Either the phase or the stored status is enough to count as merged.
    if (view.phase != MissionPhase::merged && view.status != "merged") {
      out.push_back(mission_view_json(view));
      continue;
    }
    // The count is compared before it grows, so merged missions 1 to 50 pass and the 51st is
    // skipped. The loop goes on, because unmerged missions further down must still be listed.
    if (merged++ >= kMergedListed) continue;
    out.push_back(mission_view_json(short_form(view)));
  }
  return out;
}

}  // namespace bm::app::wire
