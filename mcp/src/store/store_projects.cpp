/*
 * Turns the optional project argument of a tool call into the hub context that the tool then works
 * on. resolve_project_arg reads the argument, works out whether the session may reach other
 * projects, and looks the text up through find_hub_project. That lookup gives one project or an
 * error text, and how much the text reveals depends on the approval level.
 */
#include "store/store_projects.h"

#include <fmt/format.h>

#include "hub/hub_data.h"
#include "hub/hub_folders.h"
#include "hub/project_match.h"
#include "mission/launch/approval.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;

// An "all" in the context settles it; with another value or none there, the mode read from the
// data folder decides.
bool approval_is_all(const HubContext& ctx, const fs::path& data) {
  if (ctx.approval && *ctx.approval == "all") return true;
  return mission::approval_mode(data) == "all";
}

[[nodiscard]] std::expected<FoundProject, std::string> find_hub_project(const fs::path& data, std::string_view query, bool all) {
  std::string q(system::trim(query));
  if (q.empty()) return std::unexpected(std::string("Project cannot be empty."));
  auto hubs = hub::list_project_hubs(data);
  auto matches = hub::match_project_hub(hubs, q);
  if (matches.size() == 1) {
    const auto& m = matches.front();
    return FoundProject{data / "hub" / m.folder, m.path, m.name};
  }
  if (!all) all = mission::approval_mode(data) == "all";
  std::string none = fmt::format("No Brindlemor project matches \"{}\".", q);
  if (matches.size() > 1) {
    // Without "all" an ambiguous name gets the same answer as an unknown one, so the matching
    // folder keys stay out of the reply.
    if (!all) return std::unexpected(none);
    std::string keys;
    for (const auto& m : matches) keys += (keys.empty() ? "" : ", ") + m.folder;
    system::log_line("mcp", fmt::format("project \"{}\" is ambiguous: {}", q, keys));
    return std::unexpected(fmt::format(
        "Project name \"{}\" matches multiple projects ({}). Pass the hub key or folder path.", q, keys));
  }
  if (all && !hubs.empty()) {
    std::string list;
    for (const auto& h : hubs) list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", h.name, h.folder);
    return std::unexpected(fmt::format("{} Known projects: {}.", none, list));
  }
  return std::unexpected(none);
}

ProjectArg resolve_project_arg(const HubContext& ctx, const Json& arguments) {
  if (!arguments.is_object()) return NoProjectArg{};
  auto it = arguments.find("project");
  if (it == arguments.end() || !it->is_string()) return NoProjectArg{};
  std::string_view value = system::trim(it->get_ref<const std::string&>());
  if (value.empty()) return NoProjectArg{};
  fs::path data = hub::hub_data_dir(ctx.hub_dir);
  bool all = approval_is_all(ctx, data);
  auto found = find_hub_project(data, value, all);
  if (!found) return found.error();
  // Both paths are canonicalized so that two spellings of one folder still count as the session's
  // own hub.
  bool own = system::canonicalize_lenient(found->hub_dir).string() == system::canonicalize_lenient(ctx.hub_dir).string();
  if (!own && !all) return std::string("Cross-project access via \"project\" requires approval level \"all\".");
  return HubContext{found->hub_dir, found->project_dir, ctx.approval};
}

}  // namespace bm::mcp
