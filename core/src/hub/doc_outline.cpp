/*
 * Turns a hub's flat document listing into an outline and edits the tree metadata kept beside the
 * documents. Functions that change metadata follow one path: compose the name with doc_key, read
 * the whole tree file, alter it in memory and write it back whole with save_doc_tree, so two
 * overlapping changes would keep just the later one. Moving and expiry changes check the name
 * against the folder listing first, while a rename runs after the file has already changed its
 * name. The expiry sweep goes from the data folder to each hub, trashes what is due and then
 * prunes the tree once per hub.
 */
#include "hub/doc_outline.h"

#include <filesystem>
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hub/doc_names.h"
#include "hub/doc_trash.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {

namespace fs = std::filesystem;

namespace {

// Gives the listed names as a set, for testing composed keys and for leaving out tree links to
// documents that are not there.
std::unordered_set<std::string> names_of(const std::vector<DocEntry>& docs) {
  std::unordered_set<std::string> names;
  for (const auto& doc : docs) names.insert(doc.name);
  return names;
}

std::string no_such_doc(std::string_view key) { return fmt::format("There is no document named \"{}\".", key); }

}  // namespace

// Walks the parent links depth first. With Plan and Notes at the top and Draft under Plan, the
// result is Plan at depth 0, Draft at depth 1, Notes at depth 0.
std::vector<DocOutlineItem> list_docs(const fs::path& hub) {
  std::vector<DocEntry> docs = read_docs_folder(hub);
  DocParents parents = effective_doc_parents(read_doc_tree(hub), names_of(docs));
  // The child lists point into docs, which must not grow or be reordered while they are in use.
  // They are filled in listing order, and that gives siblings their order.
  std::unordered_map<std::string, std::vector<const DocEntry*>> children;
  for (const auto& doc : docs)
    if (auto it = parents.find(doc.name); it != parents.end()) children[it->second].push_back(&doc);

  std::vector<DocOutlineItem> out;
  std::unordered_set<std::string> emitted;
  std::function<void(const DocEntry&, std::uint64_t)> emit = [&](const DocEntry& doc, std::uint64_t depth) {
    // The set stops the recursion when parent links form a circle, and lets the second pass below
    // skip what was already placed.
    if (!emitted.insert(doc.name).second) return;
    auto kids = children.find(doc.name);
    out.push_back(
        {doc.name, depth, doc.modified, kids != children.end() && !kids->second.empty(), doc.pinned, doc.expires_at});
    if (kids == children.end()) return;
    for (const DocEntry* child : kids->second) emit(*child, depth + 1);
  };
  for (const auto& doc : docs)
    if (!parents.contains(doc.name)) emit(doc, 0);
  // What is still missing here sits in or below a circle. If A is under B and B under A, neither
  // is a top document; the one listed first comes out at depth 0 and the other below it at depth
  // 1.
  for (const auto& doc : docs) emit(doc, 0);
  return out;
}

// Both names and the circle rule are checked before anything is written, so a refused move leaves
// the tree file as it was.
std::expected<void, std::string> move_doc(const fs::path& hub, std::string_view name,
                                          const std::optional<std::string>& parent) {
  std::vector<DocEntry> docs = read_docs_folder(hub);
  std::unordered_set<std::string> names = names_of(docs);
  std::string key = doc_key(name);
  if (!names.contains(key)) return std::unexpected(no_such_doc(key));
  DocTreeFile tree = read_doc_tree(hub);
  // A parent that is absent or composes to nothing gives an empty key, which means the top.
  std::string parent_key = parent ? doc_key(*parent) : std::string();
  if (!parent_key.empty()) {
    if (!names.contains(parent_key)) return std::unexpected(no_such_doc(parent_key));
    // Circles are looked for among links whose two ends both exist. If B is under A, moving A
    // under B is refused because B is among A's descendants; moving B under A again is allowed and
    // changes nothing.
    DocParents effective = effective_doc_parents(tree, names);
    if (parent_key == key || doc_descendants(effective, key).contains(parent_key))
      return std::unexpected(fmt::format(
          "\"{}\" cannot go under \"{}\": that is the document itself or one of its own.", key, parent_key));
    tree.parents[key] = parent_key;
  } else {
    // A document at the top is one without a parent entry. Erasing an entry that is not there does
    // no harm.
    tree.parents.erase(key);
  }
  if (auto saved = save_doc_tree(hub, tree); !saved) return saved;
  system::log_line("doc", parent_key.empty() ? fmt::format("'{}' moved to the top", key)
                                             : fmt::format("'{}' moved under '{}'", key, parent_key));
  return {};
}

// Re-keys the entries in memory and saves once. The caller has already renamed the file, so a
// failed save is logged and not returned.
void rename_doc_metadata(const fs::path& hub, std::string_view old_name, std::string_view new_name) {
  std::string from = doc_key(old_name), to = doc_key(new_name);
  std::error_code ec;
  if (from.empty() || to.empty() || from == to || !fs::exists(hub / kDocsFolder / ".tree.json", ec)) return;
  DocTreeFile tree = read_doc_tree(hub);
  bool changed = false;
  if (auto it = tree.parents.find(from); it != tree.parents.end()) {
    // The value is copied out first because erasing the entry ends the life of what the iterator
    // points to.
    std::string parent = it->second;
    tree.parents.erase(it);
    tree.parents[to] = parent;
    changed = true;
  }
  // The children keep their own keys and just their parent value changes, so the map can be
  // altered while it is walked.
  for (auto& [child, parent] : tree.parents)
    if (parent == from) {
      parent = to;
      changed = true;
    }
  if (tree.ids)
    if (auto it = tree.ids->find(from); it != tree.ids->end()) {
      std::string id = it->second;
      tree.ids->erase(it);
      (*tree.ids)[to] = id;
      changed = true;
    }
  if (tree.pinned.erase(from) > 0) {
    tree.pinned.insert(to);
    changed = true;
  }
  if (auto it = tree.expires_at.find(from); it != tree.expires_at.end()) {
    std::int64_t at = it->second;
    tree.expires_at.erase(it);
    tree.expires_at[to] = at;
    changed = true;
  }
  // A document without any entry leaves the tree file untouched.
  if (!changed) return;
  if (auto saved = save_doc_tree(hub, tree); !saved)
    system::log_line("doc",
                     fmt::format("could not update metadata on rename '{}' -> '{}': {}", from, to, saved.error()));
}

// A pin and a stored expiry exclude each other: either branch sets one and clears the other, so
// the file never gains both for this document.
std::expected<DocExpiry, std::string> set_doc_expiry(const fs::path& hub, std::string_view name, bool pinned,
                                                     std::int64_t now_ms) {
  std::string key = doc_key(name);
  if (!names_of(read_docs_folder(hub)).contains(key)) return std::unexpected(no_such_doc(key));
  DocTreeFile tree = read_doc_tree(hub);
  DocExpiry answer;
  if (pinned) {
    tree.pinned.insert(key);
    tree.expires_at.erase(key);
    answer = {true, std::nullopt};
  } else {
    tree.pinned.erase(key);
    // The sum stops at the largest 64-bit value, so a very late now_ms cannot wrap round into a
    // date long past.
    std::int64_t at = saturating_add(now_ms, kDocLifetimeMs);
    tree.expires_at[key] = at;
    answer = {false, at};
  }
  if (auto saved = save_doc_tree(hub, tree); !saved) return std::unexpected(saved.error());
  system::log_line("doc", pinned ? fmt::format("'{}' marked permanent (auto-delete disabled)", key)
                                 : fmt::format("'{}' auto-delete enabled (expires at {})", key, *answer.expires_at));
  return answer;
}

// Files are trashed one by one, and the tree is changed afterwards just for those that moved. A
// document that could not be moved keeps its entries and is tried again on a later pass. The names
// are returned even when saving the tree fails, because the files are gone from the folder by
// then.
std::vector<std::string> delete_expired_docs(const fs::path& hub, std::int64_t now_ms) {
  const std::string hub_name = system::utf8_lossy(hub.filename().string());
  std::vector<std::string> trashed;
  for (const DocEntry& doc : read_docs_folder(hub)) {
    // The due time itself counts as expired: at now_ms 5000 an expiry of 5000 is trashed and one
    // of 5001 stays.
    if (doc.pinned || !doc.expires_at || *doc.expires_at > now_ms) continue;
    if (auto moved = trash_doc(hub, doc.name); !moved) {
      system::log_line("doc", fmt::format("could not auto-delete expired doc '{}' in {}: {}", doc.name, hub_name,
                                          moved.error()));
      continue;
    }
    trashed.push_back(doc.name);
  }
  if (trashed.empty()) return trashed;

  // A document trashed by the sweep leaves the tree with its file: its children go to
  // the top, and its pin, id and expiry go with it.
  std::unordered_set<std::string> gone(trashed.begin(), trashed.end());
  DocTreeFile tree = read_doc_tree(hub);
  // A link goes when either end is gone, so no child keeps pointing at a trashed parent.
  std::erase_if(tree.parents, [&](const auto& link) { return gone.contains(link.first) || gone.contains(link.second); });
  if (tree.ids) std::erase_if(*tree.ids, [&](const auto& id) { return gone.contains(id.first); });
  std::erase_if(tree.pinned, [&](const std::string& name) { return gone.contains(name); });
  std::erase_if(tree.expires_at, [&](const auto& due) { return gone.contains(due.first); });
  if (auto saved = save_doc_tree(hub, tree); !saved)
    system::log_line("doc", fmt::format("could not prune tree metadata after auto-delete: {}", saved.error()));

  std::string names;
  for (const std::string& name : trashed) names += (names.empty() ? "" : ", ") + name;
  system::log_line("doc", fmt::format("auto-deleted {} expired document(s) in {}: {}", trashed.size(), hub_name, names));
  return trashed;
}

// A hub folder that cannot be listed yields an empty or shorter result, not an error.
std::vector<SweptDoc> sweep_expired_docs(const fs::path& data, std::int64_t now_ms) {
  std::vector<SweptDoc> swept;
  std::error_code error;
  fs::directory_iterator entries(hub_root(data), error);
  if (error) return swept;
  // The loop advances with increment and an error code because the plain ++ of a directory
  // iterator throws on failure.
  for (auto at = fs::begin(entries); at != fs::end(entries); at.increment(error)) {
    if (error) break;
    std::string name = system::utf8_lossy(at->path().filename().string());
    if (name.starts_with('.') || name == "_all") continue;
    std::error_code kind_error;
    if (!fs::is_directory(at->path(), kind_error)) continue;
    for (std::string& doc : delete_expired_docs(at->path(), now_ms)) swept.push_back({name, std::move(doc)});
  }
  return swept;
}

}  // namespace bm::hub
