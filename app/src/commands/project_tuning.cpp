/*
 * Reads and changes one project's settings and carries out the larger actions of its menu, up to
 * deleting it. The commands share one shape: check the arguments, enter run_blocking, resolve the
 * project to its hub folder, call the module that does the work, and answer with what that module
 * returned. Commands that change branches, worktrees or the project list also send a change
 * notice, and only after the work succeeded. Pausing the boost is the exception to the
 * single-project shape, as it goes through every listed project.
 */
#include "commands/project_tuning.h"

#include <fmt/format.h>
#include <optional>
#include <string>

#include "commands/command_support.h"
#include "desktop_paths.h"
#include "terminal_view.h"
#include "bodies/mission_services.h"
#include "hub/hub_folders.h"
#include "merge/project_target.h"
#include "merge/user_worktree.h"
#include "merge/work_branch_merge.h"
#include "project/project_boost.h"
#include "project/project_menu_state.h"
#include "project/project_ops.h"
#include "project/project_removal.h"
#include "project/shared_reads.h"
#include "project/project_tuning.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

CommandResult project_boost(const Json& args) {
  constexpr std::string_view kName = "project_boost";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The boost is read against the number of open missions, taken from the cached count and not
    // from a fresh read of the missions.
    return project::boost_to_json(project::read_memory_boost(*hub, project::cached_open_mission_count(*hub)));
  });
}

CommandResult set_project_boost(const Json& args) {
  constexpr std::string_view kName = "set_project_boost";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto enabled = required_arg<bool>(args, "enabled", kName);
  if (!enabled) return std::unexpected(enabled.error());
  // Holds an optional inside the expected result. An absent target is passed on as absent, so
  // write_memory_boost can tell it from a target of 0.
  auto target = optional_arg<std::uint64_t>(args, "target", kName);
  if (!target) return std::unexpected(target.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto boost = project::write_memory_boost(*hub, *enabled, *target);
    if (!boost) return std::unexpected(boost.error());
    // The answer is the boost that write_memory_boost returned, so the window shows what was
    // stored and not what it sent.
    return project::boost_to_json(*boost);
  });
}

// Every listed project with a folder; a project that cannot be handled is left out.
CommandResult pause_all_projects_boost(const Json& args) {
  constexpr std::string_view kName = "pause_all_projects_boost";
  auto pause = required_arg<bool>(args, "pause", kName);
  if (!pause) return std::unexpected(pause.error());
  return run_blocking(kName, [&]() -> CommandResult {
    // Maps each project's folder name to its new boost. With three listed projects of which one
    // has no path, the answer has at most two keys. Failures inside the loop never fail the
    // command, so the window learns of a skipped project only by its missing key.
    Json answer = Json::object();
    for (const auto& entry : hub::list_project_hubs(system::data_dir())) {
      if (!entry.path) continue;
      auto hub = hub_dir_of_project(entry.folder);
      if (!hub) continue;
      if (auto boost = project::pause_memory_boost(*hub, *pause)) answer[entry.folder] = project::boost_to_json(*boost);
    }
    return answer;
  });
}

CommandResult set_project_stack_depth(const Json& args) {
  constexpr std::string_view kName = "set_project_stack_depth";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto depth = required_arg<std::uint64_t>(args, "depth", kName);
  if (!depth) return std::unexpected(depth.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The writer returns the depth it stored, and that value is the answer. The window should take
    // it over instead of keeping the number it sent.
    auto stored = project::write_stack_depth(*hub, *depth);
    if (!stored) return std::unexpected(stored.error());
    return Json(*stored);
  });
}

// The text setters of the merge settings share their frame.
template <auto Writer>
CommandResult set_text_setting(std::string_view name, std::string_view key, const Json& args) {
  // The command name is used in argument errors and as the name of the blocking task, while key is
  // the argument that holds the text. Both come from the thin wrappers below and have to match
  // their rows in kRows.
  auto project = required_arg<std::string>(args, "project", name);
  if (!project) return std::unexpected(project.error());
  auto value = required_arg<std::string>(args, key, name);
  if (!value) return std::unexpected(value.error());
  return run_blocking(name, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // Writer is fixed at compile time. It has to accept the hub and a text and return an expected
    // value that Json can be built from. Whether the text is an allowed value is for the writer to
    // decide; its error goes back as it is.
    auto stored = Writer(*hub, *value);
    if (!stored) return std::unexpected(stored.error());
    return Json(*stored);
  });
}

// Binds the shared frame to the pass wait writer; the text arrives under the key "wait".
CommandResult set_project_pass_wait(const Json& args) {
  return set_text_setting<project::write_pass_wait>("set_project_pass_wait", "wait", args);
}

// The same frame for the finish mode, whose text arrives under the key "finish".
CommandResult set_project_finish(const Json& args) {
  return set_text_setting<project::write_finish_mode>("set_project_finish", "finish", args);
}

CommandResult set_project_target(const Json& args) {
  constexpr std::string_view kName = "set_project_target";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  // Two layers: the outer one reports a malformed argument, the inner one says whether a branch
  // was given at all.
  auto branch = optional_arg<std::string>(args, "branch", kName);
  if (!branch) return std::unexpected(branch.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // Stays empty when no branch was given, which is how the writer is told that none is wanted.
    // Otherwise it is a view into the branch argument, which outlives this lambda's body, so
    // nothing needs to be copied.
    std::optional<std::string_view> wanted;
    if (*branch) wanted = **branch;
    auto stored = merge::write_target_branch(*hub, wanted);
    if (!stored) return std::unexpected(stored.error());
    // The notice follows the write, so whoever reads the worktrees because of it meets the new
    // target.
    bodies::notify_missions_changed(*project, {"worktrees"});
    // The stored target is itself optional: a branch name is answered as a string, and no target
    // as null.
    return *stored ? Json(**stored) : Json(nullptr);
  });
}

CommandResult project_menu_state(const Json& args) {
  constexpr std::string_view kName = "project_menu_state";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The state is complete before the memory release is requested on the next line, so it covers
    // the temporary data of building it.
    Json state = project::build_project_menu_state(system::data_dir(), *hub);
    system::release_memory_after_task();
    return state;
  });
}

CommandResult merge_project_work_branch(const Json& args) {
  constexpr std::string_view kName = "merge_project_work_branch";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto branch = required_arg<std::string>(args, "branch", kName);
  if (!branch) return std::unexpected(branch.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // On success the merge returns a sentence for the user, and that sentence is the whole answer.
    // A failed merge returns its error and sends no notice.
    auto sentence = merge::merge_work_branch(*hub, *branch);
    if (!sentence) return std::unexpected(sentence.error());
    bodies::notify_missions_changed(*project, {"worktrees"});
    return Json(*sentence);
  });
}

CommandResult create_project_worktree(const Json& args) {
  constexpr std::string_view kName = "create_project_worktree";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto branch = required_arg<std::string>(args, "branch", kName);
  if (!branch) return std::unexpected(branch.error());
  // The base is optional and is handed on as such, so what a missing base means is settled in
  // create_user_worktree, not here.
  auto base = optional_arg<std::string>(args, "base", kName);
  if (!base) return std::unexpected(base.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The new worktree's path is the answer, given only once the worktree exists and the notice
    // has been sent.
    auto path = merge::create_user_worktree(*hub, *branch, *base);
    if (!path) return std::unexpected(path.error());
    bodies::notify_missions_changed(*project, {"worktrees"});
    return Json(*path);
  });
}

// The sidebar's name of a project; the project list is read again by every window.
CommandResult rename_project(const Json& args) {
  constexpr std::string_view kName = "rename_project";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto to = required_arg<std::string>(args, "to", kName);
  if (!to) return std::unexpected(to.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The result describes the project after the rename, with a name, an optional folder and an
    // optional note. The answer is built from it and not from the requested name.
    auto renamed = project::rename_project(*hub, *to);
    if (!renamed) return std::unexpected(renamed.error());
    bodies::notify_missions_changed("", {"settings"});
    // The path is null when the project has no folder, so the key is present either way, unlike
    // note.
    Json answer{{"name", renamed->name}, {"path", renamed->folder ? Json(renamed->folder->path) : Json(nullptr)}};
    // The note is there only when the folder kept its old name.
    if (renamed->folder_note) answer["note"] = *renamed->folder_note;
    return answer;
  });
}

// The project leaves the list; its folder and every record stay for when it is added again.
CommandResult remove_project_from_list(const Json& args) {
  constexpr std::string_view kName = "remove_project_from_list";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // Returns the ids of the sessions that ended with the project, which are needed for the
    // clean-up below.
    auto ended = project::unlist_project(system::data_dir(), *hub);
    if (!ended) return std::unexpected(ended.error());
    // The window side still holds terminal attachments for the ended sessions. They are dropped
    // before the notice, so nothing redraws a terminal whose session is gone.
    for (const auto& id : *ended) drop_terminal_attachment(id);
    // The token is bumped before the notice is sent. In the other order, a window reacting to the
    // notice could still be given the listing kept from before the change.
    project::bump_change_token(std::nullopt, {});
    bodies::notify_missions_changed(*project, {"settings"});
    return Json(nullptr);
  });
}

// The project's folder goes to the Trash; its hub data is deleted for good.
CommandResult delete_project_completely(const Json& args) {
  constexpr std::string_view kName = "delete_project_completely";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The step that moves the folder to the Trash is passed in as a function. If the deletion
    // reports an error, the command ends here, with no terminals dropped, no log line and no
    // notice.
    auto ended = project::delete_project(system::data_dir(), *hub, move_to_trash);
    if (!ended) return std::unexpected(ended.error());
    // The same clean-up order as in remove_project_from_list: terminals, token, then the notice.
    for (const auto& id : *ended) drop_terminal_attachment(id);
    project::bump_change_token(std::nullopt, {});
    system::log_line("project", fmt::format("deleted project {} completely; invalidated sidebar cache and emitted "
                                            "settings+vault refresh",
                                            *project));
    // The notice names the vault as well as the settings, because here the project's data is gone
    // too and not just its place in the list.
    bodies::notify_missions_changed(*project, {"settings", "vault"});
    return Json(nullptr);
  });
}

// The middle field lists the argument names the handler reads. Keep it in step with the handler,
// including optional ones such as target, branch and base.
const shell::CommandRow kRows[] = {
    {"project_boost", "project", project_boost},
    {"set_project_boost", "project,enabled,target", set_project_boost},
    {"pause_all_projects_boost", "pause", pause_all_projects_boost},
    {"set_project_stack_depth", "project,depth", set_project_stack_depth},
    {"set_project_pass_wait", "project,wait", set_project_pass_wait},
    {"set_project_finish", "project,finish", set_project_finish},
    {"set_project_target", "project,branch", set_project_target},
    {"project_menu_state", "project", project_menu_state},
    {"merge_project_work_branch", "project,branch", merge_project_work_branch},
    {"create_project_worktree", "project,branch,base", create_project_worktree},
    {"rename_project", "project,to", rename_project},
    {"remove_project_from_list", "project", remove_project_from_list},
    {"delete_project_completely", "project", delete_project_completely},
};

}  // namespace

std::span<const shell::CommandRow> project_tuning_commands() { return kRows; }

}  // namespace bm::app::commands
