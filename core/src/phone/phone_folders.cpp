/*
 * Lets a phone walk the folders below home, one level per request. A path is checked twice, first
 * as the phone wrote it and again after links are resolved, and a listing puts each candidate
 * entry through that same check. Refusals give the phone one fixed message, while the log tells a
 * forbidden path from a failed listing.
 */
#include "phone/phone_folders.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "hub/hub_folders.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostEntries = 500;
constexpr const char* kRefused = "This folder can't be opened.";

// The first flag marks a part directly below the base, so "Library" is refused there but
// "Work/Library" is allowed.
bool part_allowed(std::string_view part, bool first) {
  if (part.starts_with('.')) return false;
  return !(first && (part == "Library" || part == "AppData"));
}

std::optional<fs::path> real_folder(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The parts of `inner` after `outer`, when it lies inside it part by part.
std::optional<std::vector<std::string>> parts_below(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *o != *i) return std::nullopt;
  // For "/home/u" and "/home/u/a/b" this gives "a" and "b"; for equal paths it stays empty, which
  // still means inside.
  std::vector<std::string> rest;
  for (; i != inner.end(); ++i) rest.push_back(i->string());
  return rest;
}

// The link itself is looked at, not its target, and a plain file named .git counts as well as a
// folder. An error counts as no repository.
bool holds_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / ".git", ec));
}

// At the top level the listing reports these names with git false, without looking inside them for
// a repository.
bool is_well_known(std::string_view name) {
  for (const char* known : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"})
    if (name == known) return true;
  return false;
}

}  // namespace

std::optional<DeviceFolder> resolve_device_folder(const fs::path& base, std::string_view path) {
  auto root = real_folder(base);
  if (!root) return std::nullopt;
  // Two dots are refused anywhere in the text, even within a name such as "a..b", so no part can
  // climb out of the base.
  if (path.starts_with('/') || path.find("..") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  // Both slash kinds separate parts and empty parts are dropped: "Work//site/" becomes "Work" and
  // "site". An empty path leaves no parts and names the base itself.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t cut = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!part.empty()) parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!part_allowed(parts[i], i == 0)) return std::nullopt;
  fs::path joined = *root;
  for (const auto& part : parts) joined /= part;
  auto resolved = real_folder(joined);
  if (!resolved) return std::nullopt;
  // A link may lead out of the home folder or into a folder the phone may not open.
  auto below = parts_below(*root, *resolved);
  if (!below) return std::nullopt;
  // The same rules run on the resolved parts, since a harmless name may be a link to "Library" or
  // to a hidden folder.
  for (std::size_t i = 0; i < below->size(); ++i)
    if (!part_allowed((*below)[i], i == 0)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) return std::nullopt;
  std::string joined_parts;
  for (const auto& part : parts) joined_parts += (joined_parts.empty() ? "" : "/") + part;
  return DeviceFolder{*resolved, joined_parts};
}

PhoneReply list_device_folders(const fs::path& data, const fs::path& home, std::string_view path,
                               std::string_view device_id) {
  auto listed = resolve_device_folder(home, path);
  if (!listed) {
    system::log_line("mobile", fmt::format("device {} asked for a folder it may not open", device_id));
    return json_error_reply(403, kRefused);
  }
  // Project paths are resolved because they are compared with resolved folders; a project whose
  // folder can't be resolved is left out.
  std::vector<fs::path> projects;
  for (const auto& hub : hub::list_project_hubs(data))
    if (hub.path)
      if (auto folder = real_folder(*hub.path)) projects.push_back(*folder);
  auto is_project = [&](const fs::path& folder) {
    return std::find(projects.begin(), projects.end(), folder) != projects.end();
  };

  std::error_code ec;
  fs::directory_iterator it(listed->folder, ec);
  if (ec) {
    system::log_line("mobile", fmt::format("could not list a folder for device {}: {}", device_id, ec.message()));
    return json_error_reply(403, kRefused);
  }
  const bool top = listed->path.empty();
  struct Entry {
    std::string lowered;
    Json value;
  };
  std::vector<Entry> entries;
  // An error while stepping ends the walk, and the entries gathered so far are still sent.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || (top && (name == "Library" || name == "AppData"))) continue;
    std::string entry_path = top ? name : listed->path + "/" + name;
    // Drops plain files, as well as links that lead out of home or into a forbidden folder.
    auto folder = resolve_device_folder(home, entry_path);
    if (!folder) continue;
    bool git = !(top && is_well_known(name)) && holds_git(folder->folder);
    entries.push_back({system::to_lower(name),
                       Json{{"name", name}, {"path", entry_path}, {"git", git}, {"added", is_project(folder->folder)}}});
  }
  // Sorting comes before the cut, so a folder with 600 entries keeps the first 500 by name and not
  // by disk order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.lowered < b.lowered; });
  const bool more = entries.size() > kMostEntries;
  if (more) entries.resize(kMostEntries);
  // Slashes plus one: "Work/site" is 2 deep, and home is 0.
  std::size_t depth = top ? 0 : std::count(listed->path.begin(), listed->path.end(), '/') + 1;
  system::log_line("mobile", fmt::format("device {} listed a folder {} deep: {} folder(s)", device_id, depth,
                                         entries.size()));
  Json list = Json::array();
  for (auto& entry : entries) list.push_back(std::move(entry.value));
  // Without a slash, rfind gives npos and adding one wraps to 0, so the whole path is the name.
  std::string name = top ? "~" : listed->path.substr(listed->path.rfind('/') + 1);
  return json_reply(200, Json{{"path", listed->path},
                              {"name", name},
                              {"git", !top && holds_git(listed->folder)},
                              {"added", is_project(listed->folder)},
                              {"entries", std::move(list)},
                              {"more", more}});
}

}  // namespace bm::phone
