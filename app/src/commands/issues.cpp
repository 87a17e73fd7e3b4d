/*
 * Carries out the window's issue calls: creating, reading, editing, commenting, moving, assigning
 * to an agent, goal loops and attachments. Most read a project and a number through
 * issue_key_args, resolve the hub, make the change there and answer with the whole issue page;
 * creating an issue or setting its status answers with the smaller card. A comment is also offered
 * to a callback shared by the whole process, which set_comment_hand_off installs. Assigning either
 * starts a mission at once or queues it with the reason for waiting.
 */
#include "commands/issues.h"

#include <filesystem>
#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_install.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "attachment_paths.h"
#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "desktop_paths.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "hub/issue_files.h"
#include "hub/issue_moves.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/wait_reason.h"
#include "issues/issue_page.h"
#include "issues/issue_update.h"
#include "mission/board/start_issue_work.h"
#include "mission/goals/goal_loop.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/shared_value.h"
#include "system/text.h"
#include "wire/issue_view.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// Written by set_comment_hand_off and read by hand_on_comment. It is empty until the first is
// called, and the reader has to cope with that.
system::SharedValue<CommentHandOff> g_hand_off;

// The most recently active session of the hub that speaks as `author` and whose
// terminal host still runs.
std::optional<std::string> live_author_session(const fs::path& data, const fs::path& hub, std::string_view author) {
  std::error_code ec;
  fs::directory_iterator sessions(data / "sessions", ec);
  // A sessions folder that is missing or cannot be opened means that nobody is live; it is not an
  // error for the page.
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  // Has a meaning only once best is set.
  double best_active = 0;
  for (const auto& entry : sessions) {
    auto meta = agent::read_session_meta(entry.path());
    // Folders without readable session data are passed over, so one damaged session does not hide
    // the others.
    if (!meta || !meta->is_object()) continue;
    // Gives a pointer into meta, or null when the key is missing or not a string. The pointers
    // hold for this turn of the loop and must not be kept beyond it.
    auto text_at = [&](const char* name) -> const std::string* {
      auto it = meta->find(name);
      return it != meta->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* who = text_at("author");
    const std::string* where = text_at("hub");
    if (!who || *who != author || !where || !agent::same_folder(*where, hub)) continue;
    // Comes after the author and hub checks, so the host is looked up just for sessions that
    // already match.
    if (!agent::live_host_pid(entry.path() / "sock")) continue;
    auto active = meta->find("lastActive");
    // A missing or non-numeric lastActive counts as 0. Such a session can still win when it is the
    // first match, because best is tested before the times are compared.
    double last = active != meta->end() && active->is_number() ? active->get<double>() : 0;
    // Strictly greater, so the first one found wins a tie: with times 0, 50 and 50 the second
    // session is returned. Directory order is unspecified, so nothing should depend on which of
    // two equals that is.
    if (!best || last > best_active) {
      // The session is known by its folder name, converted so that odd bytes in it cannot put
      // invalid UTF-8 into the answer.
      best = system::utf8_lossy(entry.path().filename().native());
      best_active = last;
    }
  }
  return best;
}

// Supplies the page builder with its two lookups as callbacks. The live session lookup takes the
// data folder at the time of the call, so the sources hold no path of their own.
issues::IssuePageSources page_sources() {
  issues::IssuePageSources sources;
  sources.attachments = [](const fs::path& hub, const hub::Issue& issue) { return hub::issue_attachments(hub, issue); };
  sources.live_session = [](std::string_view author, const fs::path& hub) {
    return live_author_session(system::data_dir(), hub, author);
  };
  return sources;
}

// Takes the issue by value and moves it into the builder, so callers must read what they need from
// it first.
Json page_json(const fs::path& hub, hub::Issue issue) {
  return issues::issue_page_json(issues::build_issue_page(hub, std::move(issue), page_sources()));
}

// The project and issue number that the single-issue commands read first.
struct IssueKey {
  std::string project;
  std::int64_t id = 0;
};
// Reads the project before the number, so when both are bad the error is about the project.
[[nodiscard]] std::expected<IssueKey, std::string> issue_key_args(const Json& args, std::string_view command) {
  auto project = required_arg<std::string>(args, "project", command);
  if (!project) return std::unexpected(project.error());
  auto id = required_arg<std::int64_t>(args, "id", command);
  if (!id) return std::unexpected(id.error());
  return IssueKey{std::move(*project), *id};
}

Json card_json(const hub::Issue& issue) { return wire::issue_view_json(wire::issue_view(issue, {})); }

CommandResult create_issue_body(const std::string& project, const std::string& title, const std::string& body,
                                const std::vector<std::string>& files) {
  auto hub = hub_dir_of_project(project);
  if (!hub) return std::unexpected(hub.error());
  // The issue is created before the files are looked at, because attach_issue_files needs an
  // existing issue to work on.
  auto issue = hub::create_issue(*hub, title, body, acting_user());
  if (!issue) return std::unexpected(issue.error());
  std::optional<fs::path> project_folder;
  // A hub without readable folder data is accepted; the attachment check then gets an empty
  // optional for the project folder.
  if (auto folder = hub::read_folder_json(*hub)) project_folder = fs::path(folder->path);
  std::vector<fs::path> accepted = accepted_attachment_paths(files, project_folder);
  // With no accepted path the attach step is skipped and the issue stays as created.
  if (!accepted.empty()) {
    auto attached = hub::attach_issue_files(*hub, std::move(*issue), accepted);
    if (!attached) return std::unexpected(attached.error());
    // The second half of the pair holds the skipped files. They are logged with their count and do
    // not make the command fail.
    if (!attached->second.empty())
      system::log_line(
          "issue", fmt::format("#{} new issue skipped {} attachment(s)", attached->first.id, attached->second.size()));
    // The issue was moved into the attach call, so it must be put back from the result before the
    // card is built.
    issue = std::move(attached->first);
  }
  return card_json(*issue);
}

CommandResult create_issue_command(const Json& args) {
  constexpr std::string_view kName = "create_issue";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto title = required_arg<std::string>(args, "title", kName);
  if (!title) return std::unexpected(title.error());
  auto body = required_arg<std::string>(args, "body", kName);
  if (!body) return std::unexpected(body.error());
  auto files = optional_arg<std::vector<std::string>>(args, "files", kName);
  if (!files) return std::unexpected(files.error());
  // Missing files mean an empty list. Failures from here on are logged under the command's name,
  // while argument errors above return without a log line.
  auto result = create_issue_body(*project, *title, *body, files->value_or(std::vector<std::string>{}));
  if (!result) return logged_failure(kName, result.error());
  return result;
}

CommandResult stage_issue_file(const Json& args) {
  constexpr std::string_view kName = "stage_issue_file";
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto bytes = required_arg<std::vector<std::uint8_t>>(args, "bytes", kName);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes arrive as numbers in JSON and are copied one to one. The range constructor keeps
  // zero bytes, so binary files survive.
  std::string content(bytes->begin(), bytes->end());
  auto staged = hub::stage_dropped_file(*name, content);
  if (!staged) return logged_failure(kName, staged.error());
  // Answers with the path of the staged copy, which is what the window has to refer to the file
  // by.
  return Json(system::utf8_lossy(staged->native()));
}

CommandResult issue_command(const Json& args) {
  constexpr std::string_view kName = "issue";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());
  auto issue = hub::read_hub_issue(*hub, key->id);
  // The read gives no reason when it fails, so the message is made here from the number.
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", key->id));
  // Logged before the return, which moves the issue away and its comments with it.
  system::log_line("issue",
                   fmt::format("#{} page opened in the desktop app ({} comments)", key->id, issue->comments.size()));
  return page_json(*hub, std::move(*issue));
}

CommandResult update_issue(const Json& args) {
  constexpr std::string_view kName = "update_issue";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  issues::IssueUpdate update;
  // Pairs a JSON key with the field it fills. An absent key leaves its field an empty optional, so
  // the update can tell "not sent" from "set to an empty text": a call with just status fills
  // update.status and leaves the other three empty. The key inside the loop hides the outer one;
  // after the loop key->id is the issue number again.
  for (auto [key, field] : {std::pair{"title", &update.title}, std::pair{"body", &update.body},
                            std::pair{"status", &update.status}, std::pair{"due", &update.due}}) {
    auto value = optional_arg<std::string>(args, key, kName);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());
  auto issue = issues::apply_issue_update(*hub, key->id, update, acting_user());
  if (!issue) return std::unexpected(issue.error());
  return page_json(*hub, std::move(*issue));
}

// Offers a saved comment to the running mission engine. It returns nothing on purpose: the comment
// is already stored by then, so a failure here is logged and must not turn the command into an
// error.
void hand_on_comment(const fs::path& hub, std::int64_t id, std::string_view text) {
  auto project = project_folder_checked(hub);
  if (!project) {
    system::log_line("issue", fmt::format("#{} comment not handed on: {}", id, project.error()));
    return;
  }
  // Copied into a local, so the call below runs on its own callback even if another one is
  // installed meanwhile.
  CommentHandOff hand_off = g_hand_off.get();
  if (!hand_off) {
    system::log_line("issue", fmt::format("#{} comment not handed on: {}", id, "no mission engine is running."));
    return;
  }
  if (auto handed = hand_off(*project, hub, id, text); !handed)
    system::log_line("issue", fmt::format("#{} comment not handed on: {}", id, handed.error()));
}

CommandResult comment_issue(const Json& args) {
  constexpr std::string_view kName = "comment_issue";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());
  auto commented = hub::add_issue_comment(*hub, key->id, acting_user(), *text, false);
  if (!commented) return std::unexpected(commented.error());
  // Must follow the successful save, as the hand-off tells others about a comment that should
  // already be there.
  hand_on_comment(*hub, key->id, *text);
  // Read again because the hand-off may have changed the issue. If that read fails, the page is
  // built from the version that adding the comment returned.
  std::optional<hub::Issue> fresh = hub::read_hub_issue(*hub, key->id);
  return page_json(*hub, fresh ? std::move(*fresh) : std::move(*commented));
}

CommandResult set_issue_status(const Json& args) {
  constexpr std::string_view kName = "set_issue_status";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  auto status = required_arg<std::string>(args, "status", kName);
  if (!status) return std::unexpected(status.error());
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());
  // ByHand marks the move as one the user made.
  auto issue = hub::change_issue_status(*hub, key->id, *status, acting_user(), hub::MoveReason::ByHand);
  if (!issue) return std::unexpected(issue.error());
  return card_json(*issue);
}

// Whether the issue should start at once without asking the start gate: a review
// hand-over starts no new mission, and a mission that already has its folder cannot be
// queued again.
bool starts_past_the_gate(const fs::path& hub, const std::optional<hub::Issue>& issue) {
  // A missing issue passes as well. This lets start_issue_work report the problem, and it lets
  // assign_issue use issue->mission after a false result without testing the issue again.
  if (!issue || issue->status == "review") return true;
  // An issue that has no mission yet must go through the gate.
  if (!issue->mission) return false;
  auto mission = hub::read_mission_file(hub, *issue->mission);
  std::error_code ec;
  // The recorded folder has to exist on disk: a mission whose directory is empty, or was deleted
  // since, goes through the gate. The error_code form turns an unreadable path into false instead
  // of an exception.
  return mission && mission->directory && !mission->directory->empty() && fs::is_directory(*mission->directory, ec);
}

CommandResult assign_issue(const Json& args) {
  constexpr std::string_view kName = "assign_issue";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  auto agent = required_arg<std::string>(args, "agent", kName);
  if (!agent) return std::unexpected(agent.error());
  auto effort = required_arg<std::string>(args, "effort", kName);
  if (!effort) return std::unexpected(effort.error());
  auto goal_loop = optional_arg<bool>(args, "goalLoop", kName);
  if (!goal_loop) return std::unexpected(goal_loop.error());

  // Gives an object and not the bare path that hub_dir_of_project returns: the mission calls below
  // take it whole, the plain issue reads take its hub_folder.
  auto hub = bodies::checked_project_folder(key->project);
  if (!hub) return std::unexpected(hub.error());
  // Told here, where the user pressed Start, before the issue moves: an agent whose
  // program is not installed would only end at once in its terminal.
  if (auto missing = agent::missing_agent_program(agent::agent_search_path(), *agent)) {
    system::log_line("issue", fmt::format("#{} not handed to {}: {}", key->id, *agent, *missing));
    return std::unexpected(*missing);
  }
  // The outer optional tells whether the switch was sent at all. Left out, the stored setting
  // stays as it is; an explicit false is written. It happens before the start so that the mission
  // begins with the setting in place.
  if (*goal_loop)
    if (auto set = mission::set_issue_goal_loop(*hub, key->id, **goal_loop); !set) return std::unexpected(set.error());

  const std::string by = acting_user();
  // Read after the goal loop was stored, so the gate judges the issue with that change in it.
  std::optional<hub::Issue> issue = hub::read_hub_issue(hub->hub_folder, key->id);
  // Stays empty in two cases, when the gate is not asked and when it gives no reason to wait; both
  // lead to an immediate start. An issue in review therefore starts at once, while a new issue for
  // which the gate names a reason is queued.
  std::optional<bodies::StartWait> wait;
  if (!starts_past_the_gate(hub->hub_folder, issue))
    wait = bodies::start_wait_reason(key->project, *hub, true, issue->mission);
  if (!wait) {
    // The plan comes first because the session is started from it. What the session start returns
    // is not used; the page read below shows how the issue stands.
    auto plan = mission::start_issue_work(*hub, key->id, *agent, *effort, by);
    if (!plan) return std::unexpected(plan.error());
    (void)bodies::start_mission_session(*plan);
  } else {
    // The reason and its detail are stored with the queued mission and also go into the log line
    // below.
    auto queued = mission::queue_issue_mission(*hub, key->id, *agent, *effort, by, wait->reason, wait->detail);
    if (!queued) return std::unexpected(queued.error());
    // Queueing touches both lists, so both are announced.
    bodies::notify_missions_changed(key->project, {"missions", "issues"});
    system::log_line("memory", fmt::format("issue #{} in {} stays queued for {}: {}", key->id, key->project,
                                           wait->reason, hub::wait_detail_text(wait->detail)));
  }

  // Neither branch keeps an updated issue, so it is read again for the answer.
  auto fresh = hub::read_hub_issue(hub->hub_folder, key->id);
  if (!fresh) return std::unexpected(fmt::format("There is no issue #{}.", key->id));
  return page_json(hub->hub_folder, std::move(*fresh));
}

// The project, the number and the switch of the two goal-loop commands.
struct GoalLoopArgs {
  // The number in it is an issue for set_issue_goal_loop and a mission for set_mission_goal_loop;
  // the reader is the same for both.
  IssueKey key;
  bool enabled = false;
  mission::Hub hub;
};
[[nodiscard]] std::expected<GoalLoopArgs, std::string> goal_loop_args(const Json& args, std::string_view command) {
  auto key = issue_key_args(args, command);
  if (!key) return std::unexpected(key.error());
  auto enabled = required_arg<bool>(args, "enabled", command);
  if (!enabled) return std::unexpected(enabled.error());
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());
  GoalLoopArgs out{std::move(*key), *enabled, {}};
  // Just hub_folder is filled in. Code that takes this hub must not count on its other members.
  out.hub.hub_folder = std::move(*hub);
  return out;
}

CommandResult set_issue_goal_loop_command(const Json& args) {
  auto read = goal_loop_args(args, "set_issue_goal_loop");
  if (!read) return std::unexpected(read.error());
  auto issue = mission::set_issue_goal_loop(read->hub, read->key.id, read->enabled);
  if (!issue) return std::unexpected(issue.error());
  return page_json(read->hub.hub_folder, std::move(*issue));
}

CommandResult set_mission_goal_loop_command(const Json& args) {
  auto read = goal_loop_args(args, "set_mission_goal_loop");
  if (!read) return std::unexpected(read.error());
  auto mission = mission::set_mission_goal_loop(read->hub, read->key.id, read->enabled);
  if (!mission) return std::unexpected(mission.error());
  // Answers with the project's whole mission list, unlike the issue variant, which returns one
  // page.
  return bodies::mission_list(read->hub.hub_folder);
}

// The path, compared part by part, is one of the issue's listed attachments.
bool is_issue_attachment(const fs::path& hub, std::int64_t id, const fs::path& path) {
  auto issue = hub::read_hub_issue(hub, id);
  if (!issue) return false;
  // The list lives among the issue's extra fields. When it is missing or not an array, no path
  // matches.
  const Json* entries = issue->extra.find("attachments");
  if (!entries || !entries->is_array()) return false;
  // Entries that are not strings are skipped. The comparison is on the text of the parts and does
  // not touch the disk: "a//b" equals "a/b", but "a/./b" does not.
  for (const auto& entry : *entries)
    if (entry.is_string() && fs::path(entry.get_ref<const std::string&>()) == path) return true;
  return false;
}

CommandResult open_attachment(const Json& args) {
  constexpr std::string_view kName = "open_attachment";
  auto key = issue_key_args(args, kName);
  if (!key) return std::unexpected(key.error());
  auto path = required_arg<std::string>(args, "path", kName);
  if (!path) return std::unexpected(path.error());
  auto hub = hub_dir_of_project(key->project);
  if (!hub) return std::unexpected(hub.error());

  std::optional<std::string> target;
  // Membership is checked first, so attachment_open_target is asked about listed paths alone.
  // Whether the path is not listed or no target comes back, target stays empty and the same
  // refusal follows.
  if (is_issue_attachment(*hub, key->id, fs::path(*path)))
    target = attachment_open_target(system::data_dir(), *hub, key->id, fs::path(*path));
  if (!target) {
    system::log_line("issue", fmt::format("#{} open refused: {} is not one of its attachments", key->id, *path));
    return std::unexpected(std::string(system::ui_is_korean() ? "이 이슈에 첨부한 파일이 아닙니다."
                                                              : "This file is not attached to the issue."));
  }
  // Success means that the opener was started; what it does with the file afterwards is not seen
  // here.
  if (auto started = start_opener(*target); !started) {
    system::log_line("issue",
                     fmt::format("#{} attachment {} could not be opened: {}", key->id, *path, started.error()));
    return logged_failure(kName, started.error());
  }
  system::log_line("issue", fmt::format("#{} attachment {} opened", key->id, *path));
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"create_issue", "project,title,body,files", create_issue_command},
    {"stage_issue_file", "name,bytes", stage_issue_file},
    {"issue", "project,id", issue_command},
    {"update_issue", "project,id,title,body,status,due", update_issue},
    {"comment_issue", "project,id,text", comment_issue},
    {"set_issue_status", "project,id,status", set_issue_status},
    {"assign_issue", "project,id,agent,effort,goalLoop", assign_issue},
    {"set_issue_goal_loop", "project,id,enabled", set_issue_goal_loop_command},
    {"set_mission_goal_loop", "project,id,enabled", set_mission_goal_loop_command},
    {"open_attachment", "project,id,path", open_attachment},
};

}  // namespace

// The span refers to a constant table that lasts as long as the program.
std::span<const shell::CommandRow> issues_commands() { return kRows; }

// Replaces the callback set before. Until one is set, or after an empty one is passed, comments
// are still saved but the hand-on stops at a log line.
void set_comment_hand_off(CommentHandOff hand_off) {
  g_hand_off.set(std::move(hand_off));
}

}  // namespace bm::app::commands
