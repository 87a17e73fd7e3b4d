#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/file_lock.h"
#include "system/json.h"

namespace bm::project {

// The arrangement of the sidebar for all projects: `sidebar.json` in the data folder, a
// JSON object of independent keys kept in file order. Every change reads the whole object,
// changes only its own keys and writes the whole object back, so keys it does not know
// survive.
using SidebarLayout = Json;

inline constexpr std::string_view kSidebarFile = "sidebar.json";

// A shared folder; its id is "{project}|{name}", or the bare name without a project.
struct SidebarGroup {
  std::string name;
  bool collapsed = false;
  std::optional<std::string> project;
  std::string id() const { return project ? *project + "|" + name : name; }
  bool operator==(const SidebarGroup&) const = default;
};

using SidebarMembership = std::map<std::string, std::string>;          // row key -> folder id
using SidebarOrder = std::map<std::string, std::vector<std::string>>;  // list key -> row keys

// The whole layout; a missing or unreadable file is empty without a word, an undecodable
// one (or one that is not an object) is empty with one log line.
SidebarLayout read_sidebar(const std::filesystem::path& data_folder);
// Replaces the file whole, compact, keys in object order, through a temporary sibling
// "sidebar.json.tmp.{pid}.{n}". The error is the system's text.
[[nodiscard]] std::expected<void, std::string> write_sidebar(const std::filesystem::path& data_folder,
                                                             const SidebarLayout& layout);

// Held by every read-modify-write of the file, so two changes made at once both land;
// readers take no lock and always see a whole file.
[[nodiscard]] std::expected<calendar::FileLock, std::string> lock_sidebar(const std::filesystem::path& data_folder);

// Sets an existing key in place or appends a new one; removal moves the last key into
// the removed key's place.
void set_layout_key(SidebarLayout& layout, std::string_view key, Json value);
void remove_layout_key(SidebarLayout& layout, std::string_view key);

// Typed readers: a missing key or one of the wrong type reads as empty; "groups" reads
// as empty when any element does not decode.
std::vector<SidebarGroup> read_groups(const SidebarLayout& layout);
SidebarMembership read_membership(const SidebarLayout& layout);
SidebarOrder read_order(const SidebarLayout& layout);
// The string elements of an array key ("foldedWorkflowFolders", "hidden",
// "projectSequence", "collapsed").
std::vector<std::string> read_text_list(const SidebarLayout& layout, std::string_view key);

// Writers: an empty value removes the key. Membership and order are written sorted by
// key, order without its empty lists.
void write_groups(SidebarLayout& layout, const std::vector<SidebarGroup>& groups);
void write_membership(SidebarLayout& layout, const SidebarMembership& membership);
void write_order(SidebarLayout& layout, const SidebarOrder& order);
void write_text_list(SidebarLayout& layout, std::string_view key, const std::vector<std::string>& list);

Json group_to_json(const SidebarGroup& group);

// A workflow id in a row key: a signed 64-bit decimal, an optional "+" or "-" and digits only.
std::optional<std::int64_t> parse_sidebar_id(std::string_view text);

// The comparison form of a project path: no verbatim prefix, forward slashes, no
// trailing slash. No case folding, no resolution of "." or "..".
std::string normalize_project_path(std::string_view text);
// Whether the text names the same path as an element of the list; never for "".
bool same_project_path(std::string_view text, const std::vector<std::string>& paths);

// Whether a row key names a row of the project; worktree rows count by the worktree
// folders when given, else by lying inside the project folder.
bool row_belongs_to_project(std::string_view row_key, std::string_view project_key,
                            const std::vector<std::string>& worktree_paths);

// Removes everything of the given projects (their folder paths, and the folders of
// their worktrees) from the layout; true when the file changed.
[[nodiscard]] std::expected<bool, std::string> purge_deleted_project_sidebar(
    const std::filesystem::path& data_folder, const std::vector<std::string>& project_paths,
    const std::vector<std::string>& worktree_paths);

}  // namespace bm::project
