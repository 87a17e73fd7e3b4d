/*
 * Edits the sidebar layout file: a project's folders and row order, the hidden projects and the
 * project sequence. A shared folder is a group in the layout with its members in the membership
 * map; a workflow folder exists through the folder name in workflow files or an entry in the
 * folded list. Create, rename, remove and move run through change_folders, which locks, reads,
 * edits a FolderKeys copy, writes it back and returns the project's view. promote_workflow_folder
 * and merge_workflow_folders turn the second kind of folder into the first. Ids from folder_id tie
 * groups, memberships, fold state and order lists together.
 */
#include "project/sidebar_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

void log(std::string_view message) { system::log_line("sidebar", message); }

std::string text_for(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}
std::string empty_name_error() { return text_for("Enter a folder name.", "폴더 이름을 적어 주세요."); }
std::string name_taken_error() {
  return text_for("A folder with this name is already there.", "같은 이름의 폴더가 이미 있습니다.");
}

// The id has to match SidebarGroup::id(), with which it is compared. For /p and Notes it is
// "/p|Notes"; the saved order is kept under "group|/p|Notes" for a shared folder and
// "folder|/p|Notes" for a workflow folder.
std::string folder_id(std::string_view key, std::string_view name) { return fmt::format("{}|{}", key, name); }
std::string workflow_row(std::string_view key, std::int64_t id) { return fmt::format("f|{}|{}", key, id); }

// The four keys a folder change reads and writes back.
struct FolderKeys {
  // Working copies: an edit reaches the layout only through write_back, so a change that fails
  // leaves the layout as it was read.
  std::vector<SidebarGroup> groups;
  SidebarMembership membership;
  std::vector<std::string> folded;
  SidebarOrder order;

  explicit FolderKeys(const SidebarLayout& layout)
      : groups(read_groups(layout)),
        membership(read_membership(layout)),
        folded(read_text_list(layout, "foldedWorkflowFolders")),
        order(read_order(layout)) {}

  // The pointer goes into the groups vector, so adding or removing a group can leave it dangling.
  SidebarGroup* group(std::string_view id) {
    for (auto& group : groups)
      if (group.id() == id) return &group;
    return nullptr;
  }
  bool is_folded(std::string_view id) const { return std::ranges::find(folded, id) != folded.end(); }
  void write_back(SidebarLayout& layout) const {
    write_groups(layout, groups);
    write_membership(layout, membership);
    write_text_list(layout, "foldedWorkflowFolders", folded);
    write_order(layout, order);
  }
};

// Appends the rows to the list, skipping those it holds already.
void append_missing(std::vector<std::string>& list, const std::vector<std::string>& rows) {
  for (const auto& row : rows)
    if (std::ranges::find(list, row) == list.end()) list.push_back(row);
}

std::expected<void, std::string> save_workflow(const fs::path& workflows_folder, const workflow::Workflow& definition) {
  auto saved = workflow::save_workflow_file(workflows_folder, definition);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::expected<void, std::string> clear_folder_and_save(const fs::path& workflows_folder, workflow::Workflow definition) {
  definition.folder.reset();
  return save_workflow(workflows_folder, definition);
}

// Turns the workflow folder N of the project into the shared folder N: its workflows
// become members, their own folder names go, its fold state and row order carry over.
// True when there was something to promote.
std::expected<bool, std::string> promote_workflow_folder(FolderKeys& keys,
                                                         const std::optional<fs::path>& workflows_folder,
                                                         std::string_view key, const std::string& name) {
  std::string id = folder_id(key, name);
  bool folded = keys.is_folded(id);
  // A workflow that is already a member of some shared folder is left out, because its membership
  // decides where it sits. The folder name must match exactly, without trimming.
  std::vector<workflow::Workflow> kept;
  if (workflows_folder)
    for (auto& definition : workflow::list_workflows(*workflows_folder))
      if (definition.folder == name && !keys.membership.contains(workflow_row(key, definition.id)))
        kept.push_back(std::move(definition));
  // A workflow folder without workflows leaves a trace only if it is folded. With neither, there
  // is nothing to promote, and the caller adds a plain group itself.
  if (!folded && kept.empty()) return false;
  // A shared folder that exists already takes in the workflows and keeps its own fold state; a new
  // one starts with the workflow folder's.
  if (!keys.group(id)) keys.groups.push_back({name, folded, std::string(key)});
  for (auto& definition : kept) {
    keys.membership[workflow_row(key, definition.id)] = id;
    if (auto saved = clear_folder_and_save(*workflows_folder, std::move(definition)); !saved)
      return std::unexpected(saved.error());
  }
  std::erase(keys.folded, id);
  if (auto list = keys.order.find("folder|" + id); list != keys.order.end()) {
    std::vector<std::string> rows = std::move(list->second);
    keys.order.erase(list);
    append_missing(keys.order["group|" + id], rows);
  }
  log(fmt::format("workflow folder '{}' of {} promoted to a shared folder", name, key));
  return true;
}

// A moved workflow row leaves its workflow folder too.
std::expected<void, std::string> clear_row_workflow_folder(const std::optional<fs::path>& workflows_folder,
                                                           std::string_view key, std::string_view row_key) {
  // Rows of documents and of other projects pass through unchanged, since the prefix "f|key|" does
  // not match. An id that does not parse, a file that cannot be read or a workflow without a
  // folder name also counts as nothing to clear.
  std::string prefix = fmt::format("f|{}|", key);
  if (!workflows_folder || !row_key.starts_with(prefix)) return {};
  auto id = parse_sidebar_id(row_key.substr(prefix.size()));
  if (!id) return {};
  auto definition = workflow::read_workflow_file(*workflows_folder, *id);
  if (!definition || !definition->folder) return {};
  return clear_folder_and_save(*workflows_folder, std::move(*definition));
}

// One locked read-modify-write of the layout ending in the project's view.
template <typename Change>
std::expected<Json, std::string> change_folders(const fs::path& data_folder, std::string_view key, Change&& change) {
  // The lock is taken before the read and held until the return, so a change by another holder of
  // the lock cannot be overwritten with an older state.
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  FolderKeys keys(layout);
  // An error ends the call before anything is written to the layout file. Workflow files are saved
  // inside the change, apart from this write.
  if (auto changed = change(keys); !changed) return std::unexpected(changed.error());
  keys.write_back(layout);
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  return sidebar_folders_view(layout, key);
}

}  // namespace

Json sidebar_folders_view(const SidebarLayout& layout, std::string_view key) {
  Json view = Json::object();
  view["project"] = std::string(key);
  Json groups = Json::array();
  std::set<std::string> ids;
  for (const auto& group : read_groups(layout)) {
    // Groups without a project are left out of the view. The ids of those kept help decide below
    // which memberships belong to it.
    if (!group.project || *group.project != key) continue;
    ids.insert(group.id());
    groups.push_back(group_to_json(group));
  }
  view["groups"] = std::move(groups);
  Json membership = Json::object();
  for (const auto& [row, folder] : read_membership(layout))
    if (ids.contains(folder) || row_belongs_to_project(row, key, {})) membership[row] = folder;
  view["membership"] = std::move(membership);
  // The closing bar keeps /p from also matching /p2. With it, "/p|Old" is passed on as "Old".
  std::string prefix = fmt::format("{}|", key);
  Json folded = Json::array();
  for (const auto& id : read_text_list(layout, "foldedWorkflowFolders"))
    if (id.starts_with(prefix)) folded.push_back(id.substr(prefix.size()));
  view["foldedWorkflowFolders"] = std::move(folded);
  std::string top = fmt::format("list|{}", key), group = "group|" + prefix, workflow = "folder|" + prefix;
  Json order = Json::object();
  for (const auto& [list, rows] : read_order(layout))
    if (list == top || list.starts_with(group) || list.starts_with(workflow)) order[list] = rows;
  view["order"] = std::move(order);
  return view;
}

std::expected<bool, std::string> merge_workflow_folders(const fs::path& data_folder,
                                                        const std::optional<fs::path>& workflows_folder,
                                                        std::string_view key) {
  if (!workflows_folder) return false;
  // This first look runs without the lock, so a project with no folder names in its workflows
  // returns without locking or reading the layout.
  std::vector<workflow::Workflow> named;
  for (auto& definition : workflow::list_workflows(*workflows_folder))
    if (definition.folder) named.push_back(std::move(definition));
  if (named.empty()) return false;
  // Works through the ids in ascending order, so the result does not depend on the order in which
  // the files were listed.
  std::ranges::sort(named, {}, &workflow::Workflow::id);

  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  FolderKeys keys(layout);
  bool handled = false;
  for (auto& definition : named) {
    std::string folder(system::trim(*definition.folder));
    if (folder.empty()) continue;
    std::int64_t number = definition.id;
    std::string row = workflow_row(key, number), id = folder_id(key, folder);
    // Three cases follow. A workflow that is already a member just loses its folder name; one
    // whose name matches a shared folder joins that folder; for the rest no shared folder exists,
    // and their workflow folder stays as it is.
    if (keys.membership.contains(row)) {
      if (auto saved = clear_folder_and_save(*workflows_folder, std::move(definition)); !saved)
        return std::unexpected(saved.error());
      log(fmt::format("workflow {} of {} dropped stale folder name '{}', its shared folder stays", number, key, folder));
      handled = true;
    } else if (keys.group(id)) {
      keys.membership[row] = id;
      if (auto saved = clear_folder_and_save(*workflows_folder, std::move(definition)); !saved)
        return std::unexpected(saved.error());
      // The first workflow merged into the folder takes the old order list along; later ones find
      // it gone. Its rows are added only to an existing shared list. Without one they are dropped,
      // and the folder stays without a saved order.
      if (auto list = keys.order.find("folder|" + id); list != keys.order.end()) {
        std::vector<std::string> rows = std::move(list->second);
        keys.order.erase(list);
        if (auto target = keys.order.find("group|" + id); target != keys.order.end())
          append_missing(target->second, rows);
      }
      std::erase(keys.folded, id);
      log(fmt::format("workflow {} of {} merged into shared folder '{}'", number, key, folder));
      handled = true;
    }
  }
  // Without a change the layout is not written. Groups are left out of the write below because
  // this function does not alter them.
  if (!handled) return false;
  write_membership(layout, keys.membership);
  write_text_list(layout, "foldedWorkflowFolders", keys.folded);
  write_order(layout, keys.order);
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  return true;
}

std::expected<Json, std::string> create_sidebar_folder(const fs::path& data_folder,
                                                       const std::optional<fs::path>& workflows_folder,
                                                       std::string_view key, std::string_view name) {
  std::string trimmed(system::trim(name));
  if (trimmed.empty()) return std::unexpected(empty_name_error());
  return change_folders(data_folder, key, [&](FolderKeys& keys) -> std::expected<void, std::string> {
    // Checked before the promotion, which would accept an existing shared folder. A workflow
    // folder of the same name is no conflict: it becomes the new shared folder and brings its
    // workflows.
    if (keys.group(folder_id(key, trimmed))) {
      log(fmt::format("shared folder '{}' not created in {}: the name is taken", trimmed, key));
      return std::unexpected(name_taken_error());
    }
    auto promoted = promote_workflow_folder(keys, workflows_folder, key, trimmed);
    if (!promoted) return std::unexpected(promoted.error());
    if (!*promoted) {
      keys.groups.push_back({trimmed, false, std::string(key)});
      log(fmt::format("shared folder '{}' created in {}", trimmed, key));
    }
    return {};
  });
}

std::expected<Json, std::string> rename_sidebar_folder(const fs::path& data_folder,
                                                       const std::optional<fs::path>& workflows_folder,
                                                       std::string_view key, std::string_view old_name,
                                                       std::string_view new_name) {
  std::string renamed(system::trim(new_name));
  if (renamed.empty()) return std::unexpected(empty_name_error());
  if (renamed == old_name) return sidebar_folders_view(read_sidebar(data_folder), key);
  return change_folders(data_folder, key, [&](FolderKeys& keys) -> std::expected<void, std::string> {
    std::string old_id = folder_id(key, old_name), new_id = folder_id(key, renamed);
    std::vector<workflow::Workflow> definitions;
    // Collected so that the new name can be checked against workflow folders as well as shared
    // ones: the two kinds share one set of names.
    std::set<std::string> workflow_folders;
    if (workflows_folder) definitions = workflow::list_workflows(*workflows_folder);
    for (const auto& definition : definitions)
      if (definition.folder) workflow_folders.insert(*definition.folder);
    if (keys.group(new_id) || workflow_folders.contains(renamed)) {
      log(fmt::format("folder '{}' of {} not renamed: '{}' is taken", old_name, key, renamed));
      return std::unexpected(name_taken_error());
    }
    auto move_list = [&](const std::string& from, const std::string& to) {
      auto list = keys.order.find(from);
      if (list == keys.order.end()) return;
      std::vector<std::string> rows = std::move(list->second);
      keys.order.erase(list);
      keys.order[to] = std::move(rows);
    };
    // A shared folder's id contains its name, so the group, the membership values and the order
    // list have to change together. Renaming A to B in /p turns "/p|A" into "/p|B" in the
    // memberships and "group|/p|A" into "group|/p|B" in the order.
    if (SidebarGroup* group = keys.group(old_id)) {
      group->name = renamed;
      for (auto& [row, folder] : keys.membership)
        if (folder == old_id) folder = new_id;
      move_list("group|" + old_id, "group|" + new_id);
      log(fmt::format("shared folder '{}' of {} renamed to '{}'", old_name, key, renamed));
      return {};
    }
    // A workflow folder counts as present when a workflow names it or when it is in the folded
    // list, which is how an empty one can still be renamed.
    if (!workflow_folders.contains(std::string(old_name)) && !keys.is_folded(old_id))
      return std::unexpected(text_for("Folder not found.", "폴더를 찾을 수 없습니다."));
    for (auto& definition : definitions) {
      if (definition.folder != old_name) continue;
      definition.folder = renamed;
      if (auto saved = save_workflow(*workflows_folder, definition); !saved) return std::unexpected(saved.error());
    }
    std::ranges::replace(keys.folded, old_id, new_id);
    move_list("folder|" + old_id, "folder|" + new_id);
    log(fmt::format("workflow folder '{}' of {} renamed to '{}'", old_name, key, renamed));
    return {};
  });
}

std::expected<Json, std::string> remove_sidebar_folder(const fs::path& data_folder,
                                                       const std::optional<fs::path>& workflows_folder,
                                                       std::string_view key, std::string_view name) {
  // Clears both kinds of folder with this name. The rows lose their membership and folder name but
  // are not deleted themselves. A name that matches nothing is no error: the layout is written and
  // the view returned.
  return change_folders(data_folder, key, [&](FolderKeys& keys) -> std::expected<void, std::string> {
    std::string id = folder_id(key, name);
    std::erase_if(keys.groups, [&](const SidebarGroup& group) { return group.id() == id; });
    std::erase_if(keys.membership, [&](const auto& entry) { return entry.second == id; });
    std::erase(keys.folded, id);
    keys.order.erase("group|" + id);
    keys.order.erase("folder|" + id);
    if (workflows_folder)
      for (auto& definition : workflow::list_workflows(*workflows_folder))
        if (definition.folder == name)
          if (auto saved = clear_folder_and_save(*workflows_folder, std::move(definition)); !saved)
            return std::unexpected(saved.error());
    log(fmt::format("folder '{}' of {} removed, its items stay", name, key));
    return {};
  });
}

std::expected<Json, std::string> fold_sidebar_folder(const fs::path& data_folder, std::string_view key,
                                                     std::string_view name, FoldRequest request) {
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  std::vector<SidebarGroup> groups = read_groups(layout);
  std::vector<std::string> folded = read_text_list(layout, "foldedWorkflowFolders");
  std::string id = folder_id(key, name);
  auto group = std::ranges::find_if(groups, [&](const SidebarGroup& g) { return g.id() == id; });
  if (group != groups.end()) {
    // toggle turns the present state around, while the other requests set it outright, so
    // repeating them changes nothing.
    group->collapsed = request == FoldRequest::toggle ? !group->collapsed : request == FoldRequest::fold;
    log(fmt::format("shared folder '{}' of {} {}", name, key, group->collapsed ? "folded" : "unfolded"));
  } else {
    // A name without a shared folder is taken as a workflow folder, whose fold state is its
    // presence in the list. The list changes only when held and fold differ, which keeps out a
    // second copy of the id.
    bool held = std::ranges::find(folded, id) != folded.end();
    bool fold = request == FoldRequest::toggle ? !held : request == FoldRequest::fold;
    if (held && !fold) std::erase(folded, id);
    if (!held && fold) folded.push_back(id);
    log(fmt::format("workflow folder '{}' of {} {}", name, key, fold ? "folded" : "unfolded"));
  }
  write_groups(layout, groups);
  write_text_list(layout, "foldedWorkflowFolders", folded);
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  return sidebar_folders_view(layout, key);
}

std::expected<Json, std::string> move_sidebar_row(const fs::path& data_folder,
                                                  const std::optional<fs::path>& workflows_folder,
                                                  std::string_view key, const std::vector<std::string>& worktrees,
                                                  std::string_view row_key, const std::optional<std::string>& folder,
                                                  const std::optional<RowReorder>& reorder) {
  // Refused before the lock is taken. The worktrees are passed along because a worktree's row key,
  // "t|target", does not hold the project key.
  if (!row_belongs_to_project(row_key, key, worktrees)) {
    log(fmt::format("refused cross-project move of {} into {}", row_key, key));
    return std::unexpected(text_for("Items from another project cannot be moved here.",
                                    "다른 프로젝트의 항목은 옮길 수 없습니다."));
  }
  std::optional<std::string> name;
  if (folder) {
    name = std::string(system::trim(*folder));
    if (name->empty()) return std::unexpected(empty_name_error());
  }
  std::string row(row_key);
  return change_folders(data_folder, key, [&](FolderKeys& keys) -> std::expected<void, std::string> {
    std::string target;
    // Without a folder the row goes to the project's top list: its membership ends, and a workflow
    // also loses the folder name in its file.
    if (!name) {
      keys.membership.erase(row);
      if (auto cleared = clear_row_workflow_folder(workflows_folder, key, row); !cleared)
        return std::unexpected(cleared.error());
      log(fmt::format("row {} taken out of its folder in {}", row, key));
      target = fmt::format("list|{}", key);
    } else {
      // Runs before the membership is set, so a workflow folder with the target's name becomes the
      // shared folder and brings its workflows with it. A plain group is added only if there was
      // nothing to promote and no such shared folder.
      auto promoted = promote_workflow_folder(keys, workflows_folder, key, *name);
      if (!promoted) return std::unexpected(promoted.error());
      std::string id = folder_id(key, *name);
      if (!*promoted && !keys.group(id)) keys.groups.push_back({*name, false, std::string(key)});
      keys.membership[row] = id;
      if (auto cleared = clear_row_workflow_folder(workflows_folder, key, row); !cleared)
        return std::unexpected(cleared.error());
      log(fmt::format("row {} moved to shared folder '{}' of {}", row, *name, key));
      target = "group|" + id;
    }
    // Takes the row out of the lists other than the target, so it cannot hold a place in two, then
    // drops lists that have no rows.
    for (auto& [list, rows] : keys.order)
      if (list != target) std::erase(rows, row);
    std::erase_if(keys.order, [](const auto& entry) { return entry.second.empty(); });
    if (reorder) {
      std::optional<std::vector<std::string>> stored;
      if (auto list = keys.order.find(target); list != keys.order.end()) stored = list->second;
      std::vector<std::string> merged = merge_row_order(reorder->shown, stored);
      // place_row returns the list unchanged when the anchor is missing, so the row is added first
      // to make sure that it is in the saved list.
      if (std::ranges::find(merged, row) == merged.end()) merged.push_back(row);
      keys.order[target] = place_row(row, reorder->place, std::move(merged));
    }
    return {};
  });
}

std::vector<std::string> merge_row_order(const std::vector<std::string>& shown,
                                         const std::optional<std::vector<std::string>>& stored) {
  if (!stored || stored->empty() || shown.size() < 2) return shown;
  std::set<std::string> seen(shown.begin(), shown.end());
  if (seen.size() != shown.size()) return shown;
  // Stored rows that are no longer shown are dropped. With shown a b c d and stored d x b, the
  // start is d b; a comes first in shown and goes to the front, c follows b, giving a d b c.
  std::vector<std::string> result;
  std::set<std::string> placed;
  for (const auto& key : *stored)
    if (seen.contains(key) && placed.insert(key).second) result.push_back(key);
  for (std::size_t n = 0; n < shown.size(); ++n) {
    if (placed.contains(shown[n])) continue;
    auto at = result.begin();
    if (n > 0)
      if (auto before = std::ranges::find(result, shown[n - 1]); before != result.end()) at = std::next(before);
    result.insert(at, shown[n]);
    placed.insert(shown[n]);
  }
  return result;
}

std::vector<std::string> place_row(std::string_view row_key, const RowPlace& place, std::vector<std::string> list) {
  // An anchor that is the row itself or is not in the list gives no position, so the list stays as
  // it is.
  if (place.key == row_key || std::ranges::find(list, place.key) == list.end()) return list;
  std::erase(list, row_key);
  // Looked up after the erase, which can shift positions. Placing a after c in a b c leaves b c,
  // and then gives b c a.
  auto at = std::ranges::find(list, place.key);
  if (place.after) ++at;
  list.insert(at, std::string(row_key));
  return list;
}

std::vector<std::string> hidden_projects(const fs::path& data_folder) {
  return read_text_list(read_sidebar(data_folder), "hidden");
}

std::expected<std::vector<std::string>, std::string> set_project_hidden(const fs::path& data_folder,
                                                                        std::string_view project_key, bool hidden) {
  std::string key(system::trim(project_key));
  if (key.empty()) return hidden_projects(data_folder);
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  std::vector<std::string> list = read_text_list(layout, "hidden");
  if (hidden) {
    if (std::ranges::find(list, key) == list.end()) list.push_back(key);
  } else {
    std::erase(list, key);
  }
  write_text_list(layout, "hidden", list);
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  log(fmt::format("project {} {}", key, hidden ? "hidden" : "shown again"));
  return list;
}

std::vector<std::string> project_sequence(const fs::path& data_folder) {
  return read_text_list(read_sidebar(data_folder), "projectSequence");
}

std::expected<std::vector<std::string>, std::string> set_project_sequence(const fs::path& data_folder,
                                                                          const std::vector<std::string>& paths) {
  // Trims the paths, skips blank ones and keeps the first of repeated ones: " /a", "/b", "/a"
  // becomes "/a", "/b". The result replaces the saved sequence as a whole.
  std::vector<std::string> list;
  for (const auto& path : paths) {
    std::string trimmed(system::trim(path));
    if (!trimmed.empty() && std::ranges::find(list, trimmed) == list.end()) list.push_back(std::move(trimmed));
  }
  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  write_text_list(layout, "projectSequence", list);
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  log(fmt::format("project sequence saved: {} project(s)", list.size()));
  return list;
}

std::expected<std::string, std::string> sidebar_row_key(std::string_view kind, std::string_view key,
                                                        std::string_view target) {
  // The board, threads and sessions have one row per project, so they need no target. For other
  // kinds, unknown ones included, an empty target is the error that is reported.
  if (target.empty()) {
    if (kind == "board") return fmt::format("b|{}", key);
    if (kind == "threads" || kind == "sessions") return fmt::format("h|{}", key);
    return std::unexpected(std::string("Missing sidebar item target."));
  }
  // A workflow with target 12 in /p gives "f|/p|12", the form workflow_row builds. The board,
  // threads and sessions ignore a target, and threads and sessions share one row.
  if (kind == "doc") return fmt::format("d|{}|{}", key, target);
  if (kind == "board") return fmt::format("b|{}", key);
  if (kind == "direct" || kind == "channel") return fmt::format("c|{}|{}", key, target);
  if (kind == "threads" || kind == "sessions") return fmt::format("h|{}", key);
  if (kind == "worktree") return fmt::format("t|{}", target);
  if (kind == "workflow") return fmt::format("f|{}|{}", key, target);
  return std::unexpected(fmt::format("Unknown sidebar item kind: {}", kind));
}

}  // namespace bm::project
