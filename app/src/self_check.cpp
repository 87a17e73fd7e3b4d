/*
 * Counts what the stores under the data folder hold and returns the figures as JSON. self_check
 * goes through the project hubs, project_entry asks each store's own reader about one hub, and the
 * calendar is counted once for the whole data folder. The stores' contents stay out of the result;
 * it carries counts, folder keys, project and channel names and the home path.
 */
#include "self_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "bot/bot_folders.h"
#include "calendar/calendar_events.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "project/channel_rows.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "workflow/workflow_file.h"

namespace bm::app {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChannelLimit = 1000;

Json issue_counts(const fs::path& hub) {
  Json counts = Json::object();
  // The four states start at zero, so an empty board still shows them.
  for (const char* state : {"todo", "doing", "review", "done"}) counts[state] = 0;
  for (const auto& issue : hub::read_issues(hub)) {
    std::string_view status = issue->status();
    if (auto it = counts.find(status); it != counts.end()) *it = it->get<std::uint64_t>() + 1;
  }
  counts["archived"] = hub::archived_issue_count(hub);
  return counts;
}

Json channel_counts(const fs::path& hub) {
  std::vector<std::string> names = project::list_channels(hub);
  // Sorting makes the order in which channels are added independent of the order list_channels
  // returns.
  std::sort(names.begin(), names.end());
  Json counts = Json::object();
  for (const auto& name : names) counts[name] = project::recent_channel_message_count(hub, name, kChannelLimit);
  return counts;
}

Json project_entry(const fs::path& data, const hub::ProjectHub& project) {
  fs::path hub = hub::hub_root(data) / project.folder;
  Json entry = Json::object();
  entry["key"] = project.folder;
  entry["name"] = project.name;
  entry["issues"] = issue_counts(hub);
  entry["channels"] = channel_counts(hub);
  entry["docs"] = hub::read_docs_folder(hub).size();
  entry["missions"] = hub::read_missions(hub).size();
  auto workflows = workflow::workflows_dir_in(data, project.folder);
  // A project without a workflows location gets 0 here instead of a missing key; the bots below
  // are handled alike.
  entry["workflows"] = workflows ? workflow::list_workflows(*workflows).size() : 0;
  auto bots = bot::project_bots_location(data, project.folder);
  entry["bots"] = bots ? bot::list_bots(*bots).size() : 0;
  return entry;
}

}  // namespace

std::string self_check() {
  fs::path data = system::data_dir();
  Json projects = Json::array();
  for (const auto& project : hub::list_project_hubs(data)) projects.push_back(project_entry(data, project));
  // The size is read before projects is moved into the result below.
  system::log_line("app",
                   fmt::format("self check read {} project(s) in {}", projects.size(), system::display_path(data)));
  Json out = Json::object();
  out["platform"] = "linux";
  out["home"] = system::display_path(data);
  out["projects"] = std::move(projects);
  out["calendar"] = calendar::calendar_events(data).size();
  return system::json_text(out);
}

}  // namespace bm::app
