#include "commands/board.h"

#include "commands/command_support.h"
#include "issue_board.h"
#include "hub/hub_folders.h"
#include "project/board_prefs.h"
#include "shell/args.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

CommandResult board(const Json& args) {
  constexpr std::string_view kName = "board";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto hub = hub::project_hub_dir(system::data_dir(), *project);
  if (!hub) return logged_failure("board", kName, hub.error());
  auto built = build_board(*hub);
  if (!built) return logged_failure("board", kName, built.error());
  return board_view_json(*built);
}

CommandResult set_board_filter(const Json& args) {
  constexpr std::string_view kName = "set_board_filter";
  auto filter = optional_arg<std::string>(args, "filter", kName);
  if (!filter) return std::unexpected(filter.error());
  auto assignee = optional_arg<std::string>(args, "assignee", kName);
  if (!assignee) return std::unexpected(assignee.error());
  auto data = system::data_dir();
  if (*filter)
    if (auto set = project::set_board_filter_pref(data, **filter); !set) return std::unexpected(set.error());
  if (*assignee)
    if (auto set = project::set_board_assignee_pref(data, **assignee); !set) return std::unexpected(set.error());
  return Json(nullptr);
}

CommandResult archived_issues(const Json& args) {
  constexpr std::string_view kName = "archived_issues";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto limit = required_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  auto assignee = optional_arg<std::string>(args, "assignee", kName);
  if (!assignee) return std::unexpected(assignee.error());
  auto hub = hub::project_hub_dir(system::data_dir(), *project);
  if (!hub) return logged_failure("board", kName, hub.error());
  return archived_issues_json(list_archived_issues(*hub, *limit, *assignee));
}

CommandResult restore_issues(const Json& args) {
  constexpr std::string_view kName = "restore_issues";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto ids = required_arg<std::vector<std::int64_t>>(args, "ids", kName);
  if (!ids) return std::unexpected(ids.error());
  auto hub = hub::project_hub_dir(system::data_dir(), *project);
  if (!hub) return std::unexpected(hub.error());
  return Json(restore_archived_issues(*hub, *ids, acting_user()));
}

const shell::CommandRow kRows[] = {
    {"board", board},
    {"set_board_filter", set_board_filter},
    {"archived_issues", archived_issues},
    {"restore_issues", restore_issues},
};

}  // namespace

std::span<const shell::CommandRow> board_commands() { return kRows; }

}  // namespace bm::app::commands
