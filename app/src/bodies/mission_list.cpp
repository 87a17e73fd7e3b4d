#include "bodies/mission_list.h"

#include <algorithm>
#include <map>
#include <vector>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/wait_reason.h"
#include "system/log.h"
#include "system/text.h"
#include "wire/issue_view.h"
#include "wire/sort_orders.h"

namespace bm::app::bodies {

namespace {

constexpr std::size_t kMergedListed = 50;

std::optional<std::string> extra_text(const mission::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> trimmed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string kept(system::trim(*text));
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool extra_true(const mission::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> extra_millis(const mission::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return wire::view_millis(value->get<double>());
}

std::vector<std::string> extra_texts(const mission::Mission& m, std::string_view key) {
  std::vector<std::string> out;
  const Json* value = m.extra.find(key);
  if (value && value->is_array())
    for (const auto& item : *value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::optional<std::int64_t> millis(std::optional<double> time) {
  if (!time) return std::nullopt;
  return wire::view_millis(*time);
}

}  // namespace

wire::MissionView build_mission_view(const mission::Mission& m, std::optional<std::string> ticket,
                                     std::optional<std::int64_t> issue, std::optional<std::uint64_t> place) {
  wire::MissionView v;
  v.id = m.id;
  auto display = extra_text(m, "displayTitle");
  v.title = display && !display->empty() ? *display : m.title;
  v.goal = trimmed(m.goal);
  v.status = m.status;
  v.phase = wire::mission_phase(m);
  v.waiting_on = m.waiting_on;
  v.place = place;
  v.ticket = std::move(ticket);
  v.issue_id = issue;
  v.base_branch = m.base_branch;
  v.branch = m.branch;
  v.directory = m.directory;
  v.agent = m.agent;
  if (auto effort = trimmed(extra_text(m, "effort")); effort && *effort != "default") v.effort = effort;
  v.summary = m.summary;
  for (const auto& c : m.criteria) {
    wire::MissionCheck check{c.text, c.check, c.passed, c.output, std::nullopt};
    if (const Json* trust = c.extra.find("trust")) check.trust = *trust;
    v.checks.push_back(std::move(check));
    if (c.passed.value_or(false)) ++v.passed;
  }
  v.criteria = m.criteria.size();
  v.stuck = m.stuck.value_or(false);
  v.start_error = extra_text(m, "startError");
  v.finished = m.finished.value_or(false);
  v.blocked = m.blocked;
  if (auto wait = mission::mission_memory_wait(m)) {
    v.wait = wait->code;
    if (!wait->text.empty()) v.wait_reason = wait->text;
    if (wait->detail) v.wait_detail = mission::wait_detail_to_json(*wait->detail);
  }
  v.stage = trimmed(extra_text(m, "stage"));
  v.goal_loop = extra_true(m, "goalLoop");
  v.drafting = m.status == "planning";
  v.queued = m.queued.value_or(false);
  v.progress = trimmed(extra_text(m, "progress"));
  v.progress_at = extra_millis(m, "progressAt");
  v.attachments = extra_texts(m, "attachments");
  v.docs = extra_texts(m, "docs");
  v.commit = m.commit;
  v.pr_url = extra_text(m, "prUrl");
  if (!v.pr_url) v.pr_url = extra_text(m, "pullRequest");
  v.hook_problem = m.hook_problem;
  v.created = millis(m.created);
  v.updated = millis(m.updated);
  v.last_activity = extra_millis(m, "lastActivity");
  return v;
}

Json mission_list(const std::filesystem::path& hub_folder) {
  std::vector<mission::Mission> missions;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (auto m = hub::read_mission_file(hub_folder, summary->id)) missions.push_back(std::move(*m));

  std::map<std::int64_t, std::int64_t> issue_of;
  for (const auto& issue : hub::read_issues(hub_folder))
    if (issue->mission()) issue_of.emplace(*issue->mission(), issue->id);
  std::string prefix = hub::ticket_prefix(hub_folder);
  auto places = wire::merge_line_places(missions);

  std::vector<wire::MissionView> views;
  views.reserve(missions.size());
  std::size_t merged = 0;
  for (const auto& m : missions) {
    std::optional<std::int64_t> issue;
    std::optional<std::string> ticket;
    if (auto it = issue_of.find(m.id); it != issue_of.end()) {
      issue = it->second;
      ticket = fmt::format("{}-{}", prefix, it->second);
    }
    std::optional<std::uint64_t> place;
    if (auto it = places.find(m.id); it != places.end()) place = it->second;
    views.push_back(build_mission_view(m, std::move(ticket), issue, place));
    if (m.status == "merged") ++merged;
  }
  if (merged > kMergedListed) {
    std::size_t left_out = merged - kMergedListed;
    system::log_line("mission", fmt::format("list: {} of {} missions sent, {} older merged ones left out",
                                            views.size() - left_out, views.size(), left_out));
  }
  return wire::mission_list_json(views);
}

}  // namespace bm::app::bodies
