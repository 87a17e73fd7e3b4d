/*
 * Keeps a project's documents as .md files in the hub's docs folder, with two JSON files beside
 * them for the tree (parent links, ids, pins) and the comments. Names are composed through doc_key
 * or nfc before they are compared, so differently encoded spellings meet. Saving the tree or the
 * comments drops entries whose document is not on disk at that moment, so a move or rename must
 * put the document files in place first and change the JSON files afterwards. Nothing is cached
 * between calls: a change loads a JSON file, edits it in memory and writes it whole.
 */
#include "tools/doc_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "hub/doc_names.h"
#include "server/ipc.h"
#include "store/store_json.h"
#include "store/store_missions.h"
#include "store/store_scan.h"
#include "system/log.h"
#include "system/safe_name.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;

namespace {

fs::path docs_dir(const fs::path& hub) { return hub / "docs"; }
// Lies among the documents but is not listed as one, because doc_name_of takes only names ending
// in .md.
fs::path tree_file(const fs::path& hub) { return docs_dir(hub) / ".tree.json"; }
fs::path comments_file(const fs::path& hub) { return docs_dir(hub) / ".comments.json"; }
// Wraps the bare folder for the store functions; the two other fields stay unset.
HubContext ctx_of(const fs::path& hub) { return HubContext{hub, std::nullopt, std::nullopt}; }
std::string hub_name(const fs::path& hub) { return system::utf8_lossy(hub.filename().string()); }

std::string no_such_doc(std::string_view name) { return fmt::format("There is no document named \"{}\".", name); }

// The document name a directory entry stands for, when it is a document file.
std::optional<std::string> doc_name_of(const fs::path& entry) {
  std::string file = system::utf8_lossy(entry.filename().string());
  // The length test keeps a file called just ".md" from becoming a document with an empty name.
  if (file.size() <= 3 || !file.ends_with(".md")) return std::nullopt;
  // "Plan.md" gives "Plan". Composing matters because a directory can hold an accented letter as a
  // letter plus a combining mark, which would not equal the composed key byte for byte.
  return hub::nfc(std::string_view(file).substr(0, file.size() - 3));
}

// Compares bytes, so both sides must already be composed.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Composes the keys of an object member (and its string values when asked).
void compose_member(Json& tree, std::string_view key, bool values) {
  auto it = tree.find(key);
  if (it == tree.end() || !it->is_object()) return;
  // Keys cannot be changed in place, so a new object is filled. When two old keys compose to the
  // same name, the one visited later wins.
  Json composed = Json::object();
  for (auto& [name, value] : it->items()) {
    Json v = value;
    if (values && v.is_string()) v = hub::nfc(v.get_ref<const std::string&>());
    composed[hub::nfc(name)] = std::move(v);
  }
  *it = std::move(composed);
}

// Drops the entries of documents that are gone, makes sure "parents" is there, and
// writes the tree whole.
std::expected<void, std::string> save_tree(const fs::path& hub, Json tree) {
  // Read from disk at the time of saving, which is why callers rename or move files before they
  // come here.
  std::vector<std::string> names = list_doc_files(hub);
  for (std::string_view member : {"parents", "ids"}) {
    auto it = tree.find(member);
    // Entries are judged by their key alone. A kept document may still name a parent that is gone;
    // doc_descendants checks both ends of a link for that reason.
    if (it == tree.end() || !it->is_object()) continue;
    Json kept = Json::object();
    for (auto& [name, value] : it->items())
      if (contains(names, name)) kept[name] = value;
    *it = std::move(kept);
  }
  if (!tree.contains("parents")) tree["parents"] = Json::object();
  return write_json_object_file(ctx_of(hub), tree, tree_file(hub));
}

std::expected<void, std::string> save_comments(const fs::path& hub, const DocCommentMap& map) {
  std::vector<std::string> names = list_doc_files(hub);
  Json out = Json::object();
  for (const auto& [name, list] : map) {
    // A document without comments gets no entry, and comments of documents that are no longer on
    // disk are left out.
    if (list.empty() || !contains(names, name)) continue;
    out[name] = Json(list);
  }
  return write_json_object_file(ctx_of(hub), out, comments_file(hub));
}

// The comments for a change that is written back whole. A file that is there but
// cannot be read is refused rather than written over, so no comment is lost.
std::expected<DocCommentMap, std::string> comments_for_change(const fs::path& hub) {
  std::error_code ec;
  const fs::path file = comments_file(hub);
  // For a missing file file_size sets ec and returns its largest value, so ec is tested after the
  // size. A missing or zero-length file therefore passes and yields an empty map; only a file with
  // contents that cannot be read as an object is refused.
  if (fs::file_size(file, ec) > 0 && !ec && !read_json_object_file(ctx_of(hub), file))
    return std::unexpected(
        std::string("The comments of this project's documents could not be read, so none was changed."));
  return read_doc_comments(hub);
}

// Returns a pointer into the map's own list, so edits through it land in the map that is saved
// later. It holds only while that list is neither grown nor erased. Null means that the document
// or the id is not there.
Json* comment_with_id(DocCommentMap& map, const std::string& key, std::string_view id) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  for (Json& comment : it->second) {
    const std::string* own = json_string_field(comment, "id");
    if (own && *own == id) return &comment;
  }
  return nullptr;
}

std::string no_such_comment(std::string_view key, std::string_view id) {
  return fmt::format("The document \"{}\" has no comment {}.", key, id);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  // Works on the path text alone, without touching the disk, so a target folder that does not
  // exist yet can be compared. "x/../docs" and "docs" count as the same.
  auto x = a.lexically_normal(), y = b.lexically_normal();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The moved documents' parent links (only between moved documents) and ids (only
// those still free there) go into the target's tree; the moved root stands at the top.
std::expected<void, std::string> add_moved_docs_to_tree(const fs::path& target, const std::vector<std::string>& moved,
                                                        std::string_view root, const Json& parents, const Json& ids) {
  // The moved files must already be in the target, or save_tree at the end would drop the entries
  // added here.
  Json tree = load_doc_tree(target);
  // The ids in the target's tree before the move; the loop below checks the carried ids against
  // them.
  std::unordered_set<std::string> in_use;
  if (auto it = tree.find("ids"); it != tree.end() && it->is_object())
    for (const auto& value : *it)
      if (value.is_string()) in_use.insert(value.get<std::string>());
  for (const std::string& name : moved) {
    auto parents_here = tree.find("parents");
    bool parents_object = parents_here != tree.end() && parents_here->is_object();
    std::optional<std::string> link;
    // The root is excluded by name because a circle of parent links could otherwise give it one of
    // its own descendants as parent.
    if (name != root)
      if (auto p = parents.find(name); p != parents.end() && p->is_string() && contains(moved, p->get<std::string>()))
        link = p->get<std::string>();
    if (link) {
      if (parents_object)
        (*parents_here)[name] = *link;
      else
        tree["parents"] = Json{{name, *link}};
    } else if (parents_object) {
      // The target's tree may still hold a link from an earlier document of this name; it must not
      // place the newcomer under that old parent.
      parents_here->erase(name);
    }
    // An id the target already uses is not carried over, because resolve_doc_ref looks documents
    // up by id and stops at the first match.
    if (auto id = ids.find(name); id != ids.end() && id->is_string() && !in_use.contains(id->get<std::string>())) {
      if (!tree.contains("ids")) tree["ids"] = Json::object();
      if (tree["ids"].is_object()) tree["ids"][name] = *id;
    }
  }
  return save_tree(target, std::move(tree));
}

// Six lower-case hexadecimal digits from a fresh request id, not among `taken`.
std::string fresh_doc_id(const std::unordered_set<std::string>& taken) {
  std::string id;
  // Draws again on a clash. The id is unique only against `taken`, so the caller has to collect
  // the ids in use beforehand.
  do {
    std::string request = new_request_id();
    // Dashes go first, so that the six characters kept are all digits: "3FA8-5B64" gives "3fa85b".
    std::erase(request, '-');
    id = system::to_lower_ascii(request.substr(0, 6));
  } while (taken.contains(id));
  return id;
}

}  // namespace

// Lists the composed names of the documents on disk, the most recently modified first. A missing
// docs folder gives an empty list, not an error.
std::vector<std::string> list_doc_files(const fs::path& hub) {
  struct Found {
    std::string name;
    struct timespec time;
  };
  std::vector<Found> found;
  std::error_code ec;
  // The error_code forms do not throw. An error on opening or stepping ends the loop, and the
  // names found so far are returned.
  for (fs::directory_iterator it(docs_dir(hub), ec), end; !ec && it != end; it.increment(ec)) {
    auto name = doc_name_of(it->path());
    if (!name) continue;
    struct stat st {};
    // A file that vanished after it was listed, or a link that leads nowhere, is skipped.
    if (::stat(it->path().c_str(), &st) != 0) continue;
    found.push_back({std::move(*name), st.st_mtim});
  }
  // Nanoseconds decide between files changed within the same second. The stable sort leaves exact
  // ties in directory order.
  std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
    if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
    return a.time.tv_nsec > b.time.tv_nsec;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& f : found) names.push_back(std::move(f.name));
  return names;
}

Json load_doc_tree(const fs::path& hub) {
  // A missing or unreadable tree counts as an empty object, so callers get an object in either
  // case and need no error path.
  Json tree = read_json_object_file(ctx_of(hub), tree_file(hub)).value_or(Json::object());
  // The values of "parents" are document names as well, so they are composed along with the keys.
  // The values of "ids" and "expiresAt" are left as they are.
  compose_member(tree, "parents", true);
  compose_member(tree, "ids", false);
  compose_member(tree, "expiresAt", false);
  if (auto it = tree.find("pinned"); it != tree.end() && it->is_array())
    for (auto& item : *it)
      if (item.is_string()) item = hub::nfc(item.get_ref<const std::string&>());
  return tree;
}

std::optional<std::string> doc_reference(const fs::path& hub, std::string_view name) {
  std::string key = hub::doc_key(name);
  // Only a document on disk gets an id; save_tree would drop the entry of another name anyway.
  if (!contains(list_doc_files(hub), key)) return std::nullopt;
  Json tree = load_doc_tree(hub);
  std::unordered_set<std::string> taken;
  if (auto ids = tree.find("ids"); ids != tree.end() && ids->is_object()) {
    // A document that already has an id keeps it, and nothing is written.
    if (auto it = ids->find(key); it != ids->end() && it->is_string()) return "doc:" + it->get<std::string>();
    for (const auto& value : *ids)
      if (value.is_string()) taken.insert(value.get<std::string>());
  }
  std::string id = fresh_doc_id(taken);
  // Loaded again just before the change, so that what is written back starts from the file's
  // newest contents and not from the copy read above.
  tree = load_doc_tree(hub);
  if (!tree.contains("ids") || !tree["ids"].is_object()) tree["ids"] = Json::object();
  tree["ids"][key] = id;
  // Without a saved entry the reference could not be resolved later, so a failed save gives no
  // reference at all.
  if (!save_tree(hub, std::move(tree))) return std::nullopt;
  system::log_line("doc", fmt::format("ID {} given to a document", id));
  return "doc:" + id;
}

std::expected<std::map<std::string, std::string>, std::string> assign_doc_ids(const fs::path& hub,
                                                                              const std::vector<std::string>& names) {
  // One load and at most one save serve the whole batch. The names are used as keys unchanged, so
  // they must be composed and belong to documents on disk, as list_doc_files returns them.
  Json tree = load_doc_tree(hub);
  if (!tree.contains("ids") || !tree["ids"].is_object()) tree["ids"] = Json::object();
  // Refers into `tree`, so it must not be used once the tree has been moved into save_tree.
  Json& ids = tree["ids"];
  std::unordered_set<std::string> taken;
  for (const auto& value : ids)
    if (value.is_string()) taken.insert(value.get<std::string>());
  std::map<std::string, std::string> out;
  std::size_t given = 0;
  for (const std::string& name : names) {
    // This also covers a name listed twice: the second time it finds the id given the first time.
    if (auto it = ids.find(name); it != ids.end() && it->is_string()) {
      out[name] = it->get<std::string>();
      continue;
    }
    std::string id = fresh_doc_id(taken);
    // Keeps a later name in the same batch from drawing this id.
    taken.insert(id);
    ids[name] = id;
    out[name] = id;
    ++given;
  }
  // When each name already had an id, the tree file is left untouched.
  if (given == 0) return out;
  if (auto saved = save_tree(hub, std::move(tree)); !saved) return std::unexpected(saved.error());
  system::log_line("doc", fmt::format("IDs given to {} document(s) at once", given));
  return out;
}

std::string resolve_doc_ref(const fs::path& hub, std::string_view name) {
  std::string_view given = system::trim(name);
  // A plain name comes back exactly as given, outer spaces included; trimming only serves to
  // recognise the prefix.
  if (!given.starts_with("doc:")) return std::string(name);
  // Ids are made in lower case, so " doc: 3FA85B " still finds "3fa85b".
  std::string id = system::to_lower_ascii(system::trim(given.substr(4)));
  Json tree = load_doc_tree(hub);
  if (auto ids = tree.find("ids"); ids != tree.end() && ids->is_object())
    for (auto& [doc, value] : ids->items())
      if (value.is_string() && value.get<std::string>() == id) {
        system::log_line("doc", fmt::format("ID {} read as its document", id));
        return doc;
      }
  // An unknown id is no error here. The text goes back as given, and a later lookup will treat it
  // as a plain name.
  return std::string(name);
}

// Finds the file for a name by trying ever looser spellings. When none exists it still succeeds
// with the path a new document would get, so callers that need an existing file must test for it.
std::expected<DocPath, std::string> resolve_doc_path(const fs::path& hub, std::string_view name) {
  std::string key = hub::doc_key(name);
  // A name too long for a file name is shortened here, and `cut` travels with the result so that
  // callers can tell the user or the log.
  hub::ShortTitle title = hub::short_title_cut(key);
  if (title.stem.empty()) return std::unexpected(std::string("The document needs a name."));
  const fs::path folder = docs_dir(hub);
  std::error_code ec;
  auto exists = [&](const std::string& stem) { return fs::exists(folder / (stem + ".md"), ec); };
  if (exists(title.stem)) return DocPath{folder / (title.stem + ".md"), title.cut};
  // The file may be stored under the spelling safe_name_part gives, either shortened or in full.
  // This runs only after the plain stem was not found, so an exact match wins.
  if (auto legacy = system::safe_name_part(key)) {
    for (const std::string& candidate : {hub::short_title(*legacy), *legacy})
      if (!candidate.empty() && candidate != title.stem && exists(candidate))
        return DocPath{folder / (candidate + ".md"), title.cut};
  }
  // Last resort for a file whose name on disk is not composed: the direct test above compares raw
  // bytes on many file systems, while this one compares composed names.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (doc_name_of(it->path()) == title.stem) return DocPath{it->path(), title.cut};
  return DocPath{folder / (title.stem + ".md"), title.cut};
}

std::expected<std::string, std::string> read_doc(const fs::path& hub, std::string_view name) {
  auto path = resolve_doc_path(hub, name);
  if (!path) return std::unexpected(path.error());
  std::ifstream in(path->path, std::ios::binary);
  std::ostringstream text;
  // For an empty file this sets the fail bit on `text`, not on `in`, so an empty document is read
  // as empty text instead of being reported as an error.
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    std::error_code ec;
    // Tells a document that is not there from one that is there but cannot be opened or read.
    if (!fs::exists(path->path, ec)) return std::unexpected(no_such_doc(name));
    return std::unexpected(fmt::format("The document \"{}\" could not be read.", name));
  }
  return system::utf8_lossy(text.str());
}

std::expected<DocPath, std::string> save_doc(const fs::path& hub, std::string_view name, std::string_view text) {
  // The limit counts bytes, not characters, so accented text reaches it sooner.
  if (text.size() > kMaxDocTextBytes)
    return std::unexpected(
        fmt::format("A document can hold at most {} bytes. Split it into several.", kMaxDocTextBytes));
  auto path = resolve_doc_path(hub, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::create_directories(docs_dir(hub), ec);
  if (ec) return std::unexpected(ec.message());
  // The temporary file lies in the docs folder so that the rename stays on one file system and
  // swaps the text in one step: a reader sees the old text or the new one, not half of it. The
  // process id keeps two processes from sharing the file, and the .tmp ending keeps it out of the
  // document list.
  fs::path temp = docs_dir(hub) / fmt::format(".{}.doc.tmp", ::getpid());
  std::string failure;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) failure = std::error_code(errno, std::generic_category()).message();
    // Does nothing if the file did not open; the message taken above is kept, because the check
    // after closing only fills an empty one.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show only here. That is why the stream is
    // tested afterwards.
    out.close();
    if (failure.empty() && !out) failure = std::error_code(errno ? errno : EIO, std::generic_category()).message();
  }
  if (failure.empty()) {
    fs::rename(temp, path->path, ec);
    if (ec) failure = ec.message();
  }
  // On this path the rename has not taken place, so a document that was there before still has its
  // old text.
  if (!failure.empty()) {
    system::log_line("hub", fmt::format("could not save docs/{} in {}: {}",
                                        system::utf8_lossy(path->path.filename().string()), hub_name(hub), failure));
    return std::unexpected(failure);
  }
  // Logs the name the file really has, which can differ from the requested one after a cut or a
  // match on another spelling.
  std::string saved = doc_name_of(path->path).value_or(hub::doc_key(name));
  if (path->cut)
    system::log_line("doc", fmt::format("name of {} bytes cut to {} to fit {} bytes", name.size(), saved.size(),
                                        hub::kMaxDocStemBytes));
  system::log_line("doc", fmt::format("saved '{}' ({} bytes)", saved, text.size()));
  return path;
}

// Collects the documents below `key` at any depth. With B under A and C under B, asking for A
// gives B and C.
std::set<std::string> doc_descendants(const fs::path& hub, std::string_view key) {
  std::string root = hub::doc_key(key);
  std::vector<std::string> names = list_doc_files(hub);
  std::vector<std::pair<std::string, std::string>> links;  // child, parent
  Json tree = load_doc_tree(hub);
  if (auto parents = tree.find("parents"); parents != tree.end() && parents->is_object())
    for (auto& [child, parent] : parents->items())
      if (parent.is_string() && child != parent.get<std::string>() && contains(names, child) &&
          contains(names, parent.get<std::string>()))
        links.emplace_back(child, parent.get<std::string>());
  std::set<std::string> found;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    for (const auto& [child, parent] : links)
      if (parent == at && found.insert(child).second) stack.push_back(child);
  }
  return found;
}

std::expected<std::vector<std::string>, std::string> move_doc_to_project(const fs::path& source, std::string_view name,
                                                                         const fs::path& target) {
  std::string key = hub::doc_key(name);
  if (same_folder(docs_dir(source), docs_dir(target)))
    return std::unexpected(fmt::format("\"{}\" is already in that project.", key));
  if (!contains(list_doc_files(source), key)) return std::unexpected(no_such_doc(key));
  std::set<std::string> under = doc_descendants(source, key);
  under.erase(key);
  // The named document comes first, and the caller receives the list in this order.
  std::vector<std::string> moved{key};
  moved.insert(moved.end(), under.begin(), under.end());  // a std::set is in byte order
  // The whole set is checked before the first file moves, so a name clash leaves both projects as
  // they were.
  for (const std::string& doc : moved) {
    auto there = resolve_doc_path(target, doc);
    std::error_code ec;
    if (there && fs::exists(there->path, ec))
      return std::unexpected(fmt::format(
          "The other project already has a document named \"{}\". Rename one of them first.", doc));
  }
  // Links and ids are copied out now, because the source's tree loses these entries when it is
  // pruned below.
  Json source_tree = load_doc_tree(source);
  Json parents = source_tree.contains("parents") && source_tree["parents"].is_object() ? source_tree["parents"]
                                                                                       : Json::object();
  Json ids = source_tree.contains("ids") && source_tree["ids"].is_object() ? source_tree["ids"] : Json::object();
  std::error_code ec;
  fs::create_directories(docs_dir(target), ec);
  if (ec) return std::unexpected(ec.message());
  for (const std::string& doc : moved) {
    auto from = resolve_doc_path(source, doc);
    if (!from) return std::unexpected(from.error());
    // Keeps the file name as it is on disk instead of building one from the key.
    fs::rename(from->path, docs_dir(target) / from->path.filename(), ec);
    if (ec) {
      system::log_line("doc", fmt::format("a document could not move to {}: {}", hub_name(target), ec.message()));
      return std::unexpected(fmt::format("\"{}\" could not be moved: {}", doc, ec.message()));
    }
  }
  // Comes after the files have moved, since saving the target's tree keeps only documents it finds
  // there.
  if (auto added = add_moved_docs_to_tree(target, moved, key, parents, ids); !added)
    return std::unexpected(added.error());
  // Loading and saving is enough to prune: the moved files are gone from the source, so save_tree
  // drops their entries.
  if (auto pruned = save_tree(source, load_doc_tree(source)); !pruned) return std::unexpected(pruned.error());

  DocCommentMap comments = read_doc_comments(source);
  DocCommentMap carried;
  std::size_t comment_count = 0;
  for (const std::string& doc : moved)
    if (auto node = comments.extract(doc); !node.empty()) {
      comment_count += node.mapped().size();
      carried.insert(std::move(node));
    }
  if (!carried.empty()) {
    DocCommentMap there = read_doc_comments(target);
    // Replaces a list the target still held under this name, which can only stem from an earlier
    // document.
    for (auto& [doc, list] : carried) there[doc] = list;
    // The target is written before the source, so a failure in between leaves the comments in both
    // places and not in neither.
    if (auto saved = save_comments(target, there); !saved) return std::unexpected(saved.error());
    if (auto saved = save_comments(source, comments); !saved) return std::unexpected(saved.error());
  }

  std::set<std::string> moved_set(moved.begin(), moved.end());
  const HubContext source_ctx = ctx_of(source);
  // Missions stay in the source project, so the moved names are taken out of their document lists.
  std::vector<std::int64_t> citing;
  missions_citing_docs(source_ctx, moved_set, citing);
  for (std::int64_t id : citing) {
    auto mission = read_mission_json(source_ctx, id);
    // A mission that cannot be read is passed over, and a failed save is not reported: the
    // documents have already moved by then.
    if (!mission) continue;
    Json kept = Json::array();
    for (const std::string& doc : json_string_list_field(*mission, "docs").value_or(std::vector<std::string>{}))
      if (!moved_set.contains(doc)) kept.push_back(doc);
    json_put_value(*mission, "docs", std::move(kept));
    (void)save_mission_json(source_ctx, *mission);
  }
  system::log_line("doc", fmt::format("'{}' moved from {} to {} with {} documents under it and {} comment(s)", key,
                                      hub_name(source), hub_name(target), moved.size() - 1, comment_count));
  return moved;
}

std::vector<std::string> wiki_links(std::string_view text) {
  std::vector<std::string> links;
  for (std::string_view inner : system::double_bracket_texts(text)) {
    // "[[Plan|the plan]]" links to "Plan". Without a bar find returns npos, and substr then takes
    // the whole text.
    std::string link = hub::doc_key(inner.substr(0, inner.find('|')));
    // A document linked several times is listed once, at the place of its first link.
    if (!link.empty() && !contains(links, link)) links.push_back(std::move(link));
  }
  return links;
}

std::string strip_hash_suffix(std::string_view text) {
  std::size_t dash = text.rfind('-');
  // Only the count of characters after the last dash decides: "site-1a2b3c4d" gives "site", while
  // "site-new" stays whole.
  if (dash != std::string_view::npos && system::utf8_char_count(text.substr(dash + 1)) == 8)
    return std::string(text.substr(0, dash));
  return std::string(text);
}

bool project_name_matches(std::string_view hub_folder_name, std::string_view wanted) {
  // Only the folder name is lowered, so `wanted` must arrive in lower case. Both the full name and
  // the one without its suffix match.
  return system::to_lower(hub_folder_name) == wanted || system::to_lower(strip_hash_suffix(hub_folder_name)) == wanted;
}

// Results keep the order of `entries`; files that are not JSON objects or cannot be opened are
// left out.
std::vector<JsonRecordCreated> list_json_records_created(const std::vector<fs::path>& entries) {
  std::vector<JsonRecordCreated> items;
  for (const fs::path& entry : entries) {
    std::string file = entry.filename().string();
    if (file.size() < 5 || !file.ends_with(".json")) continue;
    std::ifstream in(entry, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // is skipped by the next test.
    Json object = Json::parse(text.str(), nullptr, false);
    if (!object.is_object()) continue;
    // Stands for a record without a numeric "created", which is still listed.
    double created = 0;
    if (auto it = object.find("created"); it != object.end() && it->is_number()) created = it->get<double>();
    items.push_back({file.substr(0, file.size() - 5), created});
  }
  return items;
}

DocCommentMap read_doc_comments(const fs::path& hub) {
  DocCommentMap map;
  auto file = read_json_object_file(ctx_of(hub), comments_file(hub));
  // A missing or unreadable file looks like no comments at all. Code that writes the map back
  // should go through comments_for_change, which tells the two apart.
  if (!file) return map;
  for (auto& [name, value] : file->items()) {
    // Two spellings that compose to the same name share one list. A value that is not an array
    // leaves an empty list, which save_comments later drops.
    auto& list = map[hub::nfc(name)];
    if (!value.is_array()) continue;
    for (const auto& comment : value)
      if (comment.is_object()) list.push_back(comment);
  }
  return map;
}

// Builds the text listing a document's unresolved comments with their replies, or an empty string
// when there are none.
std::string open_comments_text(const fs::path& hub, std::string_view name) {
  DocCommentMap map = read_doc_comments(hub);
  auto it = map.find(hub::doc_key(name));
  if (it == map.end()) return {};
  auto field = [](const Json& object, std::string_view key) {
    // A missing or non-text field becomes empty text, so a damaged comment is still shown.
    const std::string* text = json_string_field(object, key);
    return text ? *text : std::string();
  };
  std::string lines;
  for (const Json& comment : it->second) {
    if (json_true_field(comment, "resolved")) continue;
    std::string quote = field(comment, "quote");
    // A quote can span lines; on one line it cannot break the list.
    std::ranges::replace(quote, '\n', ' ');
    lines += fmt::format("\n- [{}] on \"{}\", {}: {}", field(comment, "id"), quote, field(comment, "author"),
                         field(comment, "text"));
    if (auto replies = comment.find("replies"); replies != comment.end() && replies->is_array())
      for (const Json& reply : *replies)
        if (reply.is_object()) lines += fmt::format("\n  - {}: {}", field(reply, "author"), field(reply, "text"));
  }
  if (lines.empty()) return {};
  return "\n---\nOpen comments on this document (answer or resolve them with doc_comment and the comment id):" + lines;
}

[[nodiscard]] std::expected<void, std::string> reply_to_doc_comment(const fs::path& hub, std::string_view name,
                                                                    std::string_view id, std::string_view author,
                                                                    std::string_view text) {
  std::string_view trimmed = system::trim(text);
  // Checked on the trimmed text, so a reply of spaces is refused before the comments file is read.
  if (trimmed.empty()) return std::unexpected(std::string("The reply is empty."));
  if (system::utf8_char_count(trimmed) > kMaxDocCommentChars)
    return std::unexpected(fmt::format("A reply can hold at most {} characters.", kMaxDocCommentChars));
  Json reply = Json::object();
  reply["author"] = std::string(author);
  reply["text"] = std::string(trimmed);
  reply["time"] = json_time(now_since_2001());
  const std::string key = hub::doc_key(name);
  auto map = comments_for_change(hub);
  if (!map) return std::unexpected(map.error());
  // Points into *map, so the edits below are part of what save_comments writes.
  Json* comment = comment_with_id(*map, key, id);
  if (comment) {
    // A "replies" member that is missing or not an array is replaced by a new array holding just
    // this reply.
    if (auto replies = comment->find("replies"); replies != comment->end() && replies->is_array())
      replies->push_back(std::move(reply));
    else
      json_put_value(*comment, "replies", Json::array({std::move(reply)}));
    // A reply reopens a resolved comment, so open_comments_text lists it again.
    json_put_value(*comment, "resolved", false);
  }
  // Written even when the comment is not found, so comments of deleted documents go.
  if (auto saved = save_comments(hub, *map); !saved) return std::unexpected(saved.error());
  if (!comment) return std::unexpected(no_such_comment(key, id));
  system::log_line("doc", fmt::format("reply by {} on comment {} of '{}' ({} chars)", author, id, key,
                                      system::utf8_char_count(trimmed)));
  return {};
}

[[nodiscard]] std::expected<void, std::string> resolve_doc_comment(const fs::path& hub, std::string_view name,
                                                                   std::string_view id) {
  // Follows the same course as a reply: load, change in memory, save the whole map, and only then
  // report an unknown id.
  const std::string key = hub::doc_key(name);
  auto map = comments_for_change(hub);
  if (!map) return std::unexpected(map.error());
  Json* comment = comment_with_id(*map, key, id);
  if (comment) json_put_value(*comment, "resolved", true);
  if (auto saved = save_comments(hub, *map); !saved) return std::unexpected(saved.error());
  if (!comment) return std::unexpected(no_such_comment(key, id));
  system::log_line("doc", fmt::format("comment {} of '{}' resolved", id, key));
  return {};
}

[[nodiscard]] std::expected<std::string, std::string> add_doc_comment(const fs::path& hub, std::string_view name,
                                                                      std::string_view quote, std::string_view author,
                                                                      std::string_view text) {
  const std::string key = hub::doc_key(name);
  // A comment hangs on words of the document, so the document has to exist and be readable first.
  auto document = read_doc(hub, key);
  if (!document) return std::unexpected(document.error());
  if (system::utf8_char_count(quote) > kMaxDocQuoteChars)
    return std::unexpected(fmt::format("A comment can be on at most {} characters.", kMaxDocQuoteChars));
  std::string_view said = system::trim(text);
  if (system::utf8_char_count(said) > kMaxDocCommentChars)
    return std::unexpected(fmt::format("A comment can hold at most {} characters.", kMaxDocCommentChars));
  // find would report an empty quote at position 0, so it is turned into "not found" by hand.
  std::size_t at = quote.empty() ? std::string::npos : document->find(quote);
  if (at == std::string::npos)
    return std::unexpected(fmt::format("\"{}\" is not in the document \"{}\".", quote, key));
  auto map = comments_for_change(hub);
  if (!map) return std::unexpected(map.error());
  std::vector<Json>& list = (*map)[key];
  // Ids need to differ only within this document, because comment_with_id searches a single
  // document's list.
  std::unordered_set<std::string> taken;
  for (const Json& c : list)
    if (const std::string* id = json_string_field(c, "id")) taken.insert(*id);
  std::string id = fresh_doc_id(taken);
  // The words just before the quote tell a repeated quote's places apart.
  std::string_view head = std::string_view(*document).substr(0, at);
  std::size_t chars = system::utf8_char_count(head);
  std::string_view before = head;
  // Keeps the last 40 characters before the quote: with 55 in front, 15 are skipped, and with 40
  // or fewer none are.
  for (std::size_t skip = chars > 40 ? chars - 40 : 0; skip > 0; --skip) {
    // Steps over a whole UTF-8 character: bytes of the form 10xxxxxx continue the one before, so
    // the cut does not fall inside a character.
    std::size_t step = 1;
    while (step < before.size() && (static_cast<unsigned char>(before[step]) & 0xC0) == 0x80) ++step;
    before.remove_prefix(step);
  }
  Json comment = Json::object();
  comment["id"] = id;
  comment["quote"] = std::string(quote);
  comment["occurrence"] = 0;
  comment["before"] = std::string(before);
  comment["author"] = std::string(author);
  comment["text"] = std::string(said);
  comment["time"] = json_time(now_since_2001());
  comment["replies"] = Json::array();
  comment["resolved"] = false;
  list.push_back(std::move(comment));
  if (auto saved = save_comments(hub, *map); !saved) return std::unexpected(saved.error());
  system::log_line("doc", fmt::format("comment {} by {} put on '{}' ({} chars)", id, author, key,
                                      system::utf8_char_count(said)));
  return id;
}

namespace {

// Replaces every whole occurrence of `from` by `to`; whether anything changed.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool changed = false;
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again and the loop ends. `from` must not be empty, as it would match at each position without
  // end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    changed = true;
  }
  return changed;
}

// The renamed document's entries in the tree, and the links of the documents under it.
std::expected<void, std::string> rename_in_doc_tree(const fs::path& hub, const std::string& from,
                                                    const std::string& to) {
  // Runs after the file has its new name; before that, save_tree would not find `to` on disk and
  // would drop its entries.
  Json tree = load_doc_tree(hub);
  for (std::string_view member : {"parents", "ids", "expiresAt"}) {
    auto it = tree.find(member);
    if (it == tree.end() || !it->is_object()) continue;
    Json renamed = Json::object();
    for (auto& [name, value] : it->items()) {
      Json v = value;
      // Children name their parent in the value, so documents under the renamed one stay under it.
      if (member == "parents" && v.is_string() && v.get_ref<const std::string&>() == from) v = to;
      renamed[name == from ? to : name] = std::move(v);
    }
    *it = std::move(renamed);
  }
  if (auto pinned = tree.find("pinned"); pinned != tree.end() && pinned->is_array())
    for (Json& item : *pinned)
      if (item.is_string() && item.get_ref<const std::string&>() == from) item = to;
  return save_tree(hub, std::move(tree));
}

}  // namespace

void leave_doc_move(const fs::path& hub, std::string_view old_key, std::string_view new_key) {
  // One JSON array per line, such as ["Old","New"]. Line breaks inside a name are escaped by dump,
  // so a record stays on one line.
  std::string line = Json::array({std::string(old_key), std::string(new_key)}).dump() + "\n";
  const fs::path file = hub / "doc-moves.jsonl";
  // O_APPEND adds at the end of what is there, and the file is created when missing.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  std::string failure;
  if (fd < 0) {
    failure = std::strerror(errno);
  } else {
    // One write, so a line never interleaves with another writer's.
    ssize_t n = ::write(fd, line.data(), line.size());
    // A partly written line counts as a failure too. It is only logged, since the document itself
    // has been renamed by then.
    if (n != static_cast<ssize_t>(line.size())) failure = n < 0 ? std::strerror(errno) : "short write";
    ::close(fd);
  }
  if (failure.empty())
    system::log_line("doc", "1 new name(s) left for the app in doc-moves.jsonl, no listener in this process");
  else
    system::log_line("doc", fmt::format("1 new name(s) could not be left for the app: {}", failure));
}

// Renames the file first and then what refers to it: links in other documents, the tree, the
// comments and the missions. Returns the new path. Failing to rename the file or save the tree is
// returned as an error; failures with links, comments or missions do not stop it.
[[nodiscard]] std::expected<fs::path, std::string> rename_document(const fs::path& hub, std::string_view old_name,
                                                                   std::string_view new_name) {
  const std::string old_key = hub::doc_key(old_name);
  auto old_path = resolve_doc_path(hub, old_key);
  if (!old_path) return std::unexpected(old_path.error());
  auto new_path = resolve_doc_path(hub, new_name);
  if (!new_path) return std::unexpected(new_path.error());
  // Taken from the resolved path and not from `new_name`, because the name may have been shortened
  // or matched to another spelling. Links and entries must carry the name the file really gets.
  const std::string new_key = hub::doc_key(system::utf8_lossy(new_path->path.stem().string()));
  if (new_key == old_key) return old_path->path;

  std::error_code ec;
  // resolve_doc_path succeeds for a missing document too, so existence is tested here.
  if (!fs::exists(old_path->path, ec)) return std::unexpected(no_such_doc(old_key));
  // On a file system that ignores case, "plan" and "Plan" are the same file; the equivalent test
  // lets such a rename through instead of taking it for a clash.
  if (fs::exists(new_path->path, ec) && !fs::equivalent(old_path->path, new_path->path, ec))
    return std::unexpected(fmt::format("A document named \"{}\" is already there.", new_key));
  auto text = read_doc(hub, old_key);
  if (!text) return std::unexpected(text.error());

  // The heading follows the name only when the first line is exactly the old title: "# Plan"
  // changes, "# Planning" does not.
  const std::string old_title = "# " + old_key;
  if (*text == old_title)
    *text = "# " + new_key;
  else if (text->starts_with(old_title + "\n"))
    text->replace(0, old_title.size(), "# " + new_key);

  // Listed while the old name is still on disk, so that removing it leaves just the other
  // documents for the link pass.
  std::vector<std::string> others = list_doc_files(hub);
  std::erase(others, old_key);

  std::string failure;
  {
    std::ofstream out(old_path->path, std::ios::binary | std::ios::trunc);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    out.close();
    if (!out) failure = std::error_code(errno ? errno : EIO, std::generic_category()).message();
  }
  if (failure.empty()) {
    // Tried only once the text went out without error. A failure up to this point returns before
    // links, tree or comments are touched.
    fs::rename(old_path->path, new_path->path, ec);
    if (ec) failure = ec.message();
  }
  if (!failure.empty()) {
    system::log_line("hub", fmt::format("could not rename docs/{} in {}: {}",
                                        system::utf8_lossy(old_path->path.filename().string()), hub_name(hub), failure));
    return std::unexpected(failure);
  }

  std::size_t changed_docs = 0;
  for (const std::string& other : others) {
    auto body = read_doc(hub, other);
    if (!body) continue;
    // The closing brackets or the bar belong to the pattern, so renaming "Plan" leaves "[[Plan
    // B]]" alone while "[[Plan|label]]" keeps its label.
    bool changed = replace_all(*body, "[[" + old_key + "]]", "[[" + new_key + "]]");
    // The call stands left of the ||, so it runs even when the first form has already changed
    // something.
    changed = replace_all(*body, "[[" + old_key + "|", "[[" + new_key + "|") || changed;
    if (!changed) continue;
    // A document whose links cannot be saved is logged and passed over, so the others still get
    // theirs.
    if (auto saved = save_doc(hub, other, *body); saved)
      ++changed_docs;
    else
      system::log_line("doc", fmt::format("links to '{}' in '{}' could not be changed: {}", old_key, other,
                                          saved.error()));
  }

  if (auto tree = rename_in_doc_tree(hub, old_key, new_key); !tree) return std::unexpected(tree.error());

  DocCommentMap comments = read_doc_comments(hub);
  if (auto it = comments.find(old_key); it != comments.end() && !it->second.empty()) {
    std::vector<Json> list = std::move(it->second);
    comments.erase(it);
    // Comments already kept under the new name stay, and the renamed document's are added behind
    // them.
    auto& target = comments[new_key];
    target.insert(target.end(), list.begin(), list.end());
    // Only logged, because the file and the tree already carry the new name.
    if (auto saved = save_comments(hub, comments); !saved)
      system::log_line("doc", fmt::format("comments of a renamed document could not be moved: {}", saved.error()));
  }

  const HubContext ctx = ctx_of(hub);
  std::vector<std::int64_t> citing;
  missions_citing_docs(ctx, {old_key}, citing);
  for (std::int64_t id : citing) {
    auto mission = read_mission_json(ctx, id);
    if (!mission) continue;
    Json docs = Json::array();
    for (const std::string& doc : json_string_list_field(*mission, "docs").value_or(std::vector<std::string>{}))
      docs.push_back(doc == old_key ? new_key : doc);
    json_put_value(*mission, "docs", std::move(docs));
    (void)save_mission_json(ctx, *mission);
  }

  system::log_line("doc", fmt::format("renamed ({} to {} chars{}), links changed in {} documents",
                                      system::utf8_char_count(old_key), system::utf8_char_count(new_key),
                                      new_path->cut ? fmt::format(", cut to fit {} bytes", hub::kMaxDocStemBytes) : "",
                                      changed_docs));
  // Comes last, so the app finds the new name only after the files and their references have been
  // dealt with.
  leave_doc_move(hub, old_key, new_key);
  return new_path->path;
}

}  // namespace bm::mcp
