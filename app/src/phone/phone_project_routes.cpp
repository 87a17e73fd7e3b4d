/*
 * Answers one phone request about a single project by matching method and path segments to a
 * handler that reads or changes the project's hub folder and builds a JSON object.
 * serve_project_route is the only entry, and the handlers rely on its segment counts before they
 * index into the path. A failure leaves in one of two forms: an object with "error", or the
 * unexpected side of the result holding a plain sentence. Reads cap their lists, and fetching a
 * channel also marks it as seen. The handlers that create or start something run their checks
 * first, so an early refusal leaves the hub as it was.
 */
#include "phone/phone_project_routes.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/channel_bots.h"
#include "hub/channel_messages.h"
#include "hub/channel_post.h"
#include "hub/doc_store.h"
#include "hub/docs_folder.h"
#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "phone/phone_data.h"
#include "phone/phone_entries.h"
#include "phone/phone_files.h"
#include "phone/phone_projects.h"
#include "phone/phone_start_work.h"
#include "phone/phone_ticket.h"
#include "phone/phone_tools.h"
#include "phone/phone_uploads.h"
#include "project/channel_rows.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app::phone_data {

namespace fs = std::filesystem;

namespace {

// Bounds on what one request may carry. The first five shorten what is read or sent, while
// kUploadLimit makes create_issue refuse the request instead of dropping the surplus files.
constexpr std::size_t kMissionBudget = 40;
constexpr std::size_t kIssueLimit = 80;
constexpr std::size_t kDocLimit = 100;
constexpr std::size_t kMessageLimit = 60;
constexpr std::size_t kCommentLimit = 80;
constexpr std::size_t kUploadLimit = 16;

// The status travels inside the object because serve_project_route returns only JSON or error text
// and has no separate place for a reply code.
Json refusal(std::string_view error, int status) {
  Json out = Json::object();
  out["error"] = error;
  out["status"] = status;
  return out;
}
Json not_found() { return Json{{"error", "Not found."}}; }


// Steps over whole UTF-8 sequences so the cut does not split a character: for "é!" and a count of
// 1, the first step moves two bytes and "é" is returned. The step is clamped to the bytes left, so
// a sequence broken off at the end of the text cannot push the position past it.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars)
    at += std::min(system::utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
  return std::string(text.substr(0, at));
}

bool is_board_status(std::string_view status, int& group) {
  static constexpr std::string_view kOrder[] = {"todo", "waiting", "doing", "review", "done"};
  for (int i = 0; i < 5; ++i)
    if (status == kOrder[i]) {
      group = i + 1;
      return true;
    }
  group = 0;
  return false;
}

// A stored time towards the phone; one that is no number is sent as 0.
Json route_time(double since_2001) { return std::isnan(since_2001) ? Json(0) : phone_time(since_2001); }

// The number in a path segment: an optional sign and decimal digits.
std::optional<std::int64_t> number_segment(std::string_view text) { return phone_tools::parse_signed_decimal(text); }

// The order of the tests decides which single reason is shown: a mission both paused and stuck
// reports "paused". A merged mission reports none, even if one of the flags is still set on it.
std::string held_of(const hub::Mission& mission) {
  if (mission.status == "merged") return "";
  if (mission.paused.value_or(false)) return "paused";
  if (mission.blocked) return "blocked";
  if (mission.stuck.value_or(false)) return "stuck";
  return "";
}

// Expects the summaries already sorted, since only the leading ones are used. Each is read again
// from its mission file, which supplies the fields the phone gets.
Json mission_summaries(const std::vector<std::shared_ptr<const hub::MissionSummary>>& ordered, const fs::path& hub,
                       const std::map<std::int64_t, std::string>& tickets) {
  Json out = Json::array();
  // The budget limits files tried, not items sent: a mission whose file cannot be read still uses
  // up its place, so with 3 unreadable files among the first 40 the phone gets 37 items.
  for (std::size_t i = 0; i < ordered.size() && i < kMissionBudget; ++i) {
    auto mission = hub::read_mission_file(hub, ordered[i]->id);
    if (!mission) continue;
    Json item = Json::object();
    item["id"] = mission->id;
    auto ticket = tickets.find(mission->id);
    // The key of an issue linked to the mission wins. Without one, the key comes from the summary,
    // and it is empty if that has none either.
    item["ticket"] = ticket != tickets.end() ? ticket->second : phone::mission_ticket_key(*ordered[i]).value_or("");
    // An optional member outside the typed fields, so it may be absent or not a string. Both
    // cases, and a text of spaces alone, fall back to the mission's own title.
    const Json* display = mission->extra.find("displayTitle");
    std::string shown = display && display->is_string() ? std::string(system::trim(display->get<std::string>())) : "";
    item["title"] = shown.empty() ? mission->title : shown;
    item["status"] = mission->status;
    item["held"] = held_of(*mission);
    item["agent"] = mission->agent.value_or("");
    const Json* progress = mission->extra.find("progress");
    item["progress"] = mission->status != "merged" && progress && progress->is_string() ? progress->get<std::string>()
                                                                                          : std::string();
    item["checks"] = mission->criteria.size();
    // A criterion whose result is not yet set counts as not passed: with 3 passed, 1 failed and 1
    // unset, "checks" is 5 and "passed" is 3.
    item["passed"] = std::ranges::count_if(mission->criteria, [](const auto& c) { return c.passed.value_or(false); });
    item["updated"] = phone_time_or_zero(mission->updated);
    out.push_back(std::move(item));
  }
  return out;
}

Json overview(const ProjectRequest& request) {
  const fs::path& hub = request.hub;
  std::string prefix = hub::ticket_prefix(hub);
  auto missions = hub::read_missions(hub);
  // Unmerged missions come first, and within each half the latest change leads. Missing or
  // non-finite times are sorted behind real ones before any values are compared, because a NaN in
  // the last comparison would break the consistent ordering that the sort requires. Two missions
  // without a time keep the order they were read in.
  std::stable_sort(missions.begin(), missions.end(), [](const auto& a, const auto& b) {
    bool merged_a = a->status() == "merged", merged_b = b->status() == "merged";
    if (merged_a != merged_b) return !merged_a;
    auto ua = a->updated(), ub = b->updated();
    bool has_a = ua && std::isfinite(*ua), has_b = ub && std::isfinite(*ub);
    if (has_a != has_b) return has_a;
    return has_a && *ua > *ub;
  });
  auto issues = hub::read_issues(hub);
  // Filled from all issues before the list is cut to kIssueLimit, so a mission keeps its ticket
  // even when its issue is not sent. A mission number of 0 means no mission, and if two issues
  // name the same mission, the one read later wins.
  std::map<std::int64_t, std::string> tickets;
  for (const auto& issue : issues)
    if (auto mission = issue->mission(); mission && *mission != 0)
      tickets[*mission] = prefix + "-" + std::to_string(issue->id);
  std::stable_sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) {
    int ga = 0, gb = 0;
    is_board_status(a->status(), ga);
    is_board_status(b->status(), gb);
    if (ga != gb) return ga < gb;
    return std::isfinite(a->updated) && std::isfinite(b->updated) && a->updated > b->updated;
  });
  Json issue_items = Json::array();
  for (std::size_t i = 0; i < issues.size() && i < kIssueLimit; ++i) {
    const auto& issue = *issues[i];
    bool suggested = false;
    if (const auto& labels = issue.labels())
      suggested = std::ranges::find(*labels, std::string("suggested")) != labels->end();
    Json item = Json::object();
    item["id"] = issue.id;
    item["ticket"] = prefix + "-" + std::to_string(issue.id);
    item["title"] = issue.title.str();
    item["status"] = issue.status();
    item["updated"] = route_time(issue.updated);
    item["mission"] = issue.mission().value_or(0);
    item["suggested"] = suggested;
    item["waitingOn"] = issue.waiting_on().value_or("");
    item["assignee"] = issue.assignee();
    issue_items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["id"] = phone_project_id(request.project.folder);
  out["name"] = request.project.name;
  out["keyPrefix"] = prefix;
  out["missions"] = mission_summaries(missions, hub, tickets);
  out["issues"] = std::move(issue_items);
  out["channels"] = phone_channel_items(hub);
  return out;
}

// Shared by the request that asks for the options and the one that changes them, so both answer in
// the same shape. A missing agent or effort is logged as null.
Json start_options_logged(const ProjectRequest& request) {
  Json options = start_options(request.data, request.hub);
  system::log_line("mobile", fmt::format("device {} asked what starts work: {} at {}", request.device.id,
                                         options.value("agent", Json(nullptr)).dump(),
                                         options.value("effort", Json(nullptr)).dump()));
  return options;
}

// The first line of a document with words in it, at most 120 characters.
std::string doc_preview(const fs::path& hub, const std::string& name) {
  auto text = hub::read_doc(hub, name);
  if (!text) return {};
  std::string_view rest = *text;
  // Blank lines are skipped one by one: for "\n  \nPlan" the third pass returns "Plan". Without a
  // line feed, end is npos, which makes substr take the whole rest and then ends the loop.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = system::trim(rest.substr(0, end));
    if (!line.empty()) return first_characters(line, 120);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// "total" counts all documents in the folder, while "docs" stops at kDocLimit, so the phone can
// tell that some were left out. Each listed document is also read for its preview.
Json docs_list(const ProjectRequest& request) {
  auto docs = hub::read_docs_folder(request.hub);
  Json items = Json::array();
  for (std::size_t i = 0; i < docs.size() && i < kDocLimit; ++i) {
    Json item = Json::object();
    item["name"] = docs[i].name;
    item["updated"] = docs[i].modified / 1000;
    item["bytes"] = docs[i].bytes;
    item["preview"] = doc_preview(request.hub, docs[i].name);
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["total"] = docs.size();
  out["docs"] = std::move(items);
  return out;
}

// The requested name is compared with the folder's own listing, and read_doc is called only on a
// match. A path segment that equals no listed name therefore never gets used to open a file.
std::expected<Json, std::string> one_doc(const ProjectRequest& request) {
  const std::string& name = request.segments[3];
  for (const auto& doc : hub::read_docs_folder(request.hub)) {
    if (doc.name != name) continue;
    auto text = hub::read_doc(request.hub, name);
    if (!text) return std::unexpected(text.error());
    Json out = Json::object();
    out["name"] = name;
    out["text"] = *text;
    out["updated"] = doc.modified / 1000;
    return out;
  }
  return std::unexpected(std::string("No such document."));
}

// Both channel handlers ask this before they touch a channel, so a name that is not in the list is
// answered with an error instead of being read from or written to.
bool is_channel_of(const fs::path& hub, const std::string& name) {
  auto channels = project::list_channels(hub);
  return std::ranges::find(channels, name) != channels.end();
}

// "notice", "replyTo" and "choices" are left out when they do not apply, so the phone has to treat
// a missing member as no or none.
Json message_item(const hub::ChannelMessage& message) {
  Json item = Json::object();
  item["id"] = message.id;
  item["author"] = message.author;
  item["text"] = message.text;
  item["time"] = message.time / 1000;
  item["mine"] = system::is_self_name(message.author);
  if (message.notice) item["notice"] = true;
  if (message.reply_to) item["replyTo"] = *message.reply_to;
  if (message.choices) item["choices"] = *message.choices;
  return item;
}

// An "after" in the query asks for the messages following that position. Without it, or when it
// does not parse as an unsigned number, the newest ones are sent, up to kMessageLimit in either
// case.
std::expected<Json, std::string> channel_messages(const ProjectRequest& request) {
  const std::string& channel = request.segments[3];
  if (!is_channel_of(request.hub, channel)) return Json{{"error", "No such channel."}};
  // Measured before the messages are loaded. A message appended in between may then be sent with
  // an "end" that does not include it yet, which is better than an "end" that covers a message the
  // phone never got.
  std::uint64_t end = hub::channel_message_file_size(request.hub, channel);
  std::optional<std::uint64_t> after;
  if (auto it = request.query.find("after"); it != request.query.end())
    after = phone_tools::parse_unsigned_decimal(it->second);
  auto messages = after ? hub::load_channel_messages(request.hub, channel, hub::ChannelRead::after, *after, kMessageLimit)
                        : hub::load_channel_messages(request.hub, channel, hub::ChannelRead::newest, 0, kMessageLimit);
  Json items = Json::array();
  for (const auto& message : messages) items.push_back(message_item(message));
  // Runs after the load, so a channel is not marked as seen before its messages were read. If the
  // marking fails, the loaded messages are dropped and the phone gets the error text.
  if (auto seen = hub::mark_channel_seen(request.hub, channel); !seen) return std::unexpected(seen.error());
  Json out = Json::object();
  out["channel"] = channel;
  out["messages"] = std::move(items);
  out["end"] = end;
  return out;
}

// A segment that is no number skips the file read and ends in the same answer as a number without
// a mission.
std::expected<Json, std::string> one_mission(const ProjectRequest& request) {
  auto number = number_segment(request.segments[3]);
  std::optional<hub::Mission> mission;
  if (number) mission = hub::read_mission_file(request.hub, *number);
  if (!mission) return std::unexpected(std::string("No such mission."));
  system::log_line("mobile", fmt::format("device {} read mission {}", request.device.id, mission->id));
  return mission_ticket_view(request.hub, *mission);
}

Json attachment_items(const std::vector<std::string>& paths, const ProjectRequest& request, std::int64_t issue) {
  Json out = Json::array();
  static constexpr std::string_view kImages[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "heif"};
  std::size_t index = 0;
  for (const auto& path : paths) {
    std::string name = fs::path(path).filename().string();
    if (!system::is_valid_utf8(name)) continue;
    // Lower-cased and stripped of its dot to match the list: "Photo.JPG" gives "jpg" and counts as
    // an image. A file named just ".png" has no extension in std::filesystem terms and does not.
    std::string extension = system::to_lower(fs::path(name).extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    Json item = Json::object();
    item["name"] = name;
    item["image"] = std::ranges::find(kImages, extension) != std::end(kImages);
    // The index counts listed files only, because a name that is not valid UTF-8 is skipped before
    // the increment. The numbers in the addresses thus run without gaps and can differ from
    // positions in paths.
    item["url"] = fmt::format("projects/{}/issues/{}/attachments/{}", phone_project_id(request.project.folder), issue,
                              index);
    out.push_back(std::move(item));
    ++index;
  }
  return out;
}

// Applies the same UTF-8 filter in the same order as attachment_items, so a name's position here
// equals the index in its address there. Change the two together.
std::vector<std::string> attachment_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    std::string name = fs::path(path).filename().string();
    if (system::is_valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

std::expected<Json, std::string> one_issue(const ProjectRequest& request) {
  auto number = number_segment(request.segments[3]);
  std::optional<hub::Issue> issue;
  if (number) issue = hub::read_hub_issue(request.hub, *number);
  if (!issue) return std::unexpected(std::string("No such issue."));
  Json comments = Json::array();
  // Keeps the newest comments, still oldest first: with 95 comments, reading starts at index 15
  // and 80 are sent.
  std::size_t from = issue->comments.size() > kCommentLimit ? issue->comments.size() - kCommentLimit : 0;
  for (std::size_t i = from; i < issue->comments.size(); ++i) {
    const auto& comment = issue->comments[i];
    Json item = Json::object();
    item["author"] = comment.author;
    item["text"] = comment.text;
    item["time"] = route_time(comment.time);
    item["mine"] = system::is_self_name(comment.author);
    comments.push_back(std::move(item));
  }
  Json out = Json::object();
  out["id"] = issue->id;
  out["ticket"] = phone::ticket_key_for_number(request.hub, issue->id);
  out["title"] = issue->title;
  out["body"] = issue->body;
  out["status"] = issue->status;
  out["assignee"] = issue->assignee;
  out["mission"] = issue->mission.value_or(0);
  // The number of older comments left out, 15 in that example. It has to be worked out before the
  // next line moves the array away.
  out["more"] = issue->comments.size() - comments.size();
  out["comments"] = std::move(comments);
  out["attachments"] = attachment_items(hub::issue_attachments(request.hub, *issue), request, issue->id);
  auto times = phone::issue_work_times(request.hub, *issue);
  if (times.started) out["workStarted"] = phone_time(*times.started);
  if (times.ended) out["workEnded"] = phone_time(*times.ended);
  return out;
}

// The pick is either a refusal object, passed on unchanged, or an accepted choice, answered with
// the options as they stand afterwards.
Json save_start_choice(const ProjectRequest& request) {
  auto pick = pick_start_agent(request.data, request.hub, request.body, request.device.id);
  if (auto* refused = std::get_if<Json>(&pick)) return *refused;
  return start_options_logged(request);
}

// Title, uploads and the agent to start with are all checked before hub::create_issue runs, so
// none of these refusals leaves an issue behind. Keep new checks above that call.
std::expected<Json, std::string> create_issue(const ProjectRequest& request) {
  std::string title(system::trim(phone::json_text_member(request.body, "title")));
  if (title.empty()) return refusal("An issue needs a title.", 400);
  std::vector<std::string> ids;
  // Ids named twice are taken once and elements that are not strings are ignored, so the limit
  // below applies to distinct uploads: 17 entries with one repeat still pass.
  if (request.body.is_object())
    if (auto it = request.body.find("uploads"); it != request.body.end() && it->is_array())
      for (const auto& element : *it)
        if (element.is_string() && std::ranges::find(ids, element.get<std::string>()) == ids.end())
          ids.push_back(element.get<std::string>());
  if (ids.size() > kUploadLimit)
    return refusal(fmt::format("At most {} attachments can be added to an issue.", kUploadLimit), 400);
  std::vector<fs::path> files;
  for (const auto& id : ids) {
    auto file = phone::staged_upload_path(request.uploads, id);
    if (!file) {
      system::log_line("mobile", fmt::format("device {} issue refused: an attached upload is unknown or not whole",
                                             request.device.id));
      return refusal("An attached file did not reach this computer.", 404);
    }
    files.push_back(*file);
  }
  std::optional<StartPick> pick;
  // Only the JSON value true asks for a start; 1 or "true" does not. The object test comes first
  // because value() throws on other JSON types.
  if (request.body.is_object() && request.body.value("start", Json(nullptr)) == Json(true)) {
    auto picked = pick_start_agent(request.data, request.hub, request.body, request.device.id);
    if (auto* refused = std::get_if<Json>(&picked)) return *refused;
    pick = std::get<StartPick>(picked);
  }
  std::string body(system::trim(phone::json_text_member(request.body, "body")));
  auto issue = hub::create_issue(request.hub, title, body, request.author);
  if (!issue) return std::unexpected(issue.error());
  std::vector<std::string> names;
  if (!files.empty()) {
    auto attached = hub::attach_issue_files(request.hub, *issue, files);
    if (!attached) return std::unexpected(attached.error());
    // Staged uploads are released only once attaching has succeeded, since the staged files are
    // its source.
    for (const auto& id : ids) phone::release_phone_upload(nullptr, request.uploads, id);
    names = attachment_names(hub::issue_attachments(request.hub, attached->first));
  }
  system::log_line("mobile", fmt::format("device {} created issue {} with {} attachment(s)", request.device.id,
                                         issue->id, names.size()));
  Json out = Json::object();
  out["id"] = issue->id;
  out["ticket"] = phone::ticket_key_for_number(request.hub, issue->id);
  out["attachments"] = names;
  if (pick) {
    // The issue already exists here, so a start that fails does not turn the answer into an error.
    // The phone sees it by the missing "mission", "agent" and "effort".
    Json started = start_issue_for_phone(request.hub, issue->id, *pick, request.device.id);
    if (!started.contains("error")) {
      out["mission"] = started.value("mission", Json(nullptr));
      out["agent"] = pick->agent;
      out["effort"] = pick->effort;
    }
  }
  return out;
}

std::expected<Json, std::string> post_message(const ProjectRequest& request) {
  const std::string& channel = request.segments[3];
  if (!is_channel_of(request.hub, channel)) return Json{{"error", "No such channel."}};
  std::string text = phone::json_text_member(request.body, "text");
  hub::ChannelPost post;
  // A "replyTo" that is negative, fractional or not a number is ignored, and the text is posted as
  // an ordinary message.
  if (request.body.is_object())
    if (auto it = request.body.find("replyTo"); it != request.body.end() && it->is_number_integer() && *it >= 0)
      post.reply_to = it->get<std::uint64_t>();
  auto posted = hub::post_channel_line(request.hub, channel, request.author, text, post);
  if (!posted) return std::unexpected(posted.error());
  system::log_line("mobile", fmt::format("device {} posted message {} to {}", request.device.id, posted->id, channel));
  // Bots are told only after the post has succeeded, because they are handed the stored text and
  // the id it was given.
  bot::route_message_to_bots(request.hub, request.data, channel, request.author, posted->text, posted->id,
                             posted->notice);
  return Json{{"id", posted->id}};
}

// The issue is looked up before the agent is picked, so an unknown number is answered without
// pick_start_agent being run.
Json start_issue(const ProjectRequest& request) {
  auto number = number_segment(request.segments[3]);
  std::optional<hub::Issue> issue;
  if (number) issue = hub::read_hub_issue(request.hub, *number);
  if (!issue) return Json{{"error", "No such issue."}};
  auto pick = pick_start_agent(request.data, request.hub, request.body, request.device.id);
  if (auto* refused = std::get_if<Json>(&pick)) return *refused;
  return start_issue_for_phone(request.hub, issue->id, std::get<StartPick>(pick), request.device.id);
}

}  // namespace

// The third segment names the area and the fourth the item in it. Handlers read segments[3]
// without a length check, so a route to one of them must require at least four segments. Other
// methods and shapes fall through to not_found.
std::expected<Json, std::string> serve_project_route(const ProjectRequest& request) {
  const auto& s = request.segments;
  std::size_t n = s.size();
  if (request.method == "GET") {
    if (n == 2) return overview(request);
    if (n == 3 && s[2] == "start") return start_options_logged(request);
    if (n == 3 && s[2] == "docs") return docs_list(request);
    if (n == 4 && s[2] == "docs") return one_doc(request);
    if (n == 4 && s[2] == "channels") return channel_messages(request);
    if (n == 4 && s[2] == "missions") return one_mission(request);
    if (n == 4 && s[2] == "issues") return one_issue(request);
  } else if (request.method == "POST") {
    if (n == 3 && s[2] == "start") return save_start_choice(request);
    if (n == 3 && s[2] == "issues") return create_issue(request);
    if (n == 4 && s[2] == "channels") return post_message(request);
    if (n == 5 && s[2] == "issues" && s[4] == "start") return start_issue(request);
  }
  return not_found();
}

}  // namespace bm::app::phone_data
