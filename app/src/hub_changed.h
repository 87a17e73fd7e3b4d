#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::app {

namespace shell {
class EventBus;
}

// The payload of the "hub-changed" window event, keys in this order.
struct HubChanged {
  std::string project;             // the project key; empty for a change bound to no project
  std::vector<std::string> areas;  // as the caller gave them; empty means everything
  std::uint64_t epoch = 0;         // the sidebar epoch after the change, 0 when none was issued
  std::int64_t at = 0;             // milliseconds since the Unix epoch
};

Json to_json(const HubChanged& change);

// Advances the sidebar epoch when the areas matter to the sidebar and gives the new
// epoch, else 0. For the empty key only "agents" and "settings" (or no areas) count,
// and they mark every hub's sidebar data as changed while still giving 0.
std::uint64_t changed_hub_areas(const std::filesystem::path& data, std::string_view project,
                                const std::vector<std::string>& areas);

// Sends the event as it stands; a window that cannot take it is not an error.
void emit_hub_changed(const shell::EventBus& events, const HubChanged& change);

// Tells the page which areas of which project's hub to read again. Any thread.
void notify_hub_changed(const shell::EventBus& events, std::string project, std::vector<std::string> areas);

// The hub folder of a project key, or the hub store's refusal.
[[nodiscard]] std::expected<std::filesystem::path, std::string> hub_dir_of_project(std::string_view project);
// The project folder that the key's hub records.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_project_folder(std::string_view project);
// A project template's file name gets the program's own extension.
void add_template_extension(std::string& name);

// Milliseconds since the Unix epoch, now.
std::int64_t unix_millis_now();

}  // namespace bm::app
