/*
 * Collects everything shown for one open issue and turns it into JSON. The issue itself is handed
 * in; its mission file supplies the agent, the wait and part of the work times, while attachments
 * and live sessions come through functions the caller provides. Whatever is missing stays empty or
 * unset, and most unset values are then left out of the JSON.
 */
#include "issues/issue_page.h"

#include <optional>
#include <system_error>

#include "hub/issue_status.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_work.h"
#include "hub/wait_reason.h"
#include "system/text.h"
#include "wire/mission_view.h"

namespace bm::app::issues {
namespace {

namespace fs = std::filesystem;

IssuePageAttachment attachment_entry(const std::string& text) {
  fs::path path{text};
  IssuePageAttachment entry;
  // Only the shown name depends on this part. For "notes/.." the name stays empty, while the path
  // is still given in full.
  fs::path last = path.filename();
  // A path ending in ".." or a root has no ordinary final name.
  if (!last.empty() && last != "." && last != "..") entry.name = system::utf8_lossy(last.native());
  entry.path = system::utf8_lossy(path.native());
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // A size that cannot be read becomes 0, the same as for an empty file.
  entry.bytes = ec ? 0 : size;
  return entry;
}

IssuePageComment comment_entry(const hub::Comment& comment) {
  IssuePageComment entry;
  entry.author = comment.author;
  entry.text = comment.text;
  entry.time = wire::view_millis(comment.time);
  entry.app = comment.app.value_or(false);
  const Json* kind = comment.extra.find("kind");
  // The type is tested first because get_ref throws on a value that is not a string.
  entry.wait_ended = kind && kind->is_string() && kind->get_ref<const std::string&>() == "waitEnded";
  return entry;
}

}  // namespace

std::pair<std::optional<double>, std::optional<double>> issue_work_period(const fs::path& hub,
                                                                          const hub::Issue& issue) {
  std::optional<hub::MissionWorkSummary> summary;
  if (issue.mission && issue.status != "todo")
    if (auto mission = hub::read_mission_file(hub, *issue.mission)) summary = hub::mission_work_summary(*mission);
  hub::WorkTimes times = hub::derived_issue_work_times(issue.extra, issue.status, !issue.assignee.empty(),
                                                       issue.created, issue.updated, summary);
  std::pair<std::optional<double>, std::optional<double>> period;
  // A time not known is returned as absent, so the number in the unknown field is never taken for
  // a real time.
  if (times.started_known) period.first = times.started;
  if (times.ended_known) period.second = times.ended;
  return period;
}

IssuePage build_issue_page(const fs::path& hub, hub::Issue issue, const IssuePageSources& sources) {
  IssuePage page;
  if (sources.attachments)
    for (const auto& path : sources.attachments(hub, issue)) page.attachments.push_back(attachment_entry(path));
  for (const auto& comment : issue.comments) page.comment_list.push_back(comment_entry(comment));

  std::optional<hub::Mission> mission;
  if (issue.mission) mission = hub::read_mission_file(hub, *issue.mission);
  if (sources.live_session) {
    // The mission's agent speaks for the work first; the assignee only when it has none.
    if (mission && mission->agent && !mission->agent->empty())
      page.session = sources.live_session(*mission->agent, hub);
    // Also reached when the mission names an agent that has no live session.
    if (!page.session && !issue.assignee.empty()) page.session = sources.live_session(issue.assignee, hub);
  }

  auto [started, ended] = issue_work_period(hub, issue);
  if (started) page.work_started = wire::view_millis(*started);
  if (ended) page.work_ended = wire::view_millis(*ended);

  if (mission) {
    // Code, text and detail come from the same wait, so they belong together. An empty text leaves
    // the reason unset, and its key is then missing from the JSON.
    if (auto wait = hub::mission_memory_wait(*mission)) {
      page.wait = wait->code;
      if (!wait->text.empty()) page.wait_reason = wait->text;
      page.wait_detail = wait->detail;
    }
  }

  page.issue = wire::issue_view(issue, sources.bot_names);
  page.key_prefix = hub::ticket_prefix(hub);
  return page;
}

// The session key is always written, as null when there is none, whereas the work times and the
// wait are left out when unset.
Json issue_page_json(const IssuePage& page) {
  Json out = Json::object();
  out["issue"] = wire::issue_view_json(page.issue);
  Json comments = Json::array();
  for (const auto& c : page.comment_list) {
    Json entry = {{"author", c.author}, {"text", c.text}, {"time", c.time}, {"app", c.app}};
    // Written only when true, so a reader must take a missing key as false.
    if (c.wait_ended) entry["waitEnded"] = true;
    comments.push_back(std::move(entry));
  }
  out["commentList"] = std::move(comments);
  Json files = Json::array();
  for (const auto& a : page.attachments) files.push_back({{"name", a.name}, {"path", a.path}, {"bytes", a.bytes}});
  out["attachments"] = std::move(files);
  out["session"] = page.session ? Json(*page.session) : Json(nullptr);
  out["keyPrefix"] = page.key_prefix;
  if (page.work_started) out["workStarted"] = *page.work_started;
  if (page.work_ended) out["workEnded"] = *page.work_ended;
  if (page.wait) out["wait"] = *page.wait;
  if (page.wait_reason) out["waitReason"] = *page.wait_reason;
  // The detail adds its keys straight to the page object, not to an object of its own.
  if (page.wait_detail) wire::serialize_wait_detail(out, *page.wait_detail);
  return out;
}

}  // namespace bm::app::issues
