/*
 * Acts on a git operation that stopped in a project's work folder. Continue and abort share one
 * template that resolves the folder, runs the git step and then announces the change. The third
 * command leaves the operation paused and starts an agent session in that folder, with a prompt
 * built from the paused state. The commands run their work inside run_body, and an error from any
 * step goes back as the command's error text.
 */
#include "commands/paused_operations.h"

#include <filesystem>
#include <optional>
#include <string>

#include "agent/cmdline.h"
#include "agent/session_helpers.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "git/change_actions.h"
#include "git/change_list.h"
#include "git/paused_operation.h"
#include "mission/launch/approval.h"
#include "project/worktree_state.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/paths.h"
#include "task_frame.h"
#include "work_folder.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
namespace fs = std::filesystem;

// The git step is a template argument, so continue and abort differ only in the function and the
// command name they pass. A new step needs the same signature: it takes the folder and returns
// nothing or an error text.
template <std::expected<void, std::string> (*Step)(const fs::path&)>
CommandResult paused_step(std::string_view name, const Json& args) {
  auto where = read_work_folder_args(args, name);
  if (!where) return std::unexpected(where.error());
  return run_body(name, {}, [&]() -> CommandResult {
    auto folder = project_work_folder(where->project, where->worktree);
    if (!folder) return std::unexpected(folder.error());
    if (auto done = Step(*folder); !done) return std::unexpected(done.error());
    // Reached only after the step succeeded. The worktree is marked dirty before the notice goes
    // out, so a reader woken by the notice finds the mark already set.
    project::mark_worktree_dirty(folder->string());
    bodies::notify_missions_changed(where->project, {"worktrees"});
    return Json(nullptr);
  });
}

CommandResult paused_continue_command(const Json& args) {
  return paused_step<git::continue_paused_operation>("paused_continue", args);
}
CommandResult paused_abort_command(const Json& args) {
  return paused_step<git::abort_paused_operation>("paused_abort", args);
}

// The conflicts handed to a new session of the project's agent in the work folder; its id.
[[nodiscard]] std::expected<std::string, std::string> hand_conflicts_to_agent(const WorkFolderArgs& where) {
  auto folder = project_work_folder(where.project, where.worktree);
  if (!folder) return std::unexpected(folder.error());
  // The paused operation is looked up at the repository root, with the work folder itself as the
  // fallback when no root is found. The session still starts in the work folder.
  std::string root = git::repo_root(*folder).value_or(folder->string());
  auto paused = git::paused_operation(root);
  // With nothing paused there is nothing to hand over, and the caller gets the bare word "missing"
  // instead of a sentence.
  if (!paused) return std::unexpected(std::string("missing"));
  auto hub = hub_dir_of_project(where.project);
  if (!hub) return std::unexpected(hub.error());
  auto zor = agent::find_zor_binary();
  if (!zor)
    return std::unexpected(std::string(system::ui_is_korean()
                                           ? "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다."
                                           : "The app has no brindlemor-zor to start terminal sessions with."));
  // No engine is passed in, so the choice comes from what resolves for this hub.
  agent::AgentChoice choice = agent::resolve_agent_choice(*hub, std::nullopt, std::nullopt);
  auto project_folder = find_project_folder(where.project);
  if (!project_folder) return std::unexpected(project_folder.error());

  const fs::path data = system::data_dir();
  agent::SessionLaunch launch;
  launch.engine = choice.agent;
  // An empty effort is replaced by the word "default", so the launch always carries a value.
  launch.effort = choice.effort.empty() ? "default" : choice.effort;
  launch.cwd = folder->string();
  launch.project = project_folder->string();
  launch.hub = hub->string();
  launch.name = agent::new_session_name(choice.agent);
  launch.request = git::conflict_handoff_prompt(root, *paused);
  // The model travels as an environment variable, and only when the choice names one; otherwise
  // the variable is not added.
  if (choice.model) launch.env.emplace_back("BRINDLEMOR_MODEL", *choice.model);
  const std::string approval = mission::approval_mode(data);
  agent::RulesDelivery rules = agent::deliver_agent_rules(data);
  // The callback builds the agent's command line when the session start asks for it. It holds its
  // own copies of approval and rules, so it does not depend on this function's locals.
  return agent::start_agent_session(
      data, *zor, launch, std::nullopt, true,
      [approval, rules](const std::string& engine, const std::string& request, const agent::ToolContext& context) {
        return agent::interactive_agent_argv(engine, request, approval, context, rules);
      });
}

CommandResult paused_agent_command(const Json& args) {
  constexpr std::string_view kName = "paused_agent";
  auto where = read_work_folder_args(args, kName);
  if (!where) return std::unexpected(where.error());
  return run_body(kName, {}, [&]() -> CommandResult {
    auto session = hand_conflicts_to_agent(*where);
    if (!session) return std::unexpected(session.error());
    return Json(*session);
  });
}

const shell::CommandRow kRows[] = {
    {"paused_continue", "project,worktree", paused_continue_command},
    {"paused_abort", "project,worktree", paused_abort_command},
    {"paused_agent", "project,worktree", paused_agent_command},
};

}  // namespace

std::span<const shell::CommandRow> paused_operations_commands() { return kRows; }

}  // namespace bm::app::commands
