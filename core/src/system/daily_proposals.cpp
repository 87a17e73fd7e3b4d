/*
 * Serves a fixed set of feature ideas as proposals stamped with the caller's date key. A call
 * walks one static table in order, prefixes each id, drops the excluded ones and copies the rest
 * into structs that own their strings; to_json turns such a struct into an object with camelCase
 * keys. The date key is copied into the result and has no part in choosing rows.
 */
#include "system/daily_proposals.h"

namespace bm::system {
namespace {

struct Row {
  const char* id;
  const char* title;
  std::vector<std::string> capabilities;
  const char* metric;
  int minutes;
  const char* risk;
  const char* hypothesis;
};

// Built once, on the first call, even when several threads arrive together; later calls return the
// same vector.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"mail-crm-calendar-followup", "Inbound Mail -> CRM Deal Update -> Calendar Follow-Up",
       {"mail", "crm", "calendar"}, "one_shot_completion_rate", 18, "low",
       "Automatically linking inbound buyer emails to CRM deals and proposing a follow-up calendar slot cuts manual "
       "sales handoff time by >=40%."},
      {"issues-stats-workflow-watch", "Recurring Issue -> Stats Spike -> Auto Watch Workflow",
       {"issues", "stats", "workflows"}, "bug_recurrence_rate", 25, "low",
       "When an issue class recurs twice in Stats, scaffolding a lightweight probe workflow catches the next "
       "regression before merge."},
      {"messenger-note-mission-brief", "Messenger Thread -> Structured Note -> One-Click Mission Brief",
       {"messenger", "note", "agents"}, "one_shot_completion_rate", 15, "low",
       "Distilling multi-turn channel threads into a concise Note brief reduces user re-instructions on delegated "
       "missions."},
      {"browser-crm-note-dossier", "Public Web Research -> CRM Account Dossier Note", {"browser_use", "crm", "note"},
       "request_to_merge_secs", 20, "medium",
       "Refreshing CRM prospect notes from public pages via isolated Dezuraz Eve saves founder outreach prep time."},
  };
  return rows;
}

}  // namespace

std::vector<FeatureProposal> daily_proposals(std::string_view date_key, const std::set<std::string>& excluded,
                                             std::size_t limit) {
  std::vector<FeatureProposal> out;
  for (const Row& row : table()) {
    // Tested before each row, so a limit of 0 gives an empty list. Excluded rows do not use up the
    // limit: with limit 2 and the first row excluded, the second and third come back.
    if (out.size() >= limit) break;
    std::string id = std::string("lab-") + row.id;
    // The set is matched against the prefixed id; a bare row id in it excludes nothing.
    if (excluded.contains(id)) continue;
    // Values go to FeatureProposal's fields by position. Several neighbours are strings, so
    // reordering that struct would still compile and mix them up.
    out.push_back({std::move(id), std::string(date_key), row.capabilities, row.title, row.hypothesis, row.metric,
                   row.minutes, row.risk});
  }
  return out;
}

Json to_json(const FeatureProposal& proposal) {
  Json out = Json::object();
  out["id"] = proposal.id;
  out["dateKey"] = proposal.date_key;
  out["capabilities"] = proposal.capabilities;
  out["title"] = proposal.title;
  out["hypothesis"] = proposal.hypothesis;
  out["targetMetric"] = proposal.target_metric;
  out["estimatedTimeSavedMins"] = proposal.estimated_time_saved_mins;
  out["riskLevel"] = proposal.risk_level;
  return out;
}

}  // namespace bm::system
