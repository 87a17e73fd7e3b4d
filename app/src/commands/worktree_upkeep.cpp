/*
 * Brings a project's worktree up to date with a base, or removes it. Both handlers check their
 * arguments first, then find the project's hub and do the work inside run_body. Change notices go
 * out only after success; a failure returns its error text instead.
 */
#include "commands/worktree_upkeep.h"

#include <string>

#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "project/worktree_state.h"
#include "mission/worktrees/worktree_upkeep.h"
#include "shell/args.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;

CommandResult catch_up_worktree_command(const Json& args) {
  constexpr std::string_view kName = "catch_up_worktree";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto worktree = shell::required_arg<std::string>(args, "worktree", kName);
  if (!worktree) return std::unexpected(worktree.error());
  auto base = shell::required_arg<std::string>(args, "base", kName);
  if (!base) return std::unexpected(base.error());
  // The body refers to this function's locals, so it must finish before the command returns.
  return run_body(kName, {}, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto sentence = mission::catch_up_with_base(*hub, *worktree, *base);
    if (!sentence) return std::unexpected(sentence.error());
    // Marked before the notice goes out, so whoever reacts to the notice finds the mark already
    // set.
    project::mark_worktree_dirty(*worktree);
    bodies::notify_missions_changed(*project, {"worktrees"});
    return Json(*sentence);
  });
}

CommandResult remove_project_worktree_command(const Json& args) {
  constexpr std::string_view kName = "remove_project_worktree";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto worktree = shell::required_arg<std::string>(args, "worktree", kName);
  if (!worktree) return std::unexpected(worktree.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto removed = mission::remove_worktree_of_project(system::data_dir(), *hub, *worktree);
    if (!removed) return std::unexpected(removed.error());
    // A removal is announced for missions and issues as well, while catching up concerns worktrees
    // alone.
    bodies::notify_missions_changed(*project, {"missions", "issues", "worktrees"});
    return Json(nullptr);
  });
}

// The second column repeats the argument keys each handler reads; change both together.
const shell::CommandRow kRows[] = {
    {"catch_up_worktree", "project,worktree,base", catch_up_worktree_command},
    {"remove_project_worktree", "project,worktree", remove_project_worktree_command},
};

}  // namespace

std::span<const shell::CommandRow> worktree_upkeep_commands() { return kRows; }

}  // namespace bm::app::commands
