#include "commands/board.h"

#include <filesystem>
#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_support.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_moves.h"
#include "hub/mission_files.h"
#include "issues/issue_board.h"
#include "project/board_prefs.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/shared_value.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

CommandResult board(const Json& args) {
  constexpr std::string_view kName = "board";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return logged_failure(kName, hub.error());
  auto built = issues::build_board(*hub);
  if (!built) return logged_failure(kName, built.error());
  return issues::board_view_json(*built);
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
  auto hub = hub_dir_of_project(*project);
  if (!hub) return logged_failure(kName, hub.error());
  return issues::archived_issues_json(issues::list_archived_issues(*hub, *limit, *assignee));
}

// The hub and the issue numbers that the commands on many tickets read.
[[nodiscard]] std::expected<std::pair<std::filesystem::path, std::vector<std::int64_t>>, std::string> hub_and_ids(
    const Json& args, std::string_view command) {
  auto project = required_arg<std::string>(args, "project", command);
  if (!project) return std::unexpected(project.error());
  auto ids = required_arg<std::vector<std::int64_t>>(args, "ids", command);
  if (!ids) return std::unexpected(ids.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  return std::pair{std::move(*hub), std::move(*ids)};
}

CommandResult restore_issues(const Json& args) {
  constexpr std::string_view kName = "restore_issues";
  auto target = hub_and_ids(args, kName);
  if (!target) return std::unexpected(target.error());
  auto& [hub, ids] = *target;
  return Json(issues::restore_archived_issues(hub, ids, acting_user()));
}

system::SharedValue<MissionDiscarder> g_discarder;

CommandResult dismiss_issues(const Json& args) {
  constexpr std::string_view kName = "dismiss_issues";
  auto target = hub_and_ids(args, kName);
  if (!target) return std::unexpected(target.error());
  auto& [hub, ids] = *target;
  auto folder = project_folder_checked(hub);
  if (!folder) return std::unexpected(folder.error());
  // Which tickets wait on a mission must be known before dismissal archives them.
  std::map<std::int64_t, std::int64_t> waiting_missions;
  for (std::int64_t id : ids)
    if (auto issue = hub::read_hub_issue(hub, id); issue && issue->status == "waiting" && issue->mission)
      waiting_missions[id] = *issue->mission;
  std::vector<std::int64_t> dismissed = hub::dismiss_board_issues(hub, ids, acting_user());
  MissionDiscarder discard = g_discarder.get();
  for (std::int64_t id : dismissed) {
    auto waiting = waiting_missions.find(id);
    if (waiting == waiting_missions.end()) continue;
    auto mission = hub::read_mission_file(hub, waiting->second);
    if (!mission || mission->status == "merged") continue;
    if (!discard) {
      system::log_line("mission", fmt::format("mission {} of #{} not discarded: no mission engine is running.",
                                              waiting->second, id));
      continue;
    }
    if (auto done = discard(*folder, hub, waiting->second); !done)
      system::log_line("mission",
                       fmt::format("mission {} of #{} not discarded: {}", waiting->second, id, done.error()));
  }
  return Json(dismissed);
}

const shell::CommandRow kRows[] = {
    {"board", "project", board},
    {"set_board_filter", "filter,assignee", set_board_filter},
    {"archived_issues", "project,limit,assignee", archived_issues},
    {"restore_issues", "project,ids", restore_issues},
    {"dismiss_issues", "project,ids", dismiss_issues},
};

}  // namespace

std::span<const shell::CommandRow> board_commands() { return kRows; }

void set_mission_discarder(MissionDiscarder discarder) {
  g_discarder.set(std::move(discarder));
}

}  // namespace bm::app::commands
