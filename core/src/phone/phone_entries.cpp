/*
 * Works out ticket keys and work times from hub records. A mission's key comes from its compact
 * branch number when there is one, otherwise from the branch name as text. Work times come from
 * the issue's own record when it is complete for the status, and are otherwise derived with help
 * from the mission file.
 */
#include "phone/phone_entries.h"

#include <optional>

#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_work.h"

namespace bm::phone {

namespace {

// Empty text is refused, so a branch such as "ABC-" has no number and gives no key.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<double> recorded_time(const hub::Issue& issue, std::string_view key) {
  const Json* value = issue.extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::optional<std::string> ticket_key_of_branch(std::string_view branch) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dash = branch.find('-', start);
    parts.push_back(branch.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // "ABC-12-3" splits into three parts and gives "ABC-12"; "ABC" has too few parts, and "abc-12"
  // fails on its lower-case prefix.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  std::string_view prefix = parts[0];
  if (prefix.empty() || prefix[0] < 'A' || prefix[0] > 'Z') return std::nullopt;
  for (char c : prefix)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (!all_digits(parts[i])) return std::nullopt;
  return std::string(prefix) + "-" + std::string(parts[1]);
}

std::optional<std::string> mission_ticket_key(const hub::MissionSummary& entry) {
  if (entry.branch_number) {
    std::string out;
    // Zero characters in the prefix are skipped so that none ends up inside the key.
    for (char c : entry.branch_prefix)
      if (c) out += c;
    return out + "-" + std::to_string(entry.branch_number);
  }
  auto branch = entry.branch();
  if (!branch) return std::nullopt;
  return ticket_key_of_branch(*branch);
}

std::string ticket_key_for_number(const std::filesystem::path& hub, std::int64_t number) {
  return hub::ticket_prefix(hub) + "-" + std::to_string(number);
}

IssueWorkTimes issue_work_times(const std::filesystem::path& hub, const hub::Issue& issue) {
  if (issue.status == "todo") return {};
  auto started = recorded_time(issue, "workStarted");
  auto ended = recorded_time(issue, "workEnded");
  bool closing = issue.status == "done" || issue.status == "review";
  // A done or review issue needs both recorded times. Other statuses need just the start, and a
  // recorded end is passed along if present.
  if (closing ? (started && ended) : started.has_value()) return {started, ended};
  // Stays empty when the issue names no mission or its file can't be read; the times are then
  // derived from the issue alone.
  std::optional<hub::MissionWorkSummary> summary;
  if (issue.mission)
    if (auto mission = hub::read_mission_file(hub, *issue.mission)) summary = hub::mission_work_summary(*mission);
  auto derived = hub::derived_issue_work_times(issue.extra, issue.status, !issue.assignee.empty(), issue.created,
                                               issue.updated, summary);
  IssueWorkTimes out;
  if (derived.started_known) out.started = derived.started;
  if (derived.ended_known) out.ended = derived.ended;
  return out;
}

}  // namespace bm::phone
