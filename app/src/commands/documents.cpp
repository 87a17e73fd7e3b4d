/*
 * Handles window calls on a project's documents, their trash and its architecture map. A handler
 * reads its arguments, resolves the project to a hub folder and hands the work to the hub, git or
 * project layer; the first step that fails ends the call with its error. Document images are
 * looked up from the project's own folder instead of the hub. Writing, pinning, restoring and
 * redrawing the map also announce the change once it has succeeded. The two map commands share one
 * function and differ in a redraw flag.
 */
#include "commands/documents.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>

#include "bodies/mission_services.h"
#include "commands/command_support.h"
#include "bot/doc_meta.h"
#include "git/arch_map/refresh.h"
#include "git/arch_map/snapshot.h"
#include "hub/doc_outline.h"
#include "hub/doc_store.h"
#include "hub/doc_trash.h"
#include "hub/docs_folder.h"
#include "project/project_image.h"
#include "shell/args.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

using shell::CommandResult;
namespace fs = std::filesystem;

// Reads every argument before the hub is resolved, so a bad argument is reported first.
struct Args {
  // Borrowed from the caller, so an Args must not outlive the handler call that built it.
  const Json& json;
  std::string_view command;
  template <typename T>
  std::expected<T, std::string> required(std::string_view key) const {
    // Passes the stored command name along, so the calls made through this helper need not repeat
    // it.
    return shell::required_arg<T>(json, key, command);
  }
};

// Leaves the key out when there is no expiry, so readers must test for a missing "expiresAt" and
// not for null.
void add_expiry(Json& out, const std::optional<std::int64_t>& expires_at) {
  if (expires_at) out["expiresAt"] = *expires_at;
}

Json list_entry(const hub::DocEntry& doc) {
  Json out = {{"name", doc.name}, {"modified", doc.modified}, {"bytes", doc.bytes}, {"pinned", doc.pinned}};
  add_expiry(out, doc.expires_at);
  return out;
}

// Declares var in the enclosing scope, evaluates expr once and returns its error from the
// enclosing function on failure. The variable stays an expected, which is why later lines write
// *project or *hub. It expands to several statements, so it cannot serve as the body of an if
// without braces.
#define BM_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var).error())

CommandResult docs_command(const Json& args) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", "docs"));
  BM_TRY(hub, hub_dir_of_project(*project));
  Json out = Json::array();
  for (const auto& doc : hub::read_docs_folder(*hub)) out.push_back(list_entry(doc));
  // Asked for once the array is built; the other listings here do not request it.
  system::release_memory_soon();
  return out;
}

CommandResult read_doc_command(const Json& args) {
  Args a{args, "read_doc"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(hub, hub_dir_of_project(*project));
  BM_TRY(text, hub::read_doc(*hub, *name));
  return Json(std::move(*text));
}

CommandResult write_doc_command(const Json& args) {
  Args a{args, "write_doc"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(text, a.required<std::string>("text"));
  BM_TRY(hub, hub_dir_of_project(*project));
  BM_TRY(written, hub::write_doc(*hub, *name, *text, acting_user()));
  // Reached only when the write succeeded, since BM_TRY has already returned on failure; a refused
  // write announces nothing.
  bodies::notify_missions_changed(*project, {"docs"});
  return Json(nullptr);
}

CommandResult rename_doc_command(const Json& args) {
  Args a{args, "rename_doc"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(to, a.required<std::string>("to"));
  BM_TRY(hub, hub_dir_of_project(*project));
  BM_TRY(renamed, hub::rename_hub_doc(*hub, *name, *to));
  // Answers with the name that rename_hub_doc returned and not with the requested one, so the
  // caller should go on with this value.
  return Json(std::move(*renamed));
}

CommandResult delete_doc_command(const Json& args) {
  Args a{args, "delete_doc"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(hub, hub_dir_of_project(*project));
  // The document goes to the trash; list_doc_trash, restore_doc and purge_doc_trash work on what
  // is there.
  BM_TRY(trashed, hub::trash_doc(*hub, *name));
  return Json(nullptr);
}

CommandResult project_image_command(const Json& args) {
  Args a{args, "project_image"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(path, a.required<std::string>("path"));
  // Image paths are resolved against the project folder, so a project without one fails here even
  // if its hub exists.
  BM_TRY(folder, find_project_folder(*project));
  auto image = project::load_project_image(*folder, *path, project::screenshots_dir());
  // Checked by hand instead of with BM_TRY, so that the refusal is logged before it is returned.
  if (!image) {
    system::log_line("docs", fmt::format("a document's image was refused: {}", image.error()));
    return std::unexpected(image.error());
  }
  system::log_line("docs", fmt::format("drew a {} of {} bytes in a document", image->media_type, image->bytes.size()));
  return bytes_answer_freeing(image->bytes);
}

CommandResult doc_outline_command(const Json& args) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", "doc_outline"));
  BM_TRY(hub, hub_dir_of_project(*project));
  Json out = Json::array();
  // The tree is sent as a flat array in the order list_docs gives; depth and hasChildren carry the
  // nesting, so the order must be kept.
  for (const auto& item : hub::list_docs(*hub)) {
    Json entry = {{"name", item.name},
                  {"depth", item.depth},
                  {"modified", item.modified},
                  {"hasChildren", item.has_children},
                  {"pinned", item.pinned}};
    // Has to come before the push, which moves entry away.
    add_expiry(entry, item.expires_at);
    out.push_back(std::move(entry));
  }
  return out;
}

CommandResult doc_meta_command(const Json& args) {
  Args a{args, "doc_meta"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(hub, hub_dir_of_project(*project));
  BM_TRY(meta, bot::doc_meta(*hub, system::data_dir(), *project, *name));
  return bot::to_json(*meta);
}

CommandResult set_doc_parent_command(const Json& args) {
  Args a{args, "set_doc_parent"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(parent, shell::optional_arg<std::string>(args, "parent", "set_doc_parent"));
  BM_TRY(hub, hub_dir_of_project(*project));
  // An absent parent is no error: the empty optional reaches move_doc, which decides what it
  // means.
  BM_TRY(moved, hub::move_doc(*hub, *name, *parent));
  return Json(nullptr);
}

CommandResult set_doc_pinned_command(const Json& args) {
  Args a{args, "set_doc_pinned"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(name, a.required<std::string>("name"));
  BM_TRY(pinned, a.required<bool>("pinned"));
  BM_TRY(hub, hub_dir_of_project(*project));
  // The answer is built from the state this returns, not from the requested flag, so the window
  // sees what was stored, with an expiry if there is one.
  BM_TRY(state, hub::set_doc_expiry(*hub, *name, *pinned, hub::now_millis()));
  bodies::notify_missions_changed(*project, {"docs"});
  Json out = {{"pinned", state->pinned}};
  add_expiry(out, state->expires_at);
  return out;
}

CommandResult list_doc_trash_command(const Json& args) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", "list_doc_trash"));
  BM_TRY(hub, hub_dir_of_project(*project));
  Json out = Json::array();
  // Both names are sent because they serve different ends: "file" is the key that restore_doc and
  // purge_doc_trash take, "name" is the document's own name.
  for (const auto& doc : hub::list_trashed_docs(*hub))
    out.push_back(Json{{"file", doc.file}, {"name", doc.name}, {"deletedAt", doc.deleted_at}, {"bytes", doc.bytes}});
  return out;
}

CommandResult restore_doc_command(const Json& args) {
  Args a{args, "restore_doc"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(file, a.required<std::string>("file"));
  BM_TRY(hub, hub_dir_of_project(*project));
  BM_TRY(name, hub::restore_trashed_doc(*hub, *file));
  bodies::notify_missions_changed(*project, {"docs"});
  // The caller sent a trash file name and gets back the name of the restored document.
  return Json(std::move(*name));
}

CommandResult purge_doc_trash_command(const Json& args) {
  Args a{args, "purge_doc_trash"};
  BM_TRY(project, a.required<std::string>("project"));
  BM_TRY(file, shell::optional_arg<std::string>(args, "file", "purge_doc_trash"));
  BM_TRY(hub, hub_dir_of_project(*project));
  // Without a file the empty optional is passed on. The answer is the count that the purge
  // returns.
  BM_TRY(count, hub::purge_trashed_docs(*hub, *file));
  return Json(*count);
}

// What the architecture map screen reads: the switch, whether the folder is a repository,
// the redraw interval and the stored map (null when there is none or it cannot be read).
Json arch_map_view(const fs::path& hub, const std::optional<fs::path>& folder, const fs::path& data) {
  const bool enabled = git::arch_map::arch_map_enabled(data);
  std::error_code ec;
  // The error_code form keeps an unreadable folder from throwing; it counts as having no
  // repository. Testing for existence alone also accepts a .git that is a file, as in a linked git
  // worktree.
  const bool has_repo = folder && fs::exists(*folder / ".git", ec);
  // Drawn first only when the repository moved on since the stored map.
  if (enabled && has_repo) (void)git::arch_map::update_arch_map(hub, *folder, false, true);
  // Loaded after the update above, so a map drawn a moment ago is the one sent. The update's
  // result is ignored, so when it fails the map already stored is still shown.
  Json snapshot = nullptr;
  if (auto stored = git::arch_map::load_arch_snapshot(hub)) {
    if (auto parsed = parse_json(git::arch_map::snapshot_text(*stored))) snapshot = std::move(*parsed);
  }
  return Json{{"enabled", enabled}, {"hasRepo", has_repo}, {"autoRefreshIntervalSecs", 300}, {"snapshot", std::move(snapshot)}};
}

// Runs the optional forced redraw and then builds the view, both inside run_blocking. The redraw
// does not look at the enabled switch, so a refresh asked for by hand also works while the switch
// is off; a folder with .git is still needed.
CommandResult arch_map_of(const Json& args, std::string_view name, bool redraw) {
  BM_TRY(project, shell::required_arg<std::string>(args, "project", name));
  BM_TRY(hub, hub_dir_of_project(*project));
  // A project without a folder still shows the map it has.
  auto found = find_project_folder(*project);
  // A failed lookup becomes an empty optional and its error is dropped; arch_map_view then reports
  // hasRepo as false.
  std::optional<fs::path> folder = found ? std::optional(*found) : std::nullopt;
  const fs::path data = system::data_dir();
  // The lambda borrows this function's locals, which works because run_blocking hands back the
  // finished result before they go away.
  auto view = run_blocking(name, [&]() -> CommandResult {
    std::error_code ec;
    if (redraw && folder && fs::exists(*folder / ".git", ec)) (void)git::arch_map::update_arch_map(*hub, *folder, true, false);
    return arch_map_view(*hub, folder, data);
  });
  // Sent after a successful refresh alone. A plain read stays silent, so a window that reads again
  // on this notice does not set off another one.
  if (view && redraw) bodies::notify_missions_changed(*project, {"archmap"});
  return view;
}

CommandResult arch_map_command(const Json& args) { return arch_map_of(args, "arch_map", false); }
CommandResult refresh_arch_map_command(const Json& args) { return arch_map_of(args, "refresh_arch_map", true); }

#undef BM_TRY

const shell::CommandRow kRows[] = {
    {"arch_map", "project", arch_map_command},
    {"refresh_arch_map", "project", refresh_arch_map_command},
    {"docs", "project", docs_command},
    {"read_doc", "project,name", read_doc_command},
    {"write_doc", "project,name,text", write_doc_command},
    {"rename_doc", "project,name,to", rename_doc_command},
    {"delete_doc", "project,name", delete_doc_command},
    {"project_image", "project,path", project_image_command},
    {"doc_outline", "project", doc_outline_command},
    {"doc_meta", "project,name", doc_meta_command},
    {"set_doc_parent", "project,name,parent", set_doc_parent_command},
    {"set_doc_pinned", "project,name,pinned", set_doc_pinned_command},
    {"list_doc_trash", "project", list_doc_trash_command},
    {"restore_doc", "project,file", restore_doc_command},
    {"purge_doc_trash", "project,file", purge_doc_trash_command},
};

}  // namespace

std::span<const shell::CommandRow> documents_commands() { return kRows; }

}  // namespace bm::app::commands
