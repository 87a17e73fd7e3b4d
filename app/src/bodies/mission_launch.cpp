/*
 * Turns what the user typed, or a prompt about a document, into a mission that is started, queued
 * or kept in planning. The commands check the project folder first and fill in defaults through
 * typed_request. Then start_wait_reason decides: a reason sends the request to the queue, none
 * sends it to create_and_launch_mission, which makes issue and mission, launches and then opens a
 * session. The planning path of start_new_mission asks no gate and makes no issue. Windows are
 * notified only after the hub holds the change.
 */
#include "bodies/mission_launch.h"

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <filesystem>
#include <optional>

#include "agent/cmdline.h"
#include "attachment_paths.h"
#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "hub/doc_store.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "mission/board/typed_request.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/launch_mission.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::app::bodies {

namespace {

namespace fs = std::filesystem;

// Blank text becomes none, so that value_or at the callers supplies the default for an agent of "
// " just as for an absent one.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept(system::trim(*text));
  if (kept.empty()) return std::nullopt;
  return kept;
}

// The typed request as a new mission with its board issue, not yet started. The same
// making as the engine's queued request, without the wait.
[[nodiscard]] std::expected<hub::Mission, std::string> make_request_mission(const mission::Hub& hub,
                                                                  const mission::TypedRequest& request) {
  // A goal marker in the text counts like the goal_loop flag, and a goal loop forces auto on. From
  // here on the parser's marker.text is used, not request.text.
  mission::GoalMarker marker = mission::parse_goal_marker(request.text);
  bool goal_loop = request.goal_loop || marker.found;
  bool auto_flag = request.auto_flag || goal_loop;
  // Checked before create_issue, so that an empty request leaves no issue behind.
  if (marker.text.empty())
    return std::unexpected(std::string(system::ui_is_korean() ? "하려는 일을 입력해 주세요." : "Enter what you want done."));
  mission::EngineFallback engine = mission::request_engine(hub.hub_folder, request.engine, marker.text);
  std::string effort = mission::request_effort(request.effort);
  // The first line gives the issue's title, the remainder its body: "Fix login\nIt hangs" gives
  // "Fix login" and "It hangs". Without a newline lf is npos; the guard on the body is needed
  // because npos + 1 wraps to 0 and would repeat the whole text. Both views point into
  // marker.text, which must stay unchanged until the issue is made.
  std::size_t lf = marker.text.find('\n');
  std::string_view first = system::trim(std::string_view(marker.text).substr(0, lf));
  std::string_view rest =
      lf == std::string::npos ? std::string_view() : system::trim(std::string_view(marker.text).substr(lf + 1));
  auto issue = hub::create_issue(hub.hub_folder, mission::request_title(first), rest, request.requester);
  if (!issue) return std::unexpected(issue.error());
  if (goal_loop) {
    issue->extra.set("goalLoop", true);
    // A failed write does not stop the request: the issue in memory, with goalLoop set, still goes
    // to create_mission.
    if (auto saved = hub::write_issue(hub.hub_folder, *issue)) issue = std::move(*saved);
  }
  auto created = mission::create_mission(hub, marker.text, *issue);
  if (!created) return std::unexpected(created.error());
  hub::Mission m = std::move(*created);
  Json attachments = Json::array();
  for (const std::string& path : request.attachments) attachments.push_back(path);
  // The key is left out when there are no files, so readers must take a missing list as empty.
  if (!attachments.empty()) m.extra.set("attachments", std::move(attachments));
  m.extra.set("engine", engine.engine);
  m.extra.set("auto", auto_flag);
  if (goal_loop) {
    m.extra.set("goalLoop", true);
    // The loop's start is the mission's own creation time; the current time serves only when the
    // record has none.
    m.extra.set("goalStartedAt", m.created.value_or(hub::mission_time_now()));
  }
  // The default effort is stored as no key at all.
  if (effort != "default") m.extra.set("effort", effort);
  if (engine.replaced) m.extra.set("limitedEngines", Json::array({*engine.replaced}));
  // The extras above were set only in memory. They must be saved before the launch, which is given
  // just the mission's id and not this object.
  return hub::save_mission(hub.hub_folder, std::move(m));
}

// Uses the steady clock, so that a change of the system time cannot distort the durations in the
// log.
long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Auto is on unless it is switched off, and a goal loop overrides that: auto_mode false with
// goal_loop true still gives auto_flag true. The goal is passed on untrimmed, as
// make_request_mission looks for the marker itself.
mission::TypedRequest typed_request(const mission::Hub& hub, const std::string& goal,
                                    const std::optional<std::string>& agent, const std::optional<std::string>& effort,
                                    const std::optional<bool>& auto_mode, const std::optional<bool>& goal_loop) {
  mission::TypedRequest typed;
  typed.text = goal;
  typed.engine = trimmed(agent).value_or(agent::resolve_agent_choice(hub.hub_folder, {}, {}).agent);
  typed.effort = trimmed(effort).value_or("default");
  typed.goal_loop = goal_loop.value_or(false);
  typed.auto_flag = auto_mode.value_or(true) || typed.goal_loop;
  typed.requester = actor_name();
  return typed;
}

// The request's mission made and started, with the id of its session when one came up.
struct Launched {
  hub::Mission mission;
  std::int64_t issue = 0;
  // None does not make the launch fail; the command then answers a null sessionId.
  std::optional<std::string> session;
};
// The order matters: the launch needs the saved mission's id, and the session needs the launch
// result. An error from either of the first two steps is returned as it came, because
// start_new_mission recognizes a busy launch by the prefix of its text.
[[nodiscard]] std::expected<Launched, std::string> create_and_launch_mission(const std::string& project, const mission::Hub& hub,
                                                               const mission::TypedRequest& typed) {
  auto made = make_request_mission(hub, typed);
  if (!made) return std::unexpected(made.error());
  auto launched = mission::launch_mission_on_agent_path(hub, made->id, typed.requester);
  if (!launched) return std::unexpected(launched.error());
  // Sent before the session is started, so the windows need not wait for that to learn of the
  // mission.
  notify_missions_changed(project, {"missions", "worktrees"});
  auto session = start_mission_session(launched->second);
  return Launched{std::move(launched->first), launched->second.issue, std::move(session)};
}

// Gives an explicit null, so the key is present in the answer even without a value.
Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Trims first, so that "plan.md " loses its suffix too. Only one suffix goes, and only in lower
// case: "a.md.md" gives "a.md". The result points into the argument and must not outlive it.
std::string_view without_md(std::string_view name) {
  name = system::trim(name);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return name;
}

// The agent's request for a document mission, or the sentence for what is missing.
[[nodiscard]] std::expected<std::string, std::string> doc_mission_request(std::string_view doc, std::string_view prompt) {
  bool korean = system::ui_is_korean();
  std::string name(without_md(doc));
  if (name.empty()) return std::unexpected(std::string(korean ? "문서를 선택해 주세요." : "Choose a document."));
  std::string_view asked = system::trim(prompt);
  if (asked.empty()) return std::unexpected(std::string(korean ? "프롬프트를 입력해 주세요." : "Enter a prompt."));
  // The prompt stands first because make_request_mission takes the first line as the issue's
  // title. For "plan.md" and "Shorten it" the title comes from "Shorten it", and the line naming
  // [[plan]] and docs/plan.md becomes the body.
  return fmt::format("{1}\n\nDocument: [[{0}]] (read it with `doc_read` name: \"{0}\", file: docs/{0}.md)", name,
                     asked);
}

}  // namespace

// Of the three commands, only this one carries attachments. Both outcomes answer the same three
// keys, with a null sessionId when the mission was queued.
shell::CommandResult launch_mission(const LaunchRequest& request) {
  auto started_at = std::chrono::steady_clock::now();
  auto hub = checked_project_folder(request.project);
  if (!hub) return std::unexpected(hub.error());
  mission::TypedRequest typed =
      typed_request(*hub, request.goal, request.agent, request.effort, request.auto_mode, request.goal_loop);

  // Stays none when the folder record cannot be read; then only staged or picked files can pass
  // the check.
  std::optional<fs::path> root;
  if (auto folder = hub::read_folder_json(hub->hub_folder)) root = fs::path(folder->path);
  // A refused path is dropped without failing the launch. The text is made valid UTF-8 because it
  // ends up in the mission's JSON.
  for (const auto& path : accepted_attachment_paths(request.attachments, root))
    typed.attachments.push_back(system::utf8_lossy(path.string()));

  if (auto wait = start_wait_reason(request.project, *hub, false, std::nullopt)) {
    auto queued = mission::queue_request_mission(*hub, typed, wait->reason, wait->detail);
    if (!queued) return std::unexpected(queued.error());
    notify_missions_changed(request.project, {"missions"});
    Json answer = Json::object();
    // No ticket or issue is at hand for a queued mission, so build_mission_view looks the ticket
    // up by the mission's id.
    answer["mission"] = wire::mission_view_json(build_mission_view(hub->hub_folder, *queued, std::nullopt, std::nullopt));
    answer["sessionId"] = nullptr;
    answer["directory"] = or_null(queued->directory);
    system::log_line("mission",
                     fmt::format("#{} queued from launch_mission in {}ms", queued->id, millis_since(started_at)));
    return answer;
  }

  auto launched = create_and_launch_mission(request.project, *hub, typed);
  if (!launched) return std::unexpected(launched.error());
  const hub::Mission& m = launched->mission;
  // Built from the issue just made, so the view needs no lookup: prefix "AB" and issue 12 give
  // "AB-12".
  std::string ticket = fmt::format("{}-{}", hub::ticket_prefix(hub->hub_folder), launched->issue);
  Json answer = Json::object();
  answer["mission"] = wire::mission_view_json(build_mission_view(hub->hub_folder, m, ticket, launched->issue));
  answer["sessionId"] = or_null(launched->session);
  answer["directory"] = or_null(m.directory);
  system::log_line("mission", fmt::format("#{} launch_mission finished in {}ms (session={})", m.id,
                                          millis_since(started_at), launched->session.value_or("none")));
  return answer;
}

shell::CommandResult start_new_mission(const NewMissionRequest& request) {
  auto hub = checked_project_folder(request.project);
  if (!hub) return std::unexpected(hub.error());
  // An absent run_now means start at once; only an explicit false keeps the mission in planning.
  if (!request.run_now.value_or(true)) {
    mission::GoalMarker marker = mission::parse_goal_marker(request.goal);
    auto made = mission::create_mission(*hub, marker.text, std::nullopt);
    if (!made) return std::unexpected(made.error());
    hub::Mission m = std::move(*made);
    if (request.goal_loop.value_or(false) || marker.found) {
      m.extra.set("goalLoop", true);
      m.extra.set("auto", true);
    }
    // Only what the request names is written here. Unlike typed_request, no default engine is
    // resolved, so a mission without a chosen agent gets no engine from this step.
    if (trimmed(request.agent)) m.extra.set("engine", *request.agent);
    if (trimmed(request.effort) && *request.effort != "default") m.extra.set("effort", *request.effort);
    if (request.auto_mode) m.extra.set("auto", *request.auto_mode);
    auto saved = hub::save_mission(hub->hub_folder, std::move(m));
    if (!saved) return std::unexpected(saved.error());
    notify_missions_changed(request.project, {"missions"});
    return mission_list(hub->hub_folder);
  }
  mission::TypedRequest typed =
      typed_request(*hub, request.goal, request.agent, request.effort, request.auto_mode, request.goal_loop);
  if (auto wait = start_wait_reason(request.project, *hub, false, std::nullopt)) {
    auto queued = mission::queue_request_mission(*hub, typed, wait->reason, wait->detail);
    if (!queued) return std::unexpected(queued.error());
    notify_missions_changed(request.project, {"missions"});
  } else {
    auto launched = create_and_launch_mission(request.project, *hub, typed);
    // The mission is made, and another start claimed it first (the queue's timer, say): it
    // is being started, which is what was asked.
    if (!launched && launched.error().starts_with(mission::kLaunchBusyPrefix)) {
      system::log_line("mission", "a new mission was started by another start that claimed it first");
      notify_missions_changed(request.project, {"missions", "worktrees"});
    } else if (!launched) {
      return std::unexpected(launched.error());
    }
  }
  return mission_list(hub->hub_folder);
}

shell::CommandResult start_mission_from_doc(const std::string& project, const std::string& doc,
                                            const std::string& prompt, const std::optional<std::string>& agent) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  auto request = doc_mission_request(doc, prompt);
  if (!request) return std::unexpected(request.error());
  // The second trim removes blanks that stood before the suffix: "plan .md" gives "plan".
  std::string name(system::trim(without_md(doc)));
  // Read only to prove that the document can be opened, before anything is made for it.
  if (auto readable = hub::read_doc(hub->hub_folder, name); !readable) return std::unexpected(readable.error());

  mission::TypedRequest typed = typed_request(*hub, *request, agent, std::nullopt, std::nullopt, std::nullopt);
  std::int64_t id = 0;
  if (auto wait = start_wait_reason(project, *hub, false, std::nullopt)) {
    auto queued = mission::queue_request_mission(*hub, typed, wait->reason, wait->detail);
    if (!queued) return std::unexpected(queued.error());
    id = queued->id;
    notify_missions_changed(project, {"missions"});
  } else {
    auto launched = create_and_launch_mission(project, *hub, typed);
    if (!launched) return std::unexpected(launched.error());
    id = launched->mission.id;
  }
  // The view is taken from a freshly built list, so it has the ticket that mission_views works out
  // from the issues. An id that is not in the list ends in the error below, even though the
  // mission was made.
  Json list = mission_list(hub->hub_folder);
  for (const auto& view : list)
    if (view.at("id") == id) return view;
  return std::unexpected(fmt::format("There is no mission {}.", id));
}

}  // namespace bm::app::bodies
