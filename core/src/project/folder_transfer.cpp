/*
 * Moves or copies one sidebar folder, with its documents and workflows, from one project to
 * another. It works out the folder's items from the sidebar layout or from the workflows' own
 * folder fields, and makes its refusals before the first write. Documents go first, under free
 * names, then their tree entries and comments, then workflows under fresh ids, and last the
 * layout. The maps from old to new names and ids filled on the way feed the later steps, so their
 * order matters. Document and folder names are compared in NFC form.
 */
#include "project/folder_transfer.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "hub/docs_folder.h"
#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "project/sidebar_folder_listing.h"
#include "project/sidebar_layout.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "workflow/run_lock.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::string text_for(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

// Equal text is enough; otherwise both are compared as paths, so two spellings of one project
// folder can match. An empty side matches only another empty one.
bool names_project(std::string_view text, std::string_view key) {
  if (text == key) return true;
  return !text.empty() && !key.empty() && system::same_path(fs::path(text), fs::path(key));
}

std::string hub_name(const fs::path& hub) { return system::utf8_lossy(hub.filename().native()); }

fs::path doc_path(const fs::path& hub, std::string_view name) {
  return hub / hub::kDocsFolder / (std::string(name) + ".md");
}

std::expected<std::string, std::string> read_doc_text(const fs::path& hub, std::string_view name) {
  std::ifstream in(doc_path(hub, name), std::ios::binary);
  if (!in) return std::unexpected(text_for("The document could not be read.", "문서를 읽지 못했습니다."));
  std::ostringstream bytes;
  // Inserting an empty file's buffer sets the fail bit on the string stream. That bit is not
  // consulted, so an empty document comes back as empty text and not as an error.
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::expected<void, std::string> write_doc_text(const fs::path& hub, std::string_view name, std::string_view text) {
  system::AtomicWrite how;
  how.mode = 0644;
  how.private_folder = false;
  if (auto written = system::write_file_atomic(doc_path(hub, name), text, how); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> save_json_value(const fs::path& path, const Json& value) {
  std::string bytes;
  // Dumping throws on text that is not valid UTF-8; it becomes an error here, before the file is
  // touched.
  try {
    bytes = value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  system::AtomicWrite how;
  how.mode = 0644;
  how.private_folder = false;
  if (auto written = system::write_file_atomic(path, bytes, how); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Returns a copy, or an empty object when the key is absent or holds another type. Changes to the
// result must be put back into the parent by the caller.
Json object_at(const Json& parent, const char* key) {
  auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? *it : Json::object();
}

// The search resumes after the inserted text, so a replacement that contains the pattern, such as
// a to aa, does not loop forever. An empty pattern would match everywhere and is refused.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but belongs
// to someone else. Pids below 1 are refused because kill would treat them as process groups.
bool process_alive(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// One item of the folder, in folder order.
struct Item {
  bool is_doc = false;
  std::string doc;  // the document's name in the source docs folder
  std::int64_t workflow = 0;
};

// A document to be written to the target, with its whole text in memory. Parents come before their
// children in the list, and the folder's own documents have no parent.
struct Collected {
  std::string old_name;
  std::optional<std::string> parent;  // the old name of its parent among the collected
  std::string new_name;
  std::string text;
};

}  // namespace

Json folder_transfer_to_json(const FolderTransfer& transfer) {
  Json out = Json::object();
  out["targetFolder"] = transfer.target_folder;
  out["docs"] = transfer.docs;
  out["totalDocs"] = transfer.total_docs;
  out["workflows"] = transfer.workflows;
  return out;
}

// Uses the first line with white space collapsed, or the trimmed whole when that line is blank,
// and counts up from 2 until the name is free: with Notes and Notes 2 taken, Notes becomes Notes
// 3. The set must hold NFC forms; the chosen name is added, so repeated calls with one set give
// different names.
std::string unique_name(std::string_view name, std::set<std::string>& taken) {
  std::string base = system::collapse_white_space(name.substr(0, name.find_first_of("\r\n")));
  if (base.empty()) base = std::string(system::trim(name));
  std::string chosen = base;
  for (int n = 2; taken.contains(nfc_text(chosen)); ++n) chosen = fmt::format("{} {}", base, n);
  taken.insert(nfc_text(chosen));
  return chosen;
}

// Every write or removal on the source side depends on the move mode; a copy changes only the
// target and the shared sidebar layout. The result lists the top documents and the new workflow
// ids in folder order.
std::expected<FolderTransfer, std::string> transfer_folder(const fs::path& data, const fs::path& source_hub,
                                                           const fs::path& source_workflows, const fs::path& target_hub,
                                                           const fs::path& target_workflows,
                                                           std::string_view folder_name, TransferMode mode) {
  const bool moving = mode == TransferMode::move;
  std::string trimmed(system::trim(folder_name));
  if (trimmed.empty()) return std::unexpected(text_for("Name the folder.", "폴더 이름을 지정해 주세요."));
  std::string source_key = hub_project_key(source_hub), target_key = hub_project_key(target_hub);
  if (source_hub == target_hub || names_project(source_key, target_key))
    return std::unexpected(
        text_for("Choose another project.", "같은 프로젝트로는 폴더를 옮기거나 복사할 수 없습니다."));

  // Reading.
  fs::path layout_path = data / kSidebarFile;
  Json layout = read_json_file(layout_path);
  auto membership = sidebar_membership(layout);
  auto lists = sidebar_order_lists(layout);
  const std::string wanted = nfc_text(trimmed);
  std::unordered_map<std::string, std::string> source_docs;  // NFC name -> name
  std::vector<hub::DocEntry> source_doc_list = hub::read_docs_folder(source_hub);
  for (const auto& doc : source_doc_list) source_docs.emplace(nfc_text(doc.name), doc.name);
  std::vector<workflow::Workflow> source_flow_list = workflow::list_workflows(source_workflows);
  // The pointers refer to elements of source_flow_list, which must stay unchanged while this map
  // is in use.
  std::map<std::int64_t, const workflow::Workflow*> source_flows;
  for (const auto& definition : source_flow_list) source_flows.emplace(definition.id, &definition);
  auto in_folder = [&](const workflow::Workflow& definition) {
    return definition.folder && nfc_text(*definition.folder) == wanted;
  };
  // Item keys read kind, project, item: with the project key /p/a, workflow 7 is f|/p/a|7 and the
  // document Plan is d|/p/a|Plan.
  std::string doc_prefix = fmt::format("d|{}|", source_key), flow_prefix = fmt::format("f|{}|", source_key);

  // Finding the folder and its items.
  const Json* shared = nullptr;
  // Looks for a group entry of this project and name; the first match wins. The pointer decides
  // between the two kinds of folder for the rest of the function.
  if (auto groups = layout.find("groups"); groups != layout.end() && groups->is_array())
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      auto project = group.find("project"), name = group.find("name");
      if (project == group.end() || !project->is_string() || name == group.end() || !name->is_string()) continue;
      if (names_project(project->get_ref<const std::string&>(), source_key) &&
          nfc_text(name->get_ref<const std::string&>()) == wanted) {
        shared = &group;
        break;
      }
    }

  std::string stored_name;
  bool collapsed = false;
  // Kept exactly as they are spelled in the layout, so that a move can erase them even where the
  // project path or the document name is written differently.
  std::vector<std::string> dropped_keys;  // membership keys of the source folder
  std::vector<Item> items;
  bool had_saved_order = false;
  // Rewrites a saved key to this project's own spelling and, for a document, to the name found on
  // disk, because items_of compares prefixes exactly. Keys of other projects, unknown documents
  // and text that is not an item key pass through unchanged.
  auto canonical = [&](const std::string& key) -> std::string {
    auto parts = split_item_key(key);
    if (!parts || !names_project(std::get<1>(*parts), source_key)) return key;
    if (std::get<0>(*parts) == "f") return flow_prefix + std::string(std::get<2>(*parts));
    if (std::get<0>(*parts) == "d")
      if (auto doc = source_docs.find(nfc_text(std::get<2>(*parts))); doc != source_docs.end())
        return doc_prefix + doc->second;
    return key;
  };
  // Saved orders are listed under kind, project and folder, as in group|/p/a|Drafts. The project
  // part goes through strip_project_prefix and the name through NFC, so the key need not be
  // spelled the same as the folder asked for.
  auto find_saved = [&](std::string_view kind) -> std::optional<std::vector<std::string>> {
    std::string head = fmt::format("{}|", kind);
    for (const auto& [key, rows] : lists) {
      if (!key.starts_with(head)) continue;
      auto rest = strip_project_prefix(std::string_view(key).substr(head.size()), source_key);
      if (rest && nfc_text(*rest) == wanted) return rows;
    }
    return std::nullopt;
  };
  // Appends to items in the given order and leaves out keys whose document or workflow was not
  // found in the source. Later lookups with at() rely on this filter.
  auto items_of = [&](const std::vector<std::string>& ordered, bool docs_too) {
    for (const auto& key : ordered) {
      std::string_view text = key;
      if (text.starts_with(flow_prefix)) {
        auto id = parse_sidebar_id(text.substr(flow_prefix.size()));
        if (id && source_flows.contains(*id)) items.push_back({false, {}, *id});
      } else if (docs_too && text.starts_with(doc_prefix)) {
        auto doc = source_docs.find(nfc_text(text.substr(doc_prefix.size())));
        if (doc != source_docs.end()) items.push_back({true, doc->second, 0});
      }
    }
  };

  // A folder with a group entry can hold documents and workflows. Its members are named in the
  // layout's membership map, joined by workflows whose own folder field carries the name.
  if (shared) {
    stored_name = (*shared)["name"].get<std::string>();
    auto flag = shared->find("collapsed");
    collapsed = flag != shared->end() && flag->is_boolean() && flag->get<bool>();
    std::set<std::int64_t> flow_ids;
    std::set<std::string> doc_names;
    for (const auto& [key, value] : membership) {
      auto rest = strip_project_prefix(value, source_key);
      if (!rest || nfc_text(*rest) != wanted) continue;
      auto parts = split_item_key(key);
      if (!parts || !names_project(std::get<1>(*parts), source_key) || std::get<0>(*parts).size() != 1) continue;
      if (std::get<0>(*parts) == "f") {
        auto id = parse_sidebar_id(std::get<2>(*parts));
        if (!id) continue;
        flow_ids.insert(*id);
      } else if (std::get<0>(*parts) == "d") {
        doc_names.insert(nfc_text(std::get<2>(*parts)));
      } else {
        // A member of another kind is not transferred. It also stays out of dropped_keys, so its
        // membership survives a move and keeps the source group alive through still_used below.
        continue;
      }
      // Added even if the document or workflow no longer exists, so a move clears stale
      // memberships too.
      dropped_keys.push_back(key);
    }
    for (const auto& definition : source_flow_list)
      if (in_folder(definition)) flow_ids.insert(definition.id);
    // The default order is documents, then workflows, each as listed; the saved order is merged
    // into it.
    std::vector<std::string> current;
    for (const auto& doc : source_doc_list)
      if (doc_names.contains(nfc_text(doc.name))) current.push_back(doc_prefix + doc.name);
    for (const auto& definition : source_flow_list)
      if (flow_ids.contains(definition.id)) current.push_back(fmt::format("{}{}", flow_prefix, definition.id));
    std::optional<std::vector<std::string>> saved = find_saved("group");
    if (saved)
      for (auto& key : *saved) key = canonical(key);
    items_of(merge_saved_order(current, saved), true);
  } else {
    // Without a group entry the folder exists only through the folder fields of its workflows, so
    // it holds no documents, and none of them means no such folder. The first workflow's spelling
    // becomes the stored name.
    std::vector<std::string> current;
    for (const auto& definition : source_flow_list)
      if (in_folder(definition)) {
        if (stored_name.empty()) stored_name = *definition.folder;
        current.push_back(fmt::format("{}{}", flow_prefix, definition.id));
      }
    if (current.empty()) return std::unexpected(text_for("The folder could not be found.", "폴더를 찾지 못했습니다."));
    if (auto folded = layout.find("foldedWorkflowFolders"); folded != layout.end() && folded->is_array())
      for (const auto& entry : *folded) {
        if (!entry.is_string()) continue;
        auto rest = strip_project_prefix(entry.get_ref<const std::string&>(), source_key);
        if (rest && nfc_text(*rest) == wanted) collapsed = true;
      }
    std::optional<std::vector<std::string>> saved = find_saved("folder");
    had_saved_order = saved.has_value();
    // Only workflow keys can count here, so the others are left as they are.
    if (saved)
      for (auto& key : *saved)
        if (key.starts_with("f|")) key = canonical(key);
    items_of(merge_saved_order(current, saved), false);
  }

  // A workflow that is running cannot leave its project.
  if (moving)
    for (const auto& item : items) {
      if (item.is_doc) continue;
      auto pid = workflow::read_run_lock_pid(source_workflows, item.workflow);
      if (!pid || !process_alive(*pid)) continue;
      system::log_line("sidebar", fmt::format("folder '{}' not moved from {}: workflow {} is running", stored_name,
                                              hub_name(source_hub), item.workflow));
      return std::unexpected(text_for("A folder with a running workflow cannot be moved. Stop the run first.",
                                      "실행 중인 workflow가 들어 있는 폴더는 옮길 수 없습니다. 먼저 실행을 멈추세요."));
    }

  // The target folder's name.
  std::set<std::string> taken_folders;
  if (auto groups = layout.find("groups"); groups != layout.end() && groups->is_array())
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      auto project = group.find("project"), name = group.find("name");
      if (project != group.end() && project->is_string() && name != group.end() && name->is_string() &&
          names_project(project->get_ref<const std::string&>(), target_key))
        taken_folders.insert(nfc_text(name->get_ref<const std::string&>()));
    }
  std::vector<workflow::Workflow> target_flows = workflow::list_workflows(target_workflows);
  for (const auto& definition : target_flows)
    if (definition.folder) taken_folders.insert(nfc_text(*definition.folder));
  FolderTransfer result;
  result.target_folder = unique_name(stored_name, taken_folders);

  // Documents: the folder's own, then their descendants breadth first.
  fs::path source_docs_folder = source_hub / hub::kDocsFolder, target_docs_folder = target_hub / hub::kDocsFolder;
  const Json source_tree = read_json_file(source_docs_folder / ".tree.json");
  std::map<std::string, std::vector<std::string>> children;
  // Held in a variable because items() refers to the object it walks and does not keep a temporary
  // alive.
  Json source_parents = object_at(source_tree, "parents");
  for (const auto& [child, parent] : source_parents.items()) {
    if (!parent.is_string()) continue;
    auto c = source_docs.find(nfc_text(child)), p = source_docs.find(nfc_text(parent.get<std::string>()));
    // Entries that name a document missing from the folder, or a document as its own parent, are
    // ignored.
    if (c == source_docs.end() || p == source_docs.end() || c->second == p->second) continue;
    children[p->second].push_back(c->second);
  }
  // The map is walked in key order, not by document order; sorting gives the children a fixed
  // sequence.
  for (auto& [parent, list] : children) std::ranges::sort(list);
  std::vector<Collected> collected;
  // Takes each document once and ends the walk on a parent cycle. The first visit decides the
  // parent: if B is a child of A and the folder lists B before A, B is collected as a top document
  // and skipped when A's children are walked. If A comes first, B is collected under A and its own
  // item is skipped.
  std::set<std::string> seen;
  for (const auto& item : items) {
    if (!item.is_doc || !seen.insert(item.doc).second) continue;
    collected.push_back({item.doc, std::nullopt, {}, {}});
    std::deque<std::string> queue{item.doc};
    while (!queue.empty()) {
      std::string parent = queue.front();
      queue.pop_front();
      if (auto kids = children.find(parent); kids != children.end())
        for (const auto& child : kids->second)
          if (seen.insert(child).second) {
            collected.push_back({child, parent, {}, {}});
            queue.push_back(child);
          }
    }
  }
  // Seeded with the target's documents and extended by unique_name, so new names clash neither
  // with existing documents nor with each other.
  std::set<std::string> taken_docs;
  for (const auto& doc : hub::read_docs_folder(target_hub)) taken_docs.insert(nfc_text(doc.name));
  // Reads every text before the first one is written, so an unreadable document ends the transfer
  // with the target untouched.
  for (auto& doc : collected) {
    auto text = read_doc_text(source_hub, doc.old_name);
    if (!text) return std::unexpected(text.error());
    doc.text = std::move(*text);
    doc.new_name = unique_name(doc.old_name, taken_docs);
  }
  std::map<std::string, std::string> renamed;  // old name -> new name
  for (const auto& doc : collected) renamed[doc.old_name] = doc.new_name;
  for (auto& doc : collected) {
    for (const auto& [old_name, new_name] : renamed) {
      if (old_name == new_name) continue;
      // The closing brackets or the bar belong to the pattern, so renaming Plan leaves a link to
      // [[Planning]] alone while covering both [[Plan]] and [[Plan|label]].
      replace_all(doc.text, fmt::format("[[{}]]", old_name), fmt::format("[[{}]]", new_name));
      replace_all(doc.text, fmt::format("[[{}|", old_name), fmt::format("[[{}|", new_name));
    }
    std::string heading = fmt::format("# {}", doc.old_name);
    // The title follows the rename only when the first line is exactly the old name: # Plan
    // becomes # Plan 2, but # Planning stays, because the heading must be followed by a line end
    // or the end of the text.
    if (doc.new_name != doc.old_name && doc.text.starts_with(heading)) {
      std::string_view after = std::string_view(doc.text).substr(heading.size());
      if (after.empty() || after.starts_with('\n') || after.starts_with("\r\n"))
        doc.text = fmt::format("# {}{}", doc.new_name, after);
    }
    if (auto written = write_doc_text(target_hub, doc.new_name, doc.text); !written)
      return std::unexpected(written.error());
  }
  // Descendants count in total_docs but are not listed by name.
  for (const auto& doc : collected)
    if (!doc.parent) result.docs.push_back(doc.new_name);
  result.total_docs = collected.size();

  // The target's document tree.
  if (!collected.empty()) {
    fs::path tree_path = target_docs_folder / ".tree.json";
    std::error_code ec;
    // Remembered so that a flat set of documents without ids does not create a tree file where
    // there was none.
    bool tree_exists = fs::exists(tree_path, ec);
    Json target_tree = read_json_file(tree_path);
    Json parents = object_at(target_tree, "parents"), ids = object_at(target_tree, "ids");
    Json source_ids = object_at(source_tree, "ids");
    // Ids already in use in the target; a moved document whose id is among them arrives without
    // one.
    std::set<std::string> used_ids;
    for (const auto& [name, value] : ids.items())
      if (value.is_string()) used_ids.insert(value.get<std::string>());
    bool any_child = false, any_id = false;
    for (const auto& doc : collected) {
      if (!doc.parent) {
        // The name was free among the target's documents, so an entry under it is a leftover that
        // would hang the new document below an unrelated parent.
        parents.erase(doc.new_name);
      } else {
        parents[doc.new_name] = renamed[*doc.parent];
        any_child = true;
      }
      // Ids travel only with a move. After a copy the source document still holds its id, so the
      // copy gets none.
      if (moving) {
        auto id = source_ids.find(doc.old_name);
        if (id != source_ids.end() && id->is_string() && !used_ids.contains(id->get<std::string>())) {
          ids[doc.new_name] = *id;
          used_ids.insert(id->get<std::string>());
          any_id = true;
        }
      }
    }
    if (tree_exists || any_child || any_id) {
      target_tree["parents"] = parents;
      if (!ids.empty()) target_tree["ids"] = ids;
      if (auto saved = save_json_value(tree_path, target_tree); !saved) return std::unexpected(saved.error());
    }
  }

  // Comments follow their documents.
  if (!collected.empty()) {
    fs::path source_comments_path = source_docs_folder / ".comments.json";
    fs::path target_comments_path = target_docs_folder / ".comments.json";
    Json source_comments = read_json_file(source_comments_path);
    if (!source_comments.empty()) {
      Json target_comments = read_json_file(target_comments_path);
      bool stored = false, removed = false;
      for (const auto& doc : collected) {
        std::string old_nfc = nfc_text(doc.old_name);
        // The stored key may differ from the file name in Unicode form, so keys are compared one
        // by one in NFC instead of looked up. Empty lists are not carried over.
        for (auto it = source_comments.begin(); it != source_comments.end(); ++it) {
          if (nfc_text(it.key()) != old_nfc || !it->is_array() || it->empty()) continue;
          target_comments[doc.new_name] = *it;
          stored = true;
          if (moving) {
            source_comments.erase(it);
            removed = true;
          }
          // Needed after the erase as well, which invalidates the iterator.
          break;
        }
      }
      // The target is saved first, so if that fails the source file still has its comments.
      if (stored)
        if (auto saved = save_json_value(target_comments_path, target_comments); !saved)
          return std::unexpected(saved.error());
      std::error_code ec;
      if (moving && removed && fs::exists(source_comments_path, ec))
        if (auto saved = save_json_value(source_comments_path, source_comments); !saved)
          return std::unexpected(saved.error());
    }
  }

  // After a move, the source documents and what points at them go.
  if (moving && !collected.empty()) {
    std::set<std::string> old_names;
    for (const auto& doc : collected) {
      std::error_code ec;
      // Runs after the texts, tree and comments have been written to the target. A removal error
      // is ignored and the transfer goes on.
      fs::remove(doc_path(source_hub, doc.old_name), ec);
      old_names.insert(nfc_text(doc.old_name));
    }
    fs::path tree_path = source_docs_folder / ".tree.json";
    std::error_code ec;
    if (fs::exists(tree_path, ec)) {
      Json tree = read_json_file(tree_path);
      Json parents = object_at(tree, "parents"), ids = object_at(tree, "ids");
      Json kept_parents = Json::object(), kept_ids = Json::object();
      // A parent entry goes when either its child or its parent has moved.
      for (const auto& [child, parent] : parents.items())
        if (!old_names.contains(nfc_text(child)) &&
            !(parent.is_string() && old_names.contains(nfc_text(parent.get<std::string>()))))
          kept_parents[child] = parent;
      for (const auto& [name, id] : ids.items())
        if (!old_names.contains(nfc_text(name))) kept_ids[name] = id;
      // Sections are put back only where the tree already had them.
      if (tree.contains("parents")) tree["parents"] = kept_parents;
      if (tree.contains("ids")) tree["ids"] = kept_ids;
      if (auto saved = save_json_value(tree_path, tree); !saved) return std::unexpected(saved.error());
    }
    for (const auto& summary : hub::read_missions(source_hub)) {
      // Merged missions keep their document lists as they were.
      if (summary->status_code == hub::MissionStatus::merged) continue;
      auto mission = hub::read_mission_file(source_hub, summary->id);
      if (!mission) continue;
      bool changed = false;
      for (const char* key : {"prdDocs", "docs"}) {
        const Json* list = mission->extra.find(key);
        if (!list || !list->is_array()) continue;
        Json kept = Json::array();
        for (const auto& entry : *list)
          if (entry.is_string() && old_names.contains(nfc_text(entry.get<std::string>())))
            changed = true;
          else
            kept.push_back(entry);
        mission->extra.set(key, std::move(kept));
      }
      // Only missions that lost an entry are saved, and the result is dropped on purpose: a
      // mission that cannot be saved does not stop the move.
      if (changed) (void)hub::save_mission(source_hub, std::move(*mission));
    }
  }

  // Workflows: a new one in the target for each, under a fresh id.
  std::map<std::int64_t, std::int64_t> new_ids;
  for (const auto& item : items) {
    if (item.is_doc) continue;
    const workflow::Workflow& source = *source_flows.at(item.workflow);
    // Built field by field, so whatever is not named here stays behind, including the source's id
    // and folder.
    workflow::Workflow copy;
    copy.name = source.name;
    copy.steps = source.steps;
    copy.routine = source.routine;
    copy.created = workflow::workflow_time_now();
    // With a group entry the layout's membership places the workflow, so the field is set only for
    // the other kind of folder.
    if (!shared) copy.folder = result.target_folder;
    for (const char* key : {"trigger", "triggerPaused"})
      if (const Json* value = source.extra.find(key)) copy.extra.set(key, *value);
    auto created = workflow::write_new_workflow(target_workflows, std::move(copy));
    if (!created) return std::unexpected(created.error());
    new_ids[source.id] = created->id;
    result.workflows.push_back(created->id);
    std::error_code ec;
    if (moving) {
      // Deleted only once the new workflow has been written; an error here ends the transfer,
      // unlike a failed document removal.
      fs::remove(workflow::workflow_file_path(source_workflows, source.id), ec);
      if (ec) return std::unexpected(ec.message());
    }
  }

  // The sidebar layout, read again under its lock so changes made meanwhile stay.
  std::string target_id = fmt::format("{}|{}", target_key, result.target_folder);
  auto lock = lock_sidebar(data);
  if (!lock) return std::unexpected(lock.error());
  // This replaces the layout that shared points into. From here on the pointer only tells which
  // kind of folder it was and must not be dereferenced.
  layout = read_json_file(layout_path);
  std::set<std::string> old_doc_names;
  for (const auto& doc : collected) old_doc_names.insert(nfc_text(doc.old_name));
  // Tells whether a layout key names something just transferred from the source, descendants of
  // the folder's documents included. Keys under the target project do not match, so the new
  // entries survive the pruning.
  auto moved_key = [&](const std::string& key) {
    auto parts = split_item_key(key);
    if (!parts || !names_project(std::get<1>(*parts), source_key)) return false;
    if (std::get<0>(*parts) == "d") return old_doc_names.contains(nfc_text(std::get<2>(*parts)));
    if (std::get<0>(*parts) == "f")
      if (auto id = parse_sidebar_id(std::get<2>(*parts))) return new_ids.contains(*id);
    return false;
  };
  // Drops the given lists, lists that are not arrays, and the rows of moved or dropped items from
  // every other list. A list left empty disappears; rows that are not text are kept.
  auto prune_order = [&](Json& order, const std::vector<std::string>& gone) {
    Json kept = Json::object();
    for (auto& [list_key, rows] : order.items()) {
      if (std::ranges::find(gone, list_key) != gone.end() || !rows.is_array()) continue;
      Json left = Json::array();
      for (const auto& row : rows)
        if (!row.is_string() ||
            (!moved_key(row.get<std::string>()) &&
             std::ranges::find(dropped_keys, row.get<std::string>()) == dropped_keys.end()))
          left.push_back(row);
      if (!left.empty()) kept[list_key] = std::move(left);
    }
    order = std::move(kept);
  };
  bool layout_changed = false;
  if (shared) {
    if (!layout.contains("groups") || !layout["groups"].is_array()) layout["groups"] = Json::array();
    Json group = Json::object();
    group["name"] = result.target_folder;
    group["collapsed"] = collapsed;
    group["project"] = target_key;
    layout["groups"].push_back(std::move(group));
    if (!layout.contains("membership") || !layout["membership"].is_object()) layout["membership"] = Json::object();
    Json& members = layout["membership"];
    std::vector<std::string> new_order;
    for (const auto& item : items) {
      // Built from the new names and ids: the document Plan renamed to Plan 2 in /p/b gets
      // d|/p/b|Plan 2. The same keys, in item order, form the saved order of the new folder.
      std::string key = item.is_doc ? fmt::format("d|{}|{}", target_key, renamed.at(item.doc))
                                    : fmt::format("f|{}|{}", target_key, new_ids.at(item.workflow));
      members[key] = target_id;
      new_order.push_back(std::move(key));
    }
    if (moving) {
      for (const auto& key : dropped_keys) members.erase(key);
      // Erases the standard spelling in addition to the raw keys above; erasing an absent key does
      // nothing.
      for (const auto& item : items)
        members.erase(item.is_doc ? doc_prefix + item.doc : fmt::format("{}{}", flow_prefix, item.workflow));
    }
    if (!new_order.empty()) {
      // A new top-level key may move the others in memory: `members` is not used past here.
      if (!layout.contains("order") || !layout["order"].is_object()) layout["order"] = Json::object();
      layout["order"]["group|" + target_id] = new_order;
    }
    if (moving) {
      // The layout was read afresh, so the source folder may have gained members since the items
      // were collected. Its group entry is removed only when no membership names it any longer.
      bool still_used = false;
      for (const auto& [key, value] : layout["membership"].items()) {
        if (!value.is_string()) continue;
        auto rest = strip_project_prefix(value.get_ref<const std::string&>(), source_key);
        if (rest && nfc_text(*rest) == wanted) still_used = true;
      }
      std::vector<std::string> gone_lists;
      if (!still_used && layout["groups"].is_array()) {
        Json kept = Json::array();
        for (const auto& g : layout["groups"]) {
          bool same = g.is_object() && g.contains("project") && g["project"].is_string() && g.contains("name") &&
                      g["name"].is_string() && names_project(g["project"].get<std::string>(), source_key) &&
                      nfc_text(g["name"].get<std::string>()) == wanted;
          if (!same) kept.push_back(g);
        }
        layout["groups"] = std::move(kept);
        for (const auto& [list_key, rows] : lists) {
          if (!list_key.starts_with("group|")) continue;
          // 6 is the length of group| and leaves the project and folder part.
          auto rest = strip_project_prefix(std::string_view(list_key).substr(6), source_key);
          if (rest && nfc_text(*rest) == wanted) gone_lists.push_back(list_key);
        }
      }
      if (auto order = layout.find("order"); order != layout.end() && order->is_object()) {
        prune_order(*order, gone_lists);
        if (order->empty()) remove_layout_key(layout, "order");
      }
    }
    layout_changed = true;
  } else {
    if (collapsed) {
      if (!layout.contains("foldedWorkflowFolders")) layout["foldedWorkflowFolders"] = Json::array();
      Json& folded = layout["foldedWorkflowFolders"];
      // Avoids a second entry for a folder already marked as folded.
      if (folded.is_array() && std::ranges::find(folded, Json(target_id)) == folded.end()) {
        folded.push_back(target_id);
        layout_changed = true;
      }
    }
    // The target gets a saved order only if the source folder had one; otherwise its workflows
    // keep the default order.
    if (had_saved_order && !result.workflows.empty()) {
      if (!layout.contains("order")) layout["order"] = Json::object();
      // An order section of another type is left untouched.
      if (layout["order"].is_object()) {
        Json rows = Json::array();
        for (auto id : result.workflows) rows.push_back(fmt::format("f|{}|{}", target_key, id));
        layout["order"]["folder|" + target_id] = std::move(rows);
        layout_changed = true;
      }
    }
    if (moving) {
      if (auto folded = layout.find("foldedWorkflowFolders"); folded != layout.end() && folded->is_array()) {
        Json kept = Json::array();
        for (const auto& entry : *folded) {
          auto rest = entry.is_string() ? strip_project_prefix(entry.get_ref<const std::string&>(), source_key)
                                        : std::nullopt;
          // Dropping the source folder's entry counts as a change; other entries, including those
          // that are not text, are kept.
          if (rest && nfc_text(*rest) == wanted)
            layout_changed = true;
          else
            kept.push_back(entry);
        }
        // An empty list is not left behind; the key goes with its last entry.
        if (kept.empty())
          remove_layout_key(layout, "foldedWorkflowFolders");
        else
          layout["foldedWorkflowFolders"] = std::move(kept);
      }
      if (auto order = layout.find("order"); order != layout.end() && order->is_object()) {
        // Taken from the fresh layout, before pruning replaces the object being walked.
        std::vector<std::string> gone_lists;
        for (const auto& [list_key, rows] : order->items()) {
          if (!list_key.starts_with("folder|")) continue;
          auto rest = strip_project_prefix(std::string_view(list_key).substr(7), source_key);
          if (rest && nfc_text(*rest) == wanted) gone_lists.push_back(list_key);
        }
        // The copy shows whether pruning altered anything, so an untouched layout is not
        // rewritten.
        Json before = *order;
        prune_order(*order, gone_lists);
        if (*order != before) layout_changed = true;
        if (order->empty()) remove_layout_key(layout, "order");
      }
    }
  }
  // A folder with a group entry always reaches this with a change. A copied workflow folder that
  // was neither folded nor ordered leaves the layout file alone, since its place is stored in the
  // workflows.
  if (layout_changed)
    if (auto written = write_sidebar(data, layout); !written) return std::unexpected(written.error());

  std::size_t top = result.docs.size();
  system::log_line("sidebar",
                   fmt::format("folder '{}' {} from {} to {} as '{}': {} top doc(s) ({} total), {} workflow(s)",
                               stored_name, moving ? "moved" : "copied", hub_name(source_hub), hub_name(target_hub),
                               result.target_folder, top, result.total_docs, result.workflows.size()));
  return result;
}

}  // namespace bm::project
