#include "commands/project_tuning.h"

#include "commands/command_support.h"
#include "hub/hub_folders.h"
#include "project/project_boost.h"
#include "shell/args.h"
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
    return project::boost_to_json(project::read_memory_boost(*hub, project::cached_open_mission_count(*hub)));
  });
}

CommandResult set_project_boost(const Json& args) {
  constexpr std::string_view kName = "set_project_boost";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto enabled = required_arg<bool>(args, "enabled", kName);
  if (!enabled) return std::unexpected(enabled.error());
  auto target = optional_arg<std::uint64_t>(args, "target", kName);
  if (!target) return std::unexpected(target.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    auto boost = project::write_memory_boost(*hub, *enabled, *target);
    if (!boost) return std::unexpected(boost.error());
    return project::boost_to_json(*boost);
  });
}

// Every listed project with a folder; a project that cannot be handled is left out.
CommandResult pause_all_projects_boost(const Json& args) {
  constexpr std::string_view kName = "pause_all_projects_boost";
  auto pause = required_arg<bool>(args, "pause", kName);
  if (!pause) return std::unexpected(pause.error());
  return run_blocking(kName, [&]() -> CommandResult {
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

const shell::CommandRow kRows[] = {
    {"project_boost", "project", project_boost},
    {"set_project_boost", "project,enabled,target", set_project_boost},
    {"pause_all_projects_boost", "pause", pause_all_projects_boost},
};

}  // namespace

std::span<const shell::CommandRow> project_tuning_commands() { return kRows; }

}  // namespace bm::app::commands
