/*
 * Keeps the sidebar layout as one JSON object on disk and turns its keys into typed lists and maps
 * and back. A change runs in a fixed order: take the lock, read the whole file, decode the keys
 * concerned, edit them in memory, encode them again and write the file once. Decoding is lenient,
 * so missing or oddly typed data reads as empty, and encoding removes a key instead of storing an
 * empty list or map. Path normalisation and row-key splitting decide which entries belong to a
 * project. The purge at the end joins these parts to drop what deleted projects left behind.
 */
#include "project/sidebar_layout.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "system/atomic_file.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Combined with the process id in write_sidebar, this gives each write its own temp file name,
// across threads as well as processes.
std::atomic<std::uint64_t> g_temp_counter{0};

// Gives nullopt when the file cannot be opened or a read fails. An empty file gives an empty
// string, because a failed insertion marks the output stream and only the input stream is tested.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// Accepts an object or a positional array of one to three elements: name, collapsed, project.
// ["Docs", true] becomes a collapsed group "Docs" without a project. The name must be a string;
// the other two may be absent or null and then keep their defaults, but a wrong type rejects the
// group.
std::optional<SidebarGroup> decode_group(const Json& value) {
  SidebarGroup group;
  const Json* name = nullptr;
  const Json* collapsed = nullptr;
  const Json* project = nullptr;
  if (value.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    name = find("name");
    collapsed = find("collapsed");
    project = find("project");
  } else if (value.is_array()) {
    if (value.empty() || value.size() > 3) return std::nullopt;
    name = &value[0];
    if (value.size() > 1) collapsed = &value[1];
    if (value.size() > 2) project = &value[2];
  } else {
    return std::nullopt;
  }
  if (!name || !name->is_string()) return std::nullopt;
  group.name = name->get<std::string>();
  if (collapsed && !collapsed->is_null()) {
    if (!collapsed->is_boolean()) return std::nullopt;
    group.collapsed = collapsed->get<bool>();
  }
  if (project && !project->is_null()) {
    if (!project->is_string()) return std::nullopt;
    group.project = project->get<std::string>();
  }
  return group;
}

// Whether the text names the project key: byte-equal, or equal once both are normalised.
bool names_key(std::string_view text, std::string_view key, std::string_view normalized_key) {
  if (text == key) return true;
  // A key such as "/" normalises to nothing, and without the empty test it would match every other
  // text that does the same.
  return !normalized_key.empty() && normalize_project_path(text) == normalized_key;
}

// Kinds whose keys have a project part and a rest. Keys starting with "t|", "b|", "h|" or "p|"
// hold just one value after the bar, so their callers test those prefixes separately.
bool is_keyed_kind(char kind) { return kind == 'c' || kind == 'd' || kind == 'f' || kind == 'i' || kind == 'm'; }

// "{kind}|{project part}|{rest}" with a one-character kind.
struct KeyedRow {
  char kind;
  std::string_view project;
  std::string_view rest;
};
// Splits at the first bar after the kind, so "c|/w/app|x|y" gives project "/w/app" and rest "x|y".
// The parts are views into row_key and must not outlive it.
std::optional<KeyedRow> keyed_row(std::string_view row_key) {
  if (row_key.size() < 2 || row_key[1] != '|') return std::nullopt;
  std::string_view after = row_key.substr(2);
  size_t bar = after.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return KeyedRow{row_key[0], after.substr(0, bar), after.substr(bar + 1)};
}

// Expects both paths normalised. The slash test keeps "/w/app2" out of "/w/app", and an empty
// folder contains nothing.
bool inside(std::string_view path, std::string_view folder) {
  return !folder.empty() &&
         (path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/'));
}

// The purge fills this once before it takes the lock and then only asks it questions. Project
// paths are kept both raw and normalised, because names compares the raw forms first while the
// containment tests need normalised ones.
struct DeletedProjects {
  std::vector<std::string> paths;         // as received, trimmed
  std::vector<std::string> normalized;    // NP, empty forms left out
  std::vector<std::string> worktrees;     // NW, empty forms left out

  bool names(std::string_view text) const { return same_project_path(text, paths); }

  // A "t|" row is owned when its path equals a deleted worktree, or equals or lies below a deleted
  // project: "/w/app" owns "t|/w/app/x". The other kinds must name the project itself, and a keyed
  // row with an empty rest is never owned.
  bool owns_row(std::string_view row_key) const {
    if (row_key.starts_with("t|")) {
      std::string p = normalize_project_path(row_key.substr(2));
      if (p.empty()) return false;
      for (const auto& w : worktrees)
        if (p == w) return true;
      for (const auto& n : normalized)
        if (inside(p, n)) return true;
      return false;
    }
    for (std::string_view prefix : {"b|", "h|", "p|"})
      if (row_key.starts_with(prefix)) return names(row_key.substr(2));
    auto row = keyed_row(row_key);
    return row && is_keyed_kind(row->kind) && !row->rest.empty() && names(row->project);
  }
};

// The text before the first bar names a deleted project.
bool prefix_names(const DeletedProjects& deleted, std::string_view text, char separator) {
  // Cuts at the first separator: "/w/app|Docs" is tested as "/w/app". Text without a separator, or
  // starting with it, does not match.
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  return deleted.names(text.substr(0, at));
}

// Drops the string elements of an array key that the test matches; true when any went.
bool prune_text_array(SidebarLayout& layout, std::string_view key,
                      const std::function<bool(std::string_view)>& gone) {
  // Elements that are not strings are kept in place, and the layout is touched only when something
  // was dropped. An array that ends up empty takes its key with it.
  auto it = layout.find(key);
  if (it == layout.end() || !it->is_array()) return false;
  Json kept = Json::array();
  bool dropped = false;
  for (const auto& element : *it) {
    if (element.is_string() && gone(element.get_ref<const std::string&>())) {
      dropped = true;
      continue;
    }
    kept.push_back(element);
  }
  if (!dropped) return false;
  if (kept.empty())
    remove_layout_key(layout, key);
  else
    set_layout_key(layout, key, std::move(kept));
  return true;
}

}  // namespace

// The result is always an object, so callers can search it without checks. A missing or unreadable
// file gives an empty one silently; undecodable content does the same but is logged.
SidebarLayout read_sidebar(const fs::path& data_folder) {
  fs::path path = data_folder / kSidebarFile;
  auto bytes = read_whole(path);
  if (!bytes) return Json::object();
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) {
    system::log_line("sidebar", fmt::format("layout file {} could not be decoded, starting empty",
                                            system::display_path(path)));
    return Json::object();
  }
  return std::move(*parsed);
}

// Takes no lock itself; the caller holds the one from lock_sidebar from before its read until this
// returns, or a concurrent change could be lost.
std::expected<void, std::string> write_sidebar(const fs::path& data_folder, const SidebarLayout& layout) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return std::unexpected(ec.message());
  // With the replace handler, invalid UTF-8 in a name is written as a replacement character, where
  // the default handler would throw.
  std::string bytes = layout.dump(-1, ' ', false, Json::error_handler_t::replace);
  fs::path path = data_folder / kSidebarFile;
  system::AtomicWrite how;
  how.durable = false;
  how.private_folder = false;
  how.mode = 0644;
  how.temp = data_folder / fmt::format("sidebar.json.tmp.{}.{}", ::getpid(), g_temp_counter.fetch_add(1) + 1);
  if (auto written = system::write_file_atomic(path, bytes, how); !written) {
    // Clears a leftover temp file. Whether that succeeds is ignored, so the caller gets the write
    // error.
    fs::remove(how.temp, ec);
    return std::unexpected(written.error().text());
  }
  return {};
}

// The lock is on a file of its own, so replacing the layout file does not affect it. Keep the
// returned value alive for the whole read, change and write.
std::expected<calendar::FileLock, std::string> lock_sidebar(const fs::path& data_folder) {
  return calendar::lock_file(data_folder / ".sidebar.lock");
}

void set_layout_key(SidebarLayout& layout, std::string_view key, Json value) {
  if (!layout.is_object()) layout = Json::object();
  layout[std::string(key)] = std::move(value);
}

// Removing b from {a, b, c, d} leaves {a, d, c}. An absent key or a layout that is not an object
// is left alone.
void remove_layout_key(SidebarLayout& layout, std::string_view key) {
  if (!layout.is_object()) return;
  auto found = layout.find(key);
  if (found == layout.end()) return;
  auto last = std::prev(layout.end());
  if (found == last) {
    layout.erase(found);
    return;
  }
  // The last key takes the removed key's place; the others keep theirs.
  std::string last_key = last.key();
  // Taken out before the loop, which stops short of the last entry and so never reads the emptied
  // value.
  Json last_value = std::move(last.value());
  Json rebuilt = Json::object();
  for (auto it = layout.begin(); it != last; ++it) {
    if (it == found)
      rebuilt[last_key] = std::move(last_value);
    else
      rebuilt[it.key()] = std::move(it.value());
  }
  layout = std::move(rebuilt);
}

// One element that cannot be decoded makes the whole list read as empty, unlike the other readers
// here, which skip bad elements.
std::vector<SidebarGroup> read_groups(const SidebarLayout& layout) {
  std::vector<SidebarGroup> groups;
  auto it = layout.find("groups");
  if (it == layout.end() || !it->is_array()) return groups;
  for (const auto& element : *it) {
    auto group = decode_group(element);
    if (!group) return {};
    groups.push_back(std::move(*group));
  }
  return groups;
}

SidebarMembership read_membership(const SidebarLayout& layout) {
  SidebarMembership membership;
  auto it = layout.find("membership");
  if (it == layout.end() || !it->is_object()) return membership;
  for (const auto& [row, folder] : it->items())
    if (folder.is_string()) membership[row] = folder.get<std::string>();
  return membership;
}

// Elements that are not strings are skipped, and a list with no strings left is omitted, so every
// key in the result has at least one row.
SidebarOrder read_order(const SidebarLayout& layout) {
  SidebarOrder order;
  auto it = layout.find("order");
  if (it == layout.end() || !it->is_object()) return order;
  for (const auto& [key, list] : it->items()) {
    if (!list.is_array()) continue;
    std::vector<std::string> rows;
    for (const auto& row : list)
      if (row.is_string()) rows.push_back(row.get<std::string>());
    if (!rows.empty()) order[key] = std::move(rows);
  }
  return order;
}

std::vector<std::string> read_text_list(const SidebarLayout& layout, std::string_view key) {
  std::vector<std::string> list;
  auto it = layout.find(key);
  if (it == layout.end() || !it->is_array()) return list;
  for (const auto& element : *it)
    if (element.is_string()) list.push_back(element.get<std::string>());
  return list;
}

// Groups read from the array form are written back as objects. A missing project is left out,
// which decode_group reads back as none.
Json group_to_json(const SidebarGroup& group) {
  Json out = Json::object();
  out["name"] = group.name;
  out["collapsed"] = group.collapsed;
  if (group.project) out["project"] = *group.project;
  return out;
}

void write_groups(SidebarLayout& layout, const std::vector<SidebarGroup>& groups) {
  if (groups.empty()) return remove_layout_key(layout, "groups");
  Json list = Json::array();
  for (const auto& group : groups) list.push_back(group_to_json(group));
  set_layout_key(layout, "groups", std::move(list));
}

void write_membership(SidebarLayout& layout, const SidebarMembership& membership) {
  if (membership.empty()) return remove_layout_key(layout, "membership");
  Json object = Json::object();
  for (const auto& [row, folder] : membership) object[row] = folder;
  set_layout_key(layout, "membership", std::move(object));
}

void write_order(SidebarLayout& layout, const SidebarOrder& order) {
  Json object = Json::object();
  for (const auto& [key, rows] : order)
    if (!rows.empty()) object[key] = rows;
  // Tested after the filter, since an order holding only empty lists must also remove the key.
  if (object.empty()) return remove_layout_key(layout, "order");
  set_layout_key(layout, "order", std::move(object));
}

void write_text_list(SidebarLayout& layout, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return remove_layout_key(layout, key);
  set_layout_key(layout, key, Json(list));
}

// Takes one optional sign and then ASCII digits to the end; spaces, empty text and values beyond
// 64 bits give nullopt. "+7" gives 7, while "+-7" fails the digit test.
std::optional<std::int64_t> parse_sidebar_id(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // std::from_chars accepts a minus sign but not a plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Makes spellings of a path comparable as text: the Windows long-path prefix goes, backslashes
// become slashes and trailing slashes are cut. "\\?\C:\w\" becomes "C:/w" and "\\?\UNC\srv\share"
// becomes "//srv/share". Letter case and dot segments stay as they are, and "/" becomes empty.
std::string normalize_project_path(std::string_view text) {
  std::string out;
  if (text.size() > 3 && (text.starts_with("\\\\?\\") || text.starts_with("//?/"))) {
    std::string_view rest = text.substr(4);
    // The separator after "unc" is required, so a folder whose name merely begins with those
    // letters is not taken for a network share.
    if (rest.size() >= 4 && system::to_lower_ascii(rest.substr(0, 3)) == "unc" && (rest[3] == '\\' || rest[3] == '/'))
      out = "//" + std::string(rest.substr(4));
    else
      out = rest;
  } else {
    out = text;
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Raw equality is tried first, which lets "/" match "/" although its normalised form is empty and
// could not match in the second pass.
bool same_project_path(std::string_view text, const std::vector<std::string>& paths) {
  if (text.empty()) return false;
  for (const auto& path : paths)
    if (path == text) return true;
  std::string normalized = normalize_project_path(text);
  if (normalized.empty()) return false;
  for (const auto& path : paths)
    if (normalize_project_path(path) == normalized) return true;
  return false;
}

bool row_belongs_to_project(std::string_view row_key, std::string_view project_key,
                            const std::vector<std::string>& worktree_paths) {
  std::string key = normalize_project_path(project_key);
  if (row_key.starts_with("t|")) {
    std::string p = normalize_project_path(row_key.substr(2));
    if (p.empty()) return false;
    // A given worktree list is decisive: the path must equal one of its entries, even if it lies
    // inside the project. Only without a list does lying at or below the project path count.
    if (!worktree_paths.empty()) {
      for (const auto& path : worktree_paths)
        if (normalize_project_path(path) == p) return true;
      return false;
    }
    return inside(p, key);
  }
  if (row_key.starts_with("b|") || row_key.starts_with("h|")) return names_key(row_key.substr(2), project_key, key);
  auto row = keyed_row(row_key);
  return row && is_keyed_kind(row->kind) && !row->rest.empty() && names_key(row->project, project_key, key);
}

// Returns true only after a changed layout was written, false when there was nothing to do, and an
// error when locking or writing fails. All edits go to one in-memory layout, so the file receives
// them together.
std::expected<bool, std::string> purge_deleted_project_sidebar(const fs::path& data_folder,
                                                               const std::vector<std::string>& project_paths,
                                                               const std::vector<std::string>& worktree_paths) {
  DeletedProjects deleted;
  for (const auto& path : project_paths) {
    std::string_view trimmed = system::trim(path);
    if (!trimmed.empty()) deleted.paths.emplace_back(trimmed);
  }
  if (deleted.paths.empty()) return false;
  struct stat info {};
  // Without a layout file there is nothing to purge, so the lock is not taken.
  if (::stat((data_folder / kSidebarFile).c_str(), &info) != 0) return false;
  for (const auto& path : deleted.paths)
    if (auto n = normalize_project_path(path); !n.empty()) deleted.normalized.push_back(std::move(n));
  for (const auto& path : worktree_paths)
    if (auto n = normalize_project_path(path); !n.empty()) deleted.worktrees.push_back(std::move(n));

  auto lock = lock_sidebar(data_folder);
  if (!lock) return std::unexpected(lock.error());
  SidebarLayout layout = read_sidebar(data_folder);
  bool changed = false;

  std::vector<SidebarGroup> groups = read_groups(layout);
  std::set<std::string> removed_ids;
  std::size_t removed_groups = 0;
  // Runs before the membership step, which needs the ids of the removed groups. Groups without a
  // project stay.
  std::erase_if(groups, [&](const SidebarGroup& group) {
    if (!group.project || !deleted.names(*group.project)) return false;
    removed_ids.insert(group.id());
    ++removed_groups;
    return true;
  });
  // Writing only after a removal also leaves a stored list that read_groups could not decode as it
  // was.
  if (removed_groups) {
    write_groups(layout, groups);
    changed = true;
  }

  SidebarMembership membership = read_membership(layout);
  auto members_before = membership.size();
  // An entry goes if its folder was just removed, if its folder id starts with a deleted project,
  // or if the row itself belongs to one, even when it sits in a surviving folder.
  std::erase_if(membership, [&](const auto& entry) {
    return removed_ids.contains(entry.second) || prefix_names(deleted, entry.second, '|') ||
           deleted.owns_row(entry.first);
  });
  if (membership.size() != members_before) {
    write_membership(layout, membership);
    changed = true;
  }

  std::vector<std::string> folded = read_text_list(layout, "foldedWorkflowFolders");
  auto folded_before = folded.size();
  std::erase_if(folded, [&](const std::string& id) { return prefix_names(deleted, id, '|'); });
  if (folded.size() != folded_before) {
    write_text_list(layout, "foldedWorkflowFolders", folded);
    changed = true;
  }

  SidebarOrder order = read_order(layout);
  bool order_changed = false;
  std::erase_if(order, [&](const auto& entry) {
    std::string_view key = entry.first;
    bool gone = false;
    // A "list|" key is followed by the project path alone, while "group|" and "folder|" keys have
    // a further bar after it. Keys of another form are kept.
    if (key.starts_with("list|"))
      gone = deleted.names(key.substr(5));
    else if (key.starts_with("group|"))
      gone = prefix_names(deleted, key.substr(6), '|');
    else if (key.starts_with("folder|"))
      gone = prefix_names(deleted, key.substr(7), '|');
    order_changed |= gone;
    return gone;
  });
  // Lists of surviving projects can still hold rows of deleted ones. A list emptied this way is
  // dropped in the next step.
  for (auto& [key, rows] : order) {
    auto before = rows.size();
    std::erase_if(rows, [&](const std::string& row) { return deleted.owns_row(row); });
    order_changed |= rows.size() != before;
  }
  std::erase_if(order, [](const auto& entry) { return entry.second.empty(); });
  if (order_changed) {
    write_order(layout, order);
    changed = true;
  }

  auto names_path = [&](std::string_view text) { return deleted.names(text); };
  // The |= operator runs each prune even when changed is already true; a short-circuiting || would
  // skip the later ones.
  changed |= prune_text_array(layout, "hidden", names_path);
  changed |= prune_text_array(layout, "projectSequence", names_path);
  // Folded entries are a project path alone or followed by "/" and more; a path that
  // starts with "/" has nothing before its first slash, so the inside test covers it.
  changed |= prune_text_array(layout, "collapsed", [&](std::string_view text) {
    // The slash cut serves project paths without a slash of their own, such as "app" in "app/src".
    // For "/w/app/src" it yields empty text, and the loop below finds the match.
    if (names_path(text) || prefix_names(deleted, text, '/')) return true;
    std::string normalized = normalize_project_path(text);
    for (const auto& path : deleted.normalized)
      if (normalized.size() > path.size() && inside(normalized, path)) return true;
    return false;
  });

  // Leaves the file untouched when no entry matched.
  if (!changed) return false;
  if (auto written = write_sidebar(data_folder, layout); !written) return std::unexpected(written.error());
  system::log_line("sidebar", fmt::format("purged deleted project sidebar entries for {} ({} group(s) removed)",
                                          deleted.paths.front(), removed_groups));
  return true;
}

}  // namespace bm::project
