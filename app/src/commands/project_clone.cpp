/*
 * Clones a repository for the window and lets the window stop it while it runs. Each clone gets a
 * shared stop flag, registered under the window's clone id before the work starts and removed when
 * it ends. stop_clone runs as a separate command and only sets that flag, so the clone ends when
 * it notices it. Progress goes to the window as events carrying the same id.
 */
#include "commands/project_clone.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "mission/setup/add_project.h"
#include "shell/args.h"
#include "system/paths.h"
#include "system/text.h"
#include "window_events.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// The stop flags of the clones the window started, by the window's clone id.
struct CloneRegistry {
  std::mutex mutex;
  std::map<std::string, mission::CloneStopFlag, std::less<>> flags;  // guarded by mutex
};

CloneRegistry& clone_registry() {
  // Created on first use and shared by all commands in the process; the language makes this first
  // construction thread-safe.
  static CloneRegistry registry;
  return registry;
}

// Where clones go: BRINDLEMOR_PROJECTS when not blank, else Brindlemor/projects at home.

CommandResult clone_project(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "clone_project");
  if (!id) return std::unexpected(id.error());
  auto url = shell::required_arg<std::string>(args, "url", "clone_project");
  if (!url) return std::unexpected(url.error());

  // The registry and the running clone share ownership, so the flag stays valid for the clone even
  // after its entry is replaced or erased.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    // The lock covers only the registration. Holding it during the clone would make stop_clone
    // wait until the clone was over.
    auto& registry = clone_registry();
    std::lock_guard lock(registry.mutex);
    registry.flags[*id] = stop;
  }
  auto result = mission::clone_repository(
      *url, mission::projects_root(), system::data_dir(), stop,
      [&id = *id](const mission::CloneProgressEvent& event) { send_clone_progress(id, event); }, false);
  {
    auto& registry = clone_registry();
    std::lock_guard lock(registry.mutex);
    // A later clone under the same id keeps its own entry.
    if (auto it = registry.flags.find(*id); it != registry.flags.end() && it->second == stop) registry.flags.erase(it);
  }
  // A clone the user stopped fails with an empty text, which tells it apart from a real failure
  // that carries a message.
  if (!result) return std::unexpected(result.error().stopped ? std::string() : result.error().text);
  return Json(*result);
}

CommandResult stop_clone(const Json& args) {
  auto id = shell::required_arg<std::string>(args, "id", "stop_clone");
  if (!id) return std::unexpected(id.error());
  auto& registry = clone_registry();
  std::lock_guard lock(registry.mutex);
  // An id with no entry, such as a clone that has already ended, is ignored and the answer is
  // still null.
  if (auto it = registry.flags.find(*id); it != registry.flags.end()) it->second->store(true);
  return Json(nullptr);
}

const shell::CommandRow kRows[] = {
    {"clone_project", "id,url", clone_project},
    {"stop_clone", "id", stop_clone, shell::Arm::in_place},
};

}  // namespace

void send_clone_progress(std::string_view id, const mission::CloneProgressEvent& event) {
  Json payload = Json::object();
  payload["id"] = std::string(id);
  payload["stage"] = std::string(mission::window_clone_stage_name(event.stage));
  // Only events of kind 1 carry a percentage: such an event with percent 40 sends 40, any other
  // kind sends null. The fraction is sent in both cases.
  payload["percent"] = event.kind == 1 ? Json(event.percent) : Json(nullptr);
  payload["fraction"] = mission::clone_fraction(event);
  emit_window_event("clone-progress", payload);
}

std::span<const shell::CommandRow> project_clone_commands() { return kRows; }

}  // namespace bm::app::commands
