/*
 * Works out which paths a tool call would edit and how they relate to a git checkout. One group of
 * functions reads edit paths and command text out of the tool's JSON, and resolve_tool_path makes
 * a path absolute. The other group asks git whether a path belongs to a given checkout, is
 * ignored, or lies in a checkout on a main branch. Those checks compare paths as text, so both
 * sides first go through canonical_guard_text.
 */
#include "git/tool_targets.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "git/hook_files.h"
#include "system/lenient_path.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPathKeys[] = {"path",       "Path",        "file_path",    "TargetFile",
                                          "TargetPath", "target_file", "notebook_path"};
constexpr std::string_view kPatchHeaders[] = {
    "*** Add File: ", "*** Update File: ", "*** Delete File: ", "*** Move to: "};

// The key is null for a value at the top level that has no enclosing object key.
bool is_path_key(const std::string* key) {
  return key && std::find(std::begin(kPathKeys), std::end(kPathKeys), *key) != std::end(kPathKeys);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, while a name without a slash gives an
// empty string. Loops that climb with it must stop on both an empty and an unchanged result.
std::string parent_text(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return {};
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

}  // namespace

// Walks the path part by part and replaces each link as it is met, so that ".." applies to the
// link's target. With "/w/l" linking to "/t/d", "/w/l/../x" becomes "/t/x", not "/w/x". Parts that
// do not exist are kept, so a file yet to be created can be resolved too.
fs::path resolve_links_lexically(const fs::path& path) {
  std::deque<fs::path> todo;
  fs::path result = path.has_root_path() ? path.root_path() : fs::path();
  fs::path relative = path.relative_path();
  for (const auto& part : relative) todo.push_back(part);
  int links = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no ordinary part left to drop, the ".." itself is kept, so "../a" stays as it is.
      if (result.has_relative_path() && result.filename() != "..")
        result = result.parent_path();
      else
        result /= part;
      continue;
    }
    result /= part;
    // After 40 links the remaining parts are appended unresolved, which ends the walk when links
    // form a loop.
    if (links >= 40) continue;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(result, ec)) || ec) continue;
    fs::path target = fs::read_symlink(result, ec);
    if (ec) continue;
    ++links;
    // A relative target counts from the folder that holds the link, so the link's own name is
    // dropped first.
    result = result.parent_path();
    if (target.is_absolute()) result = target.root_path();
    fs::path rest = target.relative_path();
    std::vector<fs::path> parts(rest.begin(), rest.end());
    // Pushing in reverse puts the target's parts in their own order ahead of what remains of the
    // path, so links inside the target are resolved as well.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
  }
  return result.empty() ? fs::path(".") : result;
}

std::string canonical_guard_text(std::string_view path) {
  return plain_path_string(system::canonicalize_lenient(resolve_links_lexically(fs::path(std::string(path)))));
}

// A string under a path key is taken whole; any other string is searched line by line for patch
// headers. Array items inherit the key of their array, so {"path": ["a", "b"]} gives both a and b,
// while an object's members bring their own keys.
void collect_edit_paths(const Json& value, const std::string* key, std::vector<std::string>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_path_key(key)) {
      out.push_back(text);
      return;
    }
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + i, end - i);
      if (line.ends_with('\r')) line.remove_suffix(1);
      for (auto header : kPatchHeaders)
        if (line.starts_with(header)) out.emplace_back(system::trim(line.substr(header.size())));
      i = end + 1;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_edit_paths(item, key, out);
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items()) collect_edit_paths(v, &k, out);
  }
}

// Keeps the order of first appearance and drops empty and repeated paths. A null input gives an
// empty list.
std::vector<std::string> edit_targets(const Json* tool_input) {
  std::vector<std::string> found, out;
  if (tool_input) collect_edit_paths(*tool_input, nullptr, found);
  for (auto& p : found)
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  return out;
}

std::string tool_command_text(const Json* command) {
  if (!command) return {};
  if (command->is_string()) return command->get<std::string>();
  if (!command->is_array()) return {};
  std::vector<std::string> items;
  for (const auto& item : *command)
    if (item.is_string()) items.push_back(item.get<std::string>());
  // Recognises the form shell, option, script: ["bash", "-lc", "ls | wc"] gives the script "ls |
  // wc" unquoted. Other lists are quoted item by item and joined, so that item boundaries survive
  // in the text.
  if (items.size() >= 3) {
    const std::string& option = items[items.size() - 2];
    if (!option.empty() && option.starts_with('-') && option.find('c') != std::string::npos) return items.back();
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += shell_quote(items[i]);
  }
  return out;
}

// An empty path means the base itself. Only a bare "~" or one followed by a slash or backslash
// expands to the home folder; "~name" is treated as a relative name.
std::string resolve_tool_path(std::string_view path, std::string_view base) {
  std::string text(path.empty() ? base : path);
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\"))
    text = plain_path_string(system::home_dir()) + text.substr(1);
  if (!text.starts_with('/')) text = std::string(base) + "/" + text;
  return plain_path_string(resolve_links_lexically(fs::path(text)));
}

bool is_memory_md(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return system::to_lower_ascii(last) == "memory.md";
}

// The slash after the prefix must match, so for the folder "/a/b" the path "/a/b/c" gives "c"
// while "/a/bc" gives nothing. The folder itself gives nothing either. A folder of only slashes
// becomes empty and stands for the root.
std::optional<std::string> strip_dir_prefix(std::string_view path, std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  if (folder.empty()) {
    if (path.starts_with('/')) return std::string(path.substr(1));
    return std::nullopt;
  }
  if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
    return std::string(path.substr(folder.size() + 1));
  return std::nullopt;
}

bool in_guarded_checkout(std::string_view path, std::string_view root) {
  std::string canon_root = canonical_guard_text(root);
  std::string canon_path = canonical_guard_text(path);
  if (canon_path != canon_root && !strip_dir_prefix(canon_path, canon_root)) return false;
  std::string ask = canon_path;
  // Git needs an existing folder to run in, and the path may be a file or not exist yet, so the
  // nearest existing folder is asked. The length check keeps the climb from going above the root.
  while (!is_folder(ask) && ask.size() > canon_root.size()) {
    std::string parent = parent_text(ask);
    if (parent.empty() || parent == ask) break;
    ask = std::move(parent);
  }
  auto top = run_git({"rev-parse", "--show-toplevel"}, ask);
  std::string line = first_line(top);
  // A nested repository or another worktree inside the root has a top folder of its own.
  if (top.ok && !line.empty()) return canonical_guard_text(line) == canon_root;
  // When git gives no answer, a path inside the root counts as part of the checkout.
  return true;
}

// A path outside the root, or the root itself, has no relative part and gives false.
bool git_ignores(std::string_view path, std::string_view root, bool folder_hint) {
  std::string canon_root = canonical_guard_text(root);
  std::string canon_path = canonical_guard_text(path);
  auto rel = strip_dir_prefix(canon_path, canon_root);
  if (!rel) return false;
  bool folder = folder_hint || is_folder(canon_path);
  std::vector<std::string> candidates{*rel};
  // An ignore pattern such as "build/" matches folders only. The trailing slash lets it match a
  // folder that does not exist yet, which the caller announces with folder_hint.
  if (folder) candidates.push_back(*rel + "/");
  for (const auto& c : candidates)
    if (run_git({"check-ignore", "-q", "--", c}, canon_root).ok) return true;
  return false;
}

// Climbs to the nearest existing folder, asks git for the checkout's top folder, and returns it
// only if the current branch is a main branch. A failed git call gives nothing, as does a path
// outside a checkout.
std::optional<std::string> protected_checkout_root(std::string_view path) {
  std::string folder(path);
  while (!is_folder(folder)) {
    std::string parent = parent_text(folder);
    if (parent.empty() || parent == folder) return std::nullopt;
    folder = std::move(parent);
  }
  auto top = run_git({"rev-parse", "--show-toplevel"}, folder);
  std::string top_line = first_line(top);
  if (!top.ok || top_line.empty()) return std::nullopt;
  auto branch = run_git({"rev-parse", "--abbrev-ref", "HEAD"}, top_line);
  if (!branch.ok || !is_main_branch(first_line(branch))) return std::nullopt;
  return canonical_guard_text(top_line);
}

}  // namespace bm::git
