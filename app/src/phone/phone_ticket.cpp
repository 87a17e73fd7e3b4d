/*
 * Flattens a stored mission into the one JSON object the phone's mission screen reads.
 * mission_ticket_view does the work, taking most fields straight from the record and looking up
 * the ticket, merge stage and wait through helpers that read the hub or the record. Absent texts
 * become empty strings and absent flags false, while null is kept for a missing wait, an unset
 * check result and a duration that is absent or not finite.
 */
#include "phone/phone_ticket.h"

#include <cmath>
#include <optional>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/wait_reason.h"
#include "merge/merge_wait.h"
#include "phone/phone_entries.h"
#include "phone/phone_projects.h"
#include "system/text.h"
#include "system/wait_detail.h"

namespace bm::app::phone_data {

namespace {

// Reads members kept in the record's extra data instead of in fields of their own; one that is not
// text counts as absent.
std::optional<std::string> further_text(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

// Looks for the ticket in three places: the issue linked to this mission, the ticket key of the
// mission as stored in the hub, and the "ticket" text in the record's extra data. issue_id is an
// output and is set only by the first; the other two leave it 0.
std::string ticket_of(const std::filesystem::path& hub, const hub::Mission& mission, std::int64_t& issue_id) {
  for (const auto& issue : hub::read_issues(hub))
    if (issue->mission() == mission.id) {
      issue_id = issue->id;
      return phone::ticket_key_for_number(hub, issue->id);
    }
  issue_id = 0;
  for (const auto& entry : hub::read_missions(hub))
    if (entry->id == mission.id) {
      if (auto key = phone::mission_ticket_key(*entry)) return *key;
      break;
    }
  return further_text(mission, "ticket").value_or("");
}

// One word for several flags, so the order decides: a mission both paused and blocked shows
// "paused". A merged mission is not held, whatever flags are still set on it.
std::string held_of(const hub::Mission& mission) {
  if (mission.status == "merged") return "";
  if (is_true(mission.paused)) return "paused";
  if (mission.blocked) return "blocked";
  if (is_true(mission.stuck)) return "stuck";
  return "";
}

}  // namespace

Json phone_time_or_zero(const std::optional<double>& since_2001) {
  if (!since_2001) return 0;
  return phone_time(*since_2001);
}

Json mission_wait_json(const std::filesystem::path&, const hub::Mission& mission) {
  auto wait = hub::mission_memory_wait(mission);
  if (!wait) return nullptr;
  // A stored detail takes precedence over the code. If it does not convert to an object the answer
  // is null; the code is not tried then.
  if (wait->detail) {
    Json detail = system::wait_detail_to_json(*wait->detail);
    return detail.is_object() ? detail : Json(nullptr);
  }
  if (wait->code) return Json{{"kind", *wait->code}};
  return nullptr;
}

Json mission_ticket_view(const std::filesystem::path& hub, const hub::Mission& mission) {
  Json out = Json::object();
  std::int64_t issue_id = 0;
  // Has to run before "issueId" is written, because it fills issue_id.
  std::string ticket = ticket_of(hub, mission, issue_id);
  out["id"] = mission.id;
  out["ticket"] = ticket;
  out["issueId"] = issue_id;
  // A display title of nothing but spaces is trimmed to empty, and the mission's own title is
  // shown.
  std::string display(system::trim(further_text(mission, "displayTitle").value_or("")));
  out["title"] = display.empty() ? mission.title : display;
  out["goal"] = mission.goal;
  out["status"] = mission.status;
  out["held"] = held_of(mission);
  out["finished"] = is_true(mission.finished);
  out["queued"] = is_true(mission.queued);
  out["conflict"] = is_true(mission.conflict);
  out["agent"] = mission.agent.value_or("");
  out["branch"] = mission.branch.value_or("");
  out["baseBranch"] = mission.base_branch.value_or("");
  out["summary"] = mission.summary.value_or("");
  out["commit"] = mission.commit.value_or("");
  // Progress text left over from the work is hidden once the mission is merged.
  out["progress"] = mission.status == "merged" ? std::string() : further_text(mission, "progress").value_or("");
  auto stage = merge::read_merge_wait(hub, mission);
  out["stage"] = stage ? stage->text : std::string();
  out["waitingOn"] = mission.waiting_on.value_or("");
  out["wait"] = mission_wait_json(hub, mission);
  out["blocked"] = mission.blocked.value_or("");
  out["startError"] = further_text(mission, "startError").value_or("");
  std::int64_t passed = 0;
  Json criteria = Json::array();
  for (const auto& criterion : mission.criteria) {
    // Only a criterion with a stored true counts, so with three criteria stored as true, false and
    // not set, "checks" is 3 and "passed" is 1.
    if (is_true(criterion.passed)) ++passed;
    Json item = Json::object();
    item["id"] = criterion.id;
    item["text"] = criterion.text;
    item["check"] = criterion.check.value_or("");
    // Null tells a criterion without a result apart from one that failed.
    item["passed"] = criterion.passed ? Json(*criterion.passed) : Json(nullptr);
    item["output"] = criterion.output.value_or("");
    // JSON has no notation for infinity or NaN, so such a duration is sent as null.
    item["seconds"] =
        criterion.seconds && std::isfinite(*criterion.seconds) ? Json(*criterion.seconds) : Json(nullptr);
    criteria.push_back(std::move(item));
  }
  out["checks"] = mission.criteria.size();
  out["passed"] = passed;
  out["criteria"] = std::move(criteria);
  out["created"] = phone_time_or_zero(mission.created);
  out["updated"] = phone_time_or_zero(mission.updated);
  return out;
}

}  // namespace bm::app::phone_data
