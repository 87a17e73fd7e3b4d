/*
 * Builds the views of missions that the windows show, from the mission files, the issues, the
 * merge line and the agent sessions. record_view fills what the mission's record alone gives, and
 * build_view adds the parts that need further reads. mission_views reads issues and sessions at
 * most once for the whole list and hands the results down, while build_mission_view serves a
 * single mission and looks up what its caller did not pass.
 */
#include "bodies/mission_list.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_line.h"
#include "hub/wait_reason.h"
#include "merge/merge_wait.h"
#include "mission/checks/check_queries.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "wire/issue_view.h"
#include "wire/sort_orders.h"

namespace bm::app::bodies {

namespace {

namespace fs = std::filesystem;

// Limits merged missions only; the others are all considered. The first 50 in the order of
// read_missions are kept, so that order decides which ones drop out.
constexpr std::size_t kMergedListed = 50;

// Blank texts count as absent.
std::optional<std::string> trimmed_text(std::string_view text) {
  std::string_view kept = system::trim(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  return text ? trimmed_text(*text) : std::nullopt;
}

// A value that is missing or not a string gives none. Blank text is returned as it is, so callers
// that want it absent trim it.
std::optional<std::string> extra_text(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool extra_true(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> millis(std::optional<double> time) {
  if (!time) return std::nullopt;
  return wire::view_millis(*time);
}

// The records of every agent session in the data folder; a list reads them once.
std::vector<Json> session_records(const fs::path& data) {
  std::vector<Json> records;
  std::error_code ec;
  // A missing sessions folder gives an empty list, not an error.
  fs::directory_iterator sessions(data / "sessions", ec);
  if (ec) return records;
  for (fs::directory_iterator end; sessions != end; sessions.increment(ec)) {
    if (ec) break;
    // Entries without a readable record are passed over, so one bad session does not cost the
    // rest.
    if (auto record = agent::read_session_meta(sessions->path())) records.push_back(std::move(*record));
  }
  return records;
}

// The latest `lastActive` among the mission's own agent sessions, in hub seconds.
std::optional<double> last_agent_activity(const std::vector<Json>& sessions, const fs::path& hub,
                                          std::int64_t mission) {
  std::optional<double> latest;
  for (const auto& record : sessions) {
    // The data folder is shared between hubs, so the mission's number alone would not be enough to
    // match a session.
    if (!agent::session_for_mission(record, hub, mission)) continue;
    auto at = record.find("lastActive");
    // Records without a numeric time are ignored; if no record has one, the result is none.
    if (at == record.end() || !at->is_number()) continue;
    double seconds = at->get<double>();
    if (!latest || seconds > *latest) latest = seconds;
  }
  return latest;
}

// Appends the trimmed path unless it is blank or its key was met before.
void add_attachment(std::string_view text, std::set<std::string>& keys, std::vector<std::string>& out) {
  auto path = trimmed_text(text);
  if (!path) return;
  // The key serves only for comparing; the list gets the path as first written. A path of nothing
  // but slashes has an empty key and is dropped.
  std::string key = attachment_path_key(*path);
  if (key.empty() || !keys.insert(key).second) return;
  out.push_back(std::move(*path));
}

std::vector<std::string> trimmed_docs(const hub::Mission& m) {
  std::vector<std::string> docs;
  for (const auto& name : mission::mission_prd_docs(m))
    if (auto doc = trimmed_text(name)) docs.push_back(std::move(*doc));
  return docs;
}

// What a mission shows from its record alone: all a merged one sends.
wire::MissionView record_view(const hub::Mission& m, std::optional<std::string> ticket,
                              std::optional<std::int64_t> issue) {
  wire::MissionView v;
  v.id = m.id;
  // A display title that is not blank wins over the mission's own title.
  v.title = trimmed(extra_text(m, "displayTitle")).value_or(m.title);
  v.goal = trimmed_text(m.goal);
  v.status = m.status;
  v.phase = wire::mission_phase(m);
  v.waiting_on = m.waiting_on;
  v.ticket = std::move(ticket);
  v.issue_id = issue;
  v.base_branch = m.base_branch;
  v.branch = m.branch;
  v.agent = m.agent;
  v.summary = m.summary;
  v.stuck = m.stuck.value_or(false);
  v.finished = m.finished.value_or(false);
  v.blocked = m.blocked;
  v.criteria = m.criteria.size();
  // An unset result counts as not passed: results of true, false and unset give 1 of 3.
  v.passed = std::ranges::count_if(m.criteria, [](const auto& c) { return c.passed.value_or(false); });
  v.docs = trimmed_docs(m);
  v.commit = trimmed(m.commit);
  // The extra value is a fallback, used only when the commit field is absent or blank.
  if (!v.commit) v.commit = trimmed(extra_text(m, "mergedCommit"));
  v.pr_url = trimmed(extra_text(m, "prUrl"));
  v.created = millis(m.created);
  v.updated = millis(m.updated);
  return v;
}

}  // namespace

// Brings different spellings of one path to the same text: "\\?\C:\a\b\" gives "C:/a/b", and
// "\\?\UNC\srv\docs" gives "//srv/docs". Letter case is kept and the disk is not touched, so links
// are not resolved here.
std::string attachment_path_key(std::string_view path) {
  std::string_view text = system::trim(path);
  std::string key;
  if (text.starts_with("\\\\?\\") || text.starts_with("//?/")) {
    text.remove_prefix(4);
    // The length is tested first because text[3] is read. The separator must follow, so that a
    // folder such as "uncle" is not taken for a network path.
    if (text.size() >= 4 && system::to_lower_ascii(text.substr(0, 3)) == "unc" && (text[3] == '\\' || text[3] == '/')) {
      text.remove_prefix(4);
      key = "//";
    }
  }
  key += text;
  // Done before the trailing slashes are cut, so that one loop removes trailing backslashes too.
  std::ranges::replace(key, '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

// The mission's own files come first, then those of its issue. A file in both is listed once, in
// the mission's spelling, because both passes share the same keys.
std::vector<std::string> mission_attachments(const fs::path& hub_folder, const hub::Mission& m,
                                             std::optional<std::int64_t> issue) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  if (const Json* own = m.extra.find("attachments"); own && own->is_array())
    for (const auto& item : *own)
      if (item.is_string()) add_attachment(item.get_ref<const std::string&>(), keys, out);
  if (issue)
    if (auto record = hub::read_hub_issue(hub_folder, *issue))
      for (const auto& listed : hub::issue_attachments(hub_folder, *record)) {
        std::error_code ec;
        // Resolving links and dot segments lets the issue's spelling match the mission's key. When
        // that fails, for instance because the file is gone, the listed text is used so the entry
        // still shows.
        fs::path resolved = fs::canonical(fs::path(listed), ec);
        add_attachment(ec ? listed : system::utf8_lossy(resolved.native()), keys, out);
      }
  return out;
}

namespace {

// `sessions` holds the session records when the caller read them already; `ticket` is
// final (the list worked it out from its one read of the issues).
wire::MissionView build_view(const fs::path& hub_folder, const hub::Mission& m, std::optional<std::string> ticket,
                             std::optional<std::int64_t> issue, std::optional<std::uint64_t> place,
                             const std::vector<Json>* sessions) {
  wire::MissionView v = record_view(m, std::move(ticket), issue);
  v.place = place;
  v.directory = m.directory;
  // An effort of "default" is shown like an absent one.
  if (auto effort = trimmed(extra_text(m, "effort")); effort && *effort != "default") v.effort = effort;
  for (const auto& c : m.criteria) {
    wire::MissionCheck check{c.text, c.check, c.passed, c.output, std::nullopt};
    if (const Json* trust = c.extra.find("trust")) check.trust = *trust;
    v.checks.push_back(std::move(check));
  }
  v.start_error = extra_text(m, "startError");
  if (auto wait = hub::mission_memory_wait(m)) {
    v.wait = wait->code;
    if (!wait->text.empty()) v.wait_reason = wait->text;
    v.wait_detail = wait->detail;
  }
  // Only a mission being graded or waiting in its merge line has a merge stage; the
  // reader would give any running mission one.
  if (hub::mission_in_merge_line(m) || m.extra.contains("grading"))
    if (auto stage = merge::read_merge_wait(hub_folder, m)) v.stage = trimmed_text(stage->text);
  v.goal_loop = extra_true(m, "goalLoop");
  // A planning mission is drafting even when it has criteria. Any other unmerged one is drafting
  // until its first criterion exists; for a merged one the field is left alone.
  if (m.status == "planning")
    v.drafting = true;
  else if (m.status != "merged")
    v.drafting = m.criteria.empty();
  v.queued = m.queued.value_or(false);
  v.progress = trimmed(extra_text(m, "progress"));
  // The time is sent only together with a progress text, since alone it would date nothing.
  if (v.progress)
    if (const Json* at = m.extra.find("progressAt"); at && at->is_number())
      v.progress_at = wire::view_millis(at->get<double>());
  v.attachments = mission_attachments(hub_folder, m, issue);
  v.hook_problem = trimmed(m.hook_problem);
  if (!v.hook_problem) v.hook_problem = trimmed(extra_text(m, "hookProblem"));
  // Only unfinished running or planning missions need the sessions. With a null pointer they are
  // read from disk here, which is why the list passes its own copy.
  if ((m.status == "running" || m.status == "planning") && !m.finished.value_or(false))
    v.last_activity =
        millis(last_agent_activity(sessions ? *sessions : session_records(system::data_dir()), hub_folder, m.id));
  return v;
}

}  // namespace

wire::MissionView build_mission_view(const fs::path& hub_folder, const hub::Mission& m,
                                     std::optional<std::string> ticket, std::optional<std::int64_t> issue,
                                     std::optional<std::uint64_t> place) {
  // Looked up only when the caller has no ticket, as for a mission just queued.
  if (!ticket) ticket = hub::issue_ticket_key(hub_folder, m.id);
  return build_view(hub_folder, m, std::move(ticket), issue, place, nullptr);
}

std::vector<wire::MissionView> mission_views(const fs::path& hub_folder) {
  auto summaries = hub::read_missions(hub_folder);
  // Worked out from all summaries, before the loop skips any of them.
  auto places = wire::merge_line_places(summaries);

  // One pass over the issues replaces a search for each mission.
  std::map<std::int64_t, std::int64_t> issue_of;
  for (const auto& issue : hub::read_issues(hub_folder))
    if (issue->mission()) issue_of[*issue->mission()] = issue->id;  // a later issue wins
  std::string prefix = hub::ticket_prefix(hub_folder);

  std::vector<wire::MissionView> views;
  views.reserve(summaries.size());
  std::optional<std::vector<Json>> sessions;  // read at the first mission that is not merged
  std::size_t merged = 0;
  for (const auto& summary : summaries) {
    bool is_merged = summary->status() == "merged";
    // Counting goes on past the limit for the log line below: with 53 merged missions, 3 are
    // skipped. The test stands before the file is read, so skipped missions cost no read.
    if (is_merged && ++merged > kMergedListed) continue;
    auto m = hub::read_mission_file(hub_folder, summary->id);
    // A mission whose file cannot be read is left out, and the rest of the list still goes
    // through.
    if (!m) continue;
    std::optional<std::int64_t> issue;
    std::optional<std::string> ticket;
    if (auto it = issue_of.find(m->id); it != issue_of.end()) {
      issue = it->second;
      ticket = fmt::format("{}-{}", prefix, it->second);
    }
    if (is_merged) {
      views.push_back(record_view(*m, std::move(ticket), issue));
      continue;
    }
    std::optional<std::uint64_t> place;
    if (auto it = places.find(m->id); it != places.end()) place = it->second;
    if (!sessions) sessions = session_records(system::data_dir());
    views.push_back(build_view(hub_folder, *m, std::move(ticket), issue, place, &*sessions));
  }
  if (merged > kMergedListed)
    system::log_line("mission", fmt::format("list: {} of {} missions sent, {} older merged ones left out", views.size(),
                                            summaries.size(), merged - kMergedListed));
  return views;
}

Json mission_list(const fs::path& hub_folder) { return wire::mission_list_json(mission_views(hub_folder)); }

}  // namespace bm::app::bodies
