/*
 * Turns a change in a project's hub into a sidebar epoch and a "hub-changed" event for the window,
 * and finds a project's folders from its key. Notifying first asks changed_hub_areas for the
 * epoch, which for a named project advances on an area in kSidebarAreas or on an empty list, then
 * sends the payload and wakes the bot watch with the same project and areas. The hub watcher's
 * path classification also calls changed_hub_areas directly, so an epoch can advance before an
 * event goes out.
 */
#include "hub_changed.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "desktop_services.h"
#include "hub/hub_folders.h"
#include "project/shared_reads.h"
#include "shell/events.h"
#include "system/language.h"
#include "system/paths.h"

namespace bm::app {
namespace fs = std::filesystem;
namespace {

// "seen.json" is the hub watcher's name for the read marks, "seen" the commands' one.
constexpr std::string_view kSidebarAreas[] = {"seen",     "seen.json", "docs",      "boost",    "issues",
                                              "missions", "channels",  "messages",  "settings", "workflows",
                                              "worktrees"};

bool holds(const std::vector<std::string>& areas, std::string_view word) {
  return std::find(areas.begin(), areas.end(), word) != areas.end();
}

}  // namespace

Json to_json(const HubChanged& change) {
  return Json{{"project", change.project}, {"areas", change.areas}, {"epoch", change.epoch}, {"at", change.at}};
}

std::uint64_t changed_hub_areas(const fs::path& data, std::string_view project, const std::vector<std::string>& areas) {
  if (project.empty()) {
    if (areas.empty() || holds(areas, "agents") || holds(areas, "settings"))
      project::bump_change_token(std::nullopt, {});
    return 0;
  }
  // One match is enough: {"agents", "docs"} bumps because of "docs", while {"agents"} alone gives
  // 0 here. The comparison is exact, case included, and the bump receives the whole list.
  bool matters = areas.empty() || std::any_of(std::begin(kSidebarAreas), std::end(kSidebarAreas),
                                              [&](std::string_view word) { return holds(areas, word); });
  if (!matters) return 0;
  return project::bump_change_token(data / "hub" / std::string(project), areas);
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void emit_hub_changed(const shell::EventBus& events, const HubChanged& change) {
  events.emit("hub-changed", to_json(change));
}

void notify_hub_changed(const shell::EventBus& events, std::string project, std::vector<std::string> areas) {
  HubChanged change;
  // The epoch is taken while project and areas still hold their values; after the moves below,
  // later steps must read from change.
  change.epoch = changed_hub_areas(system::data_dir(), project, areas);
  change.at = unix_millis_now();
  change.project = std::move(project);
  change.areas = std::move(areas);
  emit_hub_changed(events, change);
  wake_bot_watch(change.project, change.areas);
}

[[nodiscard]] std::expected<fs::path, std::string> hub_dir_of_project(std::string_view project) {
  return hub::project_hub_dir(system::data_dir(), project);
}

[[nodiscard]] std::expected<fs::path, std::string> find_project_folder(std::string_view project) {
  for (const auto& hub : hub::list_project_hubs(system::data_dir())) {
    // The first hub with this key decides: if it records no path, the search stops and the caller
    // gets the error text.
    if (hub.folder != project) continue;
    if (hub.path) return fs::path(*hub.path);
    break;
  }
  return std::unexpected(std::string(system::ui_is_korean() ? "이 프로젝트의 폴더를 찾지 못했습니다."
                                                            : "This project's folder could not be found."));
}

void add_template_extension(std::string& name) { name += ".brindlemor"; }

}  // namespace bm::app
