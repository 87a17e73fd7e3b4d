#include "commands/project_tree.h"

#include <filesystem>
#include <optional>
#include <string>

#include "hub_changed.h"
#include "project/project_boost.h"
#include "project/tree_cache.h"
#include "shell/args.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "workflow/workflow_file.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::required_arg;

// Called on every hub change and pane opening: the tree comes from the kept listing
// while it is fresh, and a failure is the window's to show, not a diagnostics event.
CommandResult project_tree(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "project_tree");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  auto data = system::data_dir();
  auto workflows = workflow::workflows_dir_in(data, *project);
  std::optional<std::filesystem::path> workflows_folder;
  if (workflows) workflows_folder = *workflows;
  project::ProjectSidebarListing tree = project::cached_sidebar_listing(*hub, workflows_folder, data);
  if (!tree.missed)
    tree.boost = project::boost_to_json(project::read_memory_boost(*hub, project::cached_open_mission_count(*hub)));
  system::release_memory_soon();
  return project::sidebar_listing_to_json(tree);
}

const shell::CommandRow kRows[] = {
    {"project_tree", "project", project_tree},
};

}  // namespace

std::span<const shell::CommandRow> project_tree_commands() { return kRows; }

}  // namespace bm::app::commands
