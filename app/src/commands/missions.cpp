/*
 * Translates the window's mission commands into calls on the mission bodies and the mission
 * engine. A handler reads its arguments, stops at the first bad one, and then follows one of two
 * paths. Starting, launching, pausing and resuming pass their body to run_body, while merging,
 * starting from a document, listing, defining, finishing and cancelling run directly in the
 * command's task. Define, finish and cancel share a fixed order: check the project folder, make
 * the change, announce it, and answer with a freshly read mission list.
 */
#include "commands/missions.h"

#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

#include "bodies/mission_files.h"
#include "bodies/mission_list.h"
#include "bodies/mission_launch.h"
#include "bodies/mission_merge.h"
#include "bodies/mission_pause.h"
#include "bodies/mission_services.h"
#include "bodies/mission_start.h"
#include "commands/command_support.h"
#include "hub/mission_files.h"
#include "mission/abort/cancel_mission.h"
#include "mission/abort/finish_by_hand.h"
#include "mission/checks/record_criteria.h"
#include "project/folder_sessions.h"
#include "system/paths.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

// The body takes no arguments, so it is passed as it is, without a wrapping lambda.
CommandResult pick_mission_files_command(const Json&) {
  return run_body("pick_mission_files", {}, bodies::pick_mission_files);
}

// The pair that names one mission. The number is held signed whichever type it was read as,
// because the bodies take it that way.
struct ProjectAndId {
  std::string project;
  std::int64_t id = 0;
};

// The project and the mission number, read as `Id` (the commands differ in its sign).
template <typename Id>
[[nodiscard]] std::expected<ProjectAndId, std::string> project_and_id(const Json& args, std::string_view name) {
  // The project is read first, so a request lacking both keys is told about the project.
  auto project = shell::required_arg<std::string>(args, "project", name);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<Id>(args, "id", name);
  if (!id) return std::unexpected(id.error());
  return ProjectAndId{std::move(*project), static_cast<std::int64_t>(*id)};
}

CommandResult start_mission_command(const Json& args) {
  constexpr std::string_view kName = "start_mission";
  auto key = project_and_id<std::int64_t>(args, kName);
  if (!key) return std::unexpected(key.error());
  // The lambda refers to the local key, so the body has to finish within this call.
  return run_body(kName, {}, [&] { return bodies::start_mission(key->project, key->id); });
}

// The request's keys up to `autoMode`, in the order the window's table gives them.
[[nodiscard]] std::expected<void, std::string> read_typed_fields(const Json& args, std::string_view name,
                                                   bodies::TypedFields& fields) {
  // The reading order decides which error the window sees when several keys are bad, so moving a
  // line here changes the answer.
  auto project = shell::required_arg<std::string>(args, "project", name);
  if (!project) return std::unexpected(project.error());
  auto goal = shell::required_arg<std::string>(args, "goal", name);
  if (!goal) return std::unexpected(goal.error());
  auto agent = shell::optional_arg<std::string>(args, "agent", name);
  if (!agent) return std::unexpected(agent.error());
  auto effort = shell::optional_arg<std::string>(args, "effort", name);
  if (!effort) return std::unexpected(effort.error());
  auto auto_mode = shell::optional_arg<bool>(args, "autoMode", name);
  if (!auto_mode) return std::unexpected(auto_mode.error());
  // The fields are filled only after all five keys were read, so a refused request leaves the
  // caller's structure as it was. Missing optional keys are handed on as empty optionals, which
  // leaves the choice of a default to the body.
  fields.project = std::move(*project);
  fields.goal = std::move(*goal);
  fields.agent = std::move(*agent);
  fields.effort = std::move(*effort);
  fields.auto_mode = *auto_mode;
  return {};
}

CommandResult launch_mission_command(const Json& args) {
  constexpr std::string_view kName = "launch_mission";
  bodies::LaunchRequest request;
  // The shared keys go straight into the request, which is accepted here as a TypedFields. Keys
  // special to this command are read afterwards, so errors in the shared ones are reported first.
  if (auto read = read_typed_fields(args, kName, request); !read) return std::unexpected(read.error());
  auto goal_loop = shell::optional_arg<bool>(args, "goalLoop", kName);
  if (!goal_loop) return std::unexpected(goal_loop.error());
  auto attachments = shell::optional_arg<std::vector<std::string>>(args, "attachments", kName);
  if (!attachments) return std::unexpected(attachments.error());
  request.goal_loop = *goal_loop;
  // A missing list and an empty one become the same thing: no attachments.
  request.attachments = attachments->value_or(std::vector<std::string>{});
  return run_body(kName, {}, [&] { return bodies::launch_mission(request); });
}

CommandResult start_new_mission_command(const Json& args) {
  constexpr std::string_view kName = "start_new_mission";
  bodies::NewMissionRequest request;
  if (auto read = read_typed_fields(args, kName, request); !read) return std::unexpected(read.error());
  // Together with goalLoop this is what the command reads beyond the shared keys; unlike
  // launch_mission it takes no attachments.
  auto run_now = shell::optional_arg<bool>(args, "runNow", kName);
  if (!run_now) return std::unexpected(run_now.error());
  auto goal_loop = shell::optional_arg<bool>(args, "goalLoop", kName);
  if (!goal_loop) return std::unexpected(goal_loop.error());
  // Both flags stay optional, so the body can tell an absent flag from one sent as false.
  request.run_now = *run_now;
  request.goal_loop = *goal_loop;
  return run_body(kName, {}, [&] { return bodies::start_new_mission(request); });
}

CommandResult merge_mission_command(const Json& args) {
  auto key = project_and_id<std::int64_t>(args, "merge_mission");
  if (!key) return std::unexpected(key.error());
  // Runs in the command's own task and records no diagnostics of its own: the merge
  // logs under its own tags.
  return bodies::merge_mission(key->project, key->id);
}

CommandResult start_mission_from_doc_command(const Json& args) {
  constexpr std::string_view kName = "start_mission_from_doc";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto doc = shell::required_arg<std::string>(args, "doc", kName);
  if (!doc) return std::unexpected(doc.error());
  auto prompt = shell::required_arg<std::string>(args, "prompt", kName);
  if (!prompt) return std::unexpected(prompt.error());
  // The agent is the one key that may be missing; project, document and prompt must be present.
  auto agent = shell::optional_arg<std::string>(args, "agent", kName);
  if (!agent) return std::unexpected(agent.error());
  // Its failures are only logged, not reported.
  auto result = bodies::start_mission_from_doc(*project, *doc, *prompt, *agent);
  if (!result) system::log_line("mission", fmt::format("start_mission_from_doc failed: {}", result.error()));
  // The result goes back unchanged, so the caller also receives the failure text that was just
  // logged.
  return result;
}

// The project and the mission number of the pause and resume commands.
template <CommandResult (*Body)(const std::string&, std::int64_t)>
CommandResult mission_step_command(std::string_view name, const Json& args) {
  // The number is read as unsigned here, unlike in the other mission commands, so pause and resume
  // accept a different range of ids. The body is a template argument, so a new command of this
  // kind needs only a one-line handler, but the body must have exactly this signature.
  auto key = project_and_id<std::uint64_t>(args, name);
  if (!key) return std::unexpected(key.error());
  return run_body(name, {}, [&] { return Body(key->project, key->id); });
}

CommandResult pause_mission_command(const Json& args) {
  return mission_step_command<bodies::pause_mission>("pause_mission", args);
}
CommandResult resume_mission_command(const Json& args) {
  return mission_step_command<bodies::resume_mission>("resume_mission", args);
}

CommandResult merge_line_command(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "merge_line");
  if (!project) return std::unexpected(project.error());
  // Called directly, without run_body, just as merge_mission does with its own body.
  return bodies::merge_line(*project);
}

CommandResult missions_command(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "missions");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The list is built before the release is requested, so the answer is already complete when
  // memory is given back.
  auto list = bodies::mission_list(*hub);
  system::release_memory_soon();
  return list;
}

// The window sends each criterion as a pair: its text and its check command or null.
[[nodiscard]] std::expected<std::vector<mission::NewCriterion>, std::string> criteria_arg(const Json& args,
                                                                                        std::string_view name) {
  // Read as raw JSON and checked by hand, so that each malformed shape gets its own reason. For
  // example [["Builds", "make"], ["Reads well", null]] becomes two criteria, the first with the
  // check "make" and the second with none.
  auto value = shell::required_arg<Json>(args, "criteria", name);
  if (!value) return std::unexpected(value.error());
  // Wraps a reason in the same invalid-argument sentence for each case below, naming the key and
  // the command.
  auto refuse = [&](std::string reason) { return std::unexpected(shell::invalid_args("criteria", name, reason)); };
  if (!value->is_array())
    return refuse(fmt::format("invalid type: {}, expected a sequence", shell::describe_json_value(*value)));
  // One bad pair refuses the whole list, so the caller never gets a part of it. An empty array
  // passes and gives an empty list.
  std::vector<mission::NewCriterion> criteria;
  for (const Json& pair : *value) {
    if (!pair.is_array())
      return refuse(fmt::format("invalid type: {}, expected a tuple of size 2", shell::describe_json_value(pair)));
    // The length has to be settled before pair[0] and pair[1] are read. A pair such as ["Builds"]
    // stops here: leaving out the check is not the same as sending null.
    if (pair.size() != 2) return refuse(shell::invalid_length_reason(pair.size(), "a tuple of size 2"));
    if (!pair[0].is_string())
      return refuse(fmt::format("invalid type: {}, expected a string", shell::describe_json_value(pair[0])));
    mission::NewCriterion criterion{pair[0].get<std::string>(), std::nullopt};
    // A string sets the check and null leaves it empty; a number, boolean or other value is
    // refused, not converted.
    if (pair[1].is_string())
      criterion.check = pair[1].get<std::string>();
    else if (!pair[1].is_null())
      return refuse(fmt::format("invalid type: {}, expected a string", shell::describe_json_value(pair[1])));
    // Order and duplicates are kept just as the window sent them.
    criteria.push_back(std::move(criterion));
  }
  return criteria;
}

// Runs in the command's own task and writes no report of its own: the mission engine's
// sentence is the answer.
CommandResult define_mission_command(const Json& args) {
  constexpr std::string_view kName = "define_mission";
  auto key = project_and_id<std::int64_t>(args, kName);
  if (!key) return std::unexpected(key.error());
  auto criteria = criteria_arg(args, kName);
  if (!criteria) return std::unexpected(criteria.error());
  // The folder is checked only after the arguments are known to be good, and what it returns
  // supplies the hub folder for both the recording and the list.
  auto hub = bodies::checked_project_folder(key->project);
  if (!hub) return std::unexpected(hub.error());
  auto recorded = mission::record_mission_criteria(hub->hub_folder, key->id, *criteria);
  if (!recorded) return std::unexpected(recorded.error());
  // Sent only once the criteria are recorded, so a listener that reads the missions again finds
  // the new ones.
  bodies::notify_missions_changed(key->project, {"missions"});
  return bodies::mission_list(hub->hub_folder);
}

// The user declares the mission finished; a grading round then takes it up. Runs in the
// command's own task, and the mission engine's sentence is the answer on a refusal.
CommandResult finish_mission_command(const Json& args) {
  auto key = project_and_id<std::int64_t>(args, "finish_mission");
  if (!key) return std::unexpected(key.error());
  auto hub = bodies::checked_project_folder(key->project);
  if (!hub) return std::unexpected(hub.error());
  // The engine's refusal ends the command here, with no announcement and no grading round.
  auto finished = mission::finish_mission_by_user(*hub, key->id);
  if (!finished) return std::unexpected(finished.error());
  bodies::notify_missions_changed(key->project, {"missions"});
  // The hook may be empty. The mission then stays finished and the gap is only logged, so a
  // missing grader does not turn the user's action into an error.
  if (auto grade = bodies::mission_session_hooks().run_grading_round) grade(*hub);
  else system::log_line("mission", fmt::format("{} finished by the user: no grading round installed", key->id));
  return bodies::mission_list(hub->hub_folder);
}

// Ends a mission that is not merged. Only the form that keeps its tickets on the board
// is carried out; the window asks for nothing else.
CommandResult cancel_mission_command(const Json& args) {
  constexpr std::string_view kName = "cancel_mission";
  auto key = project_and_id<std::int64_t>(args, kName);
  if (!key) return std::unexpected(key.error());
  auto keep = shell::optional_arg<bool>(args, "keepTicket", kName);
  if (!keep) return std::unexpected(keep.error());
  auto hub = bodies::checked_project_folder(key->project);
  if (!hub) return std::unexpected(hub.error());
  // A missing flag counts as false and is refused as well. The test stands before the terminals
  // are detached, so a refused request has no effect on them.
  if (!keep->value_or(false))
    return std::unexpected(std::string("A mission is cancelled here only with its tickets kept on the board."));
  // A mission file that cannot be read, or one without a directory, skips the detaching but not
  // the cancellation; the engine below then decides what to answer.
  if (auto m = hub::read_mission_file(hub->hub_folder, key->id); m && m->directory) {
    // The hook is fetched once and may be empty, in which case the loop passes over the sessions
    // without doing anything.
    auto detach = bodies::mission_session_hooks().detach_terminal;
    for (const auto& session : project::folder_sessions(system::data_dir(), *m->directory))
      if (detach) detach(session);
  }
  // Comes after the detaching, so terminals let go above stay detached even if the engine refuses.
  if (auto cancelled = mission::cancel_mission_keeping_tickets(*hub, key->id); !cancelled)
    return std::unexpected(cancelled.error());
  // Also names the worktrees, which defining and finishing a mission leave out of their
  // announcements.
  bodies::notify_missions_changed(key->project, {"missions", "worktrees"});
  return bodies::mission_list(hub->hub_folder);
}

// The middle column lists the keys a handler reads, so a key added to a handler belongs here too.
// The names must also agree with the ones the handlers pass on for their error texts.
const shell::CommandRow kRows[] = {
    {"define_mission", "project,id,criteria", define_mission_command},
    {"finish_mission", "project,id", finish_mission_command},
    {"cancel_mission", "project,id,keepTicket", cancel_mission_command},
    {"missions", "project", missions_command},
    {"merge_line", "project", merge_line_command},
    {"pause_mission", "project,id", pause_mission_command},
    {"resume_mission", "project,id", resume_mission_command},
    {"start_mission_from_doc", "project,doc,prompt,agent", start_mission_from_doc_command},
    {"merge_mission", "project,id", merge_mission_command},
    {"start_new_mission", "project,goal,agent,effort,autoMode,runNow,goalLoop", start_new_mission_command},
    {"launch_mission", "project,goal,agent,effort,autoMode,attachments,goalLoop", launch_mission_command},
    {"pick_mission_files", "", pick_mission_files_command},
    {"start_mission", "project,id", start_mission_command},
};

}  // namespace

// Hands out a view of the static table, not a copy, so the caller has nothing to free.
std::span<const shell::CommandRow> missions_commands() { return kRows; }

}  // namespace bm::app::commands
