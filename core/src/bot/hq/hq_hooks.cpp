#include "bot/hq/hq_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "agent/program_folders.h"
#include "agent/engine.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/run_worktree.h"
#include "bot/judgment_run.h"
#include "bot/workflow_bot_step.h"
#include "hub/hub_folders.h"
#include "mission/launch/approval.h"
#include "mission/workflow_steps/runners.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "system/time.h"
#include "workflow/run_driver.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// The last line of the output that holds more than white space.
std::string_view last_non_blank_line(std::string_view text) {
  std::string_view last;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!system::trim(line).empty()) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return last;
}

}  // namespace

std::expected<std::string, std::string> ask_hq_engine(const HqHookEnv&, const Bot& bot, const std::string& prompt,
                                                       const fs::path& root) {
  const char* engine = std::getenv("BRINDLEMOR_HQ_ENGINE");
  if (engine && std::string_view(engine) == "off")
    return std::unexpected(std::string("the engine is turned off (BRINDLEMOR_HQ_ENGINE=off)"));
  return engine_model_call(root)(bot, prompt, std::nullopt);
}

std::expected<std::string, std::string> run_hq_workflow(const HqHookEnv& env, const Bot& bot,
                                                         const std::string& prompt, const std::string& project) {
  auto hubs = hub::list_project_hubs(env.data);
  auto found = std::find_if(hubs.begin(), hubs.end(), [&](const hub::ProjectHub& h) { return h.folder == project; });
  if (found == hubs.end()) return std::unexpected(fmt::format("There is no project {}.", project));
  if (!found->path) return std::unexpected(fmt::format("The project {} has no folder.", found->name));
  auto workflows = workflow::workflows_dir_in(env.data, found->folder);
  if (!workflows) return std::unexpected(workflows.error());

  workflow::Workflow flow;
  flow.id = env.order_id + kHqWorkflowBase;
  flow.name = system::ui_is_korean() ? "총사령부" : "Zoderiz UD";
  flow.routine.kind = "none";
  flow.created = static_cast<double>(system::unix_time_ms()) / 1000.0 - 978307200.0;
  workflow::Step step;
  step.kind = "agent";
  step.engine = bot.engine;
  step.prompt = prompt;
  flow.steps.push_back(std::move(step));

  // The run works where any run of the project does: a worktree of its target branch
  // when its checkout is protected, else the project folder.
  const fs::path project_folder = *found->path;
  fs::path place = project_folder;
  const fs::path hub_folder = hub::hub_dir_for_project(project_folder, env.data);
  std::error_code ec;
  if (fs::is_directory(hub_folder, ec)) {
    auto prepared = prepare_run_worktree(env.data, project_folder, hub_folder, flow.steps);
    if (prepared)
      place = *prepared;
    else
      system::log_line("workflow",
                       fmt::format("run preparation in {} failed: {}", project_folder.string(), prepared.error()));
  }

  workflow::RunContext context;
  context.workflows_dir = *workflows;
  context.project_folder = place;
  if (place != project_folder) context.origin_folder = project_folder;
  context.data = env.data;
  // The program's own companion and folder first: steps call `brindlemor-zor` by name.
  context.search_path = agent::path_with_program_folders(agent::agent_search_path());
  context.approval = mission::approval_mode(env.data);
  context.step_tools = true;
  mission::register_workflow_step_runners(context);
  register_bot_step_runner(context);

  auto run = workflow::start_workflow_run(context, flow, "hq");
  if (!run) return std::unexpected(run.error());
  // No run record: the runner declined to start it.
  if (!*run)
    return std::unexpected(
        std::string(system::ui_is_korean() ? "이 workflow는 이미 실행 중입니다." : "This workflow is already running."));
  if ((*run)->steps.empty()) return std::unexpected(std::string("The run had no step."));
  const auto& last = (*run)->steps.back();
  if (last.state == "succeeded") return last.output;
  return std::unexpected(fmt::format("{} ({})", last.state, summary_line(last_non_blank_line(last.output))));
}

HqHooks default_hq_hooks(const HqHookEnv& env) {
  return HqHooks{
      [env](const Bot& bot, const std::string& prompt, const fs::path& root) {
        return ask_hq_engine(env, bot, prompt, root);
      },
      [env](const Bot& bot, const std::string& prompt, const std::string& project) {
        return run_hq_workflow(env, bot, prompt, project);
      },
  };
}

}  // namespace bm::bot
