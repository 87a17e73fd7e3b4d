/*
 * Turns the saved sidebar layout into the shared folders of one project, with their members in
 * display order. project_sidebar_folders takes the parsed layout from a mutex-guarded cache, maps
 * documents and workflows to folders through the membership entries, then builds a view per
 * matching group. Saved row keys may spell the project path or a document name differently from
 * the current ones, so they are rewritten to one spelling before merge_saved_order compares them
 * byte for byte. The smaller functions read the layout's JSON leniently: parts of the wrong shape
 * are skipped instead of reported.
 */
#include "project/sidebar_folder_listing.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "hub/hub_folders.h"
#include "project/cache_sweeps.h"
#include "project/shared_reads.h"
#include "project/sidebar_layout.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kCacheLimit = 16;

struct Stamp {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// The layout is shared and const, so a listing can go on using it after the entry has been
// replaced or evicted.
struct CachedLayout {
  std::optional<Stamp> stamp;
  Clock::time_point stored;
  std::shared_ptr<const Json> layout;
};

struct LayoutCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedLayout> entries;
};
LayoutCache& layout_cache() {
  // Allocated once and not deleted, so the cache stays usable while other static objects are
  // destroyed at exit.
  static auto* cache = new LayoutCache;
  return *cache;
}

std::optional<Stamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
  return Stamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::uint64_t>(info.st_size)};
}

// The parsed layout, parsed again only when the file's stamp moved.
std::shared_ptr<const Json> cached_layout(const fs::path& path) {
  std::string key = sidebar_path_key(path);
  // Taken before the read: if the file is replaced in between, the new content is kept under the
  // old stamp and the next call parses again. A missing file has no stamp, and its empty object is
  // reused for as long as it stays missing.
  std::optional<Stamp> stamp = file_stamp(path);
  LayoutCache& cache = layout_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(key);
    if (found != cache.entries.end() && found->second.stamp == stamp) return found->second.layout;
  }
  // Read and parsed without the lock, so two callers may parse the same file at once; the later
  // store wins.
  auto parsed = std::make_shared<const Json>(read_json_file(path));
  std::lock_guard lock(cache.mutex);
  if (cache.entries.size() >= kCacheLimit)
    remove_older_half(cache.entries, [](const CachedLayout& entry) { return entry.stored; });
  cache.entries[key] = CachedLayout{stamp, Clock::now(), parsed};
  return parsed;
}

bool names_path(std::string_view text, std::string_view key) {
  if (text == key) return true;
  return !text.empty() && !key.empty() && system::same_path(fs::path(text), fs::path(key));
}

}  // namespace

std::string nfc_text(std::string_view text) {
  // utf8proc_NFC expects text that ends in a NUL, which a string_view does not promise, and it
  // returns a buffer from malloc that must go to free.
  std::string owned(text);
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(owned.c_str()));
  if (out == nullptr) return owned;
  std::string result(reinterpret_cast<const char*>(out));
  std::free(out);
  return result;
}

Json read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::object();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto parsed = parse_json(bytes.str());
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::map<std::string, std::vector<std::string>> sidebar_order_lists(const Json& layout) {
  std::map<std::string, std::vector<std::string>> lists;
  auto order = layout.find("order");
  if (order == layout.end() || !order->is_object()) return lists;
  for (const auto& [key, value] : order->items()) {
    if (!value.is_array()) continue;
    // Created before the elements are looked at, so an array without text elements still gives an
    // empty list.
    auto& list = lists[key];
    for (const auto& element : value)
      if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return lists;
}

std::map<std::string, std::string> sidebar_membership(const Json& layout) {
  std::map<std::string, std::string> membership;
  auto entries = layout.find("membership");
  if (entries == layout.end() || !entries->is_object()) return membership;
  for (const auto& [key, value] : entries->items())
    if (value.is_string()) membership[key] = value.get<std::string>();
  return membership;
}

std::optional<std::tuple<std::string_view, std::string_view, std::string_view>> split_item_key(std::string_view key) {
  size_t first = key.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = key.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Bars after the second stay in the last part: "d|/p|a|b" gives "d", "/p" and "a|b". The three
  // views point into the caller's text and live no longer than it does.
  return std::tuple{key.substr(0, first), key.substr(first + 1, second - first - 1), key.substr(second + 1)};
}

std::optional<std::string_view> strip_project_prefix(std::string_view text, std::string_view project_key) {
  // With the key /p, "/p|Notes" gives "Notes"; text without a bar or with another project's path
  // in front gives nothing.
  size_t bar = text.find('|');
  if (bar == std::string_view::npos || !names_path(text.substr(0, bar), project_key)) return std::nullopt;
  return text.substr(bar + 1);
}

bool SameProjectCheck::operator()(std::string_view text) {
  if (text == m_key) return true;
  // An answer is kept for the life of the object, with no expiry; project_sidebar_folders makes a
  // new checker on each call.
  auto found = m_memo.find(std::string(text));
  if (found != m_memo.end()) return found->second;
  bool same = names_path(text, m_key);
  m_memo.emplace(std::string(text), same);
  return same;
}

std::vector<std::string> merge_saved_order(const std::vector<std::string>& current,
                                           const std::optional<std::vector<std::string>>& saved) {
  if (!saved || current.size() < 2) return current;
  std::unordered_set<std::string> known(current.begin(), current.end());
  // Duplicate current keys would be collapsed by the placed set, so such a list is returned
  // unchanged.
  if (known.size() != current.size()) return current;
  std::vector<std::string> result;
  std::unordered_set<std::string> placed;
  for (const auto& key : *saved)
    if (known.contains(key) && placed.insert(key).second) result.push_back(key);
  // Inserts the keys the saved order lacks. For current a b c d and saved c a x, x is dropped and
  // the start is c a; b goes after a, then d after c, giving c d a b. A new first key goes to the
  // front.
  for (std::size_t n = 0; n < current.size(); ++n) {
    if (!placed.insert(current[n]).second) continue;
    auto at = result.begin();
    if (n > 0)
      if (auto before = std::ranges::find(result, current[n - 1]); before != result.end()) at = std::next(before);
    result.insert(at, current[n]);
  }
  return result;
}

std::string hub_project_key(const fs::path& hub_folder) {
  if (auto folder = hub::read_folder_json(hub_folder); folder && !folder->path.empty()) return folder->path;
  return system::utf8_lossy(hub_folder.filename().native());
}

Json sidebar_folder_view_to_json(const SidebarFolderView& view) {
  Json out = Json::object();
  out["name"] = view.name;
  Json rows = Json::array();
  for (const auto& row : view.rows) rows.push_back({{"kind", row.kind}, {"id", row.id}});
  out["rows"] = std::move(rows);
  out["latest"] = view.latest;
  out["collapsed"] = view.collapsed;
  return out;
}

std::vector<SidebarFolderView> project_sidebar_folders(const fs::path& data_folder, const fs::path& hub_folder,
                                                       const std::vector<FolderMemberDoc>& docs,
                                                       const std::vector<FolderMemberWorkflow>& workflows) {
  std::shared_ptr<const Json> layout = cached_layout(data_folder / kSidebarFile);
  SameProjectCheck same(hub_project_key(hub_folder));
  const std::string& key = same.key();

  std::unordered_map<std::string, const FolderMemberDoc*> doc_by_name;
  // The maps hold pointers into the caller's vectors, which are not changed during the call. If
  // two documents share an NFC name, emplace keeps the first.
  for (const auto& doc : docs) doc_by_name.emplace(nfc_text(doc.name), &doc);
  std::unordered_map<std::int64_t, const FolderMemberWorkflow*> workflow_by_id;
  for (const auto& workflow : workflows) workflow_by_id.emplace(workflow.id, &workflow);
  std::string doc_prefix = fmt::format("d|{}|", key), workflow_prefix = fmt::format("f|{}|", key);

  // Which folder (by NFC name) each of the project's documents and workflows sits in.
  std::unordered_map<std::string, std::string> doc_folder;
  std::unordered_map<std::int64_t, std::string> workflow_folder;
  // An entry such as "d|/p|Plan" with the value "/p|Notes" puts document Plan into folder Notes.
  // Both the row and the value must name this project; other entries are passed over.
  for (const auto& [row, value] : sidebar_membership(*layout)) {
    size_t bar = value.find('|');
    if (bar == std::string::npos || !same(std::string_view(value).substr(0, bar))) continue;
    auto parts = split_item_key(row);
    if (!parts) continue;
    auto [kind, project, rest] = *parts;
    if (kind.size() != 1 || !same(project)) continue;
    std::string folder = nfc_text(std::string_view(value).substr(bar + 1));
    if (kind == "f") {
      if (auto id = parse_sidebar_id(rest)) workflow_folder[*id] = std::move(folder);
    } else if (kind == "d") {
      doc_folder[nfc_text(rest)] = std::move(folder);
    }
  }

  std::vector<SidebarFolderView> views;
  auto groups = layout->find("groups");
  if (groups == layout->end() || !groups->is_array()) return views;
  // Filled for the first matching group and reused for later ones, so a project without shared
  // folders does not pay for it.
  std::optional<std::map<std::string, std::vector<std::string>>> lists;
  for (const auto& group : *groups) {
    if (!group.is_object()) continue;
    auto project = group.find("project"), name = group.find("name");
    if (project == group.end() || !project->is_string() || !same(project->get_ref<const std::string&>())) continue;
    if (name == group.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    SidebarFolderView view;
    view.name = name->get<std::string>();
    auto collapsed = group.find("collapsed");
    view.collapsed = collapsed != group.end() && collapsed->is_boolean() && collapsed->get<bool>();
    std::string folder = nfc_text(view.name);

    // Members in the order the caller gave them, documents before workflows. This is also the
    // display order when nothing was saved.
    std::vector<std::string> current;
    for (const auto& doc : docs)
      if (auto in = doc_folder.find(nfc_text(doc.name)); in != doc_folder.end() && in->second == folder)
        current.push_back(doc_prefix + doc.name);
    for (const auto& workflow : workflows)
      if (auto in = workflow_folder.find(workflow.id); in != workflow_folder.end() && in->second == folder)
        current.push_back(fmt::format("{}{}", workflow_prefix, workflow.id));

    if (!lists) lists = sidebar_order_lists(*layout);
    std::optional<std::vector<std::string>> saved;
    for (const auto& [list_key, rows] : *lists) {
      if (!list_key.starts_with("group|")) continue;
      // The first list whose project and NFC folder name match is used, and the loop stops there.
      // The 6 is the length of "group|".
      auto rest = strip_project_prefix(std::string_view(list_key).substr(6), key);
      if (!rest || nfc_text(*rest) != folder) continue;
      saved.emplace();
      // Respells saved rows with this project's key and the document's current name, since
      // merge_saved_order matches exact text. Rows that fit no current member go in as they are
      // and drop out in the merge.
      for (const auto& row : rows) {
        auto parts = split_item_key(row);
        if (parts && std::get<0>(*parts) == "f" && same(std::get<1>(*parts))) {
          saved->push_back(fmt::format("{}{}", workflow_prefix, std::get<2>(*parts)));
        } else if (parts && std::get<0>(*parts) == "d" && same(std::get<1>(*parts))) {
          auto doc = doc_by_name.find(nfc_text(std::get<2>(*parts)));
          saved->push_back(doc != doc_by_name.end() ? doc_prefix + doc->second->name : row);
        } else {
          saved->push_back(row);
        }
      }
      break;
    }

    for (const auto& display : merge_saved_order(current, saved)) {
      std::string_view text = display;
      if (text.starts_with(doc_prefix)) {
        auto doc = doc_by_name.find(nfc_text(text.substr(doc_prefix.size())));
        if (doc == doc_by_name.end()) continue;
        view.rows.push_back({"doc", doc->second->name});
        view.latest = std::max(view.latest, doc->second->updated);
      } else if (text.starts_with(workflow_prefix)) {
        auto id = parse_sidebar_id(text.substr(workflow_prefix.size()));
        auto workflow = id ? workflow_by_id.find(*id) : workflow_by_id.end();
        if (workflow == workflow_by_id.end()) continue;
        view.rows.push_back({"workflow", std::to_string(*id)});
        view.latest = std::max(view.latest, workflow->second->updated);
      }
    }
    views.push_back(std::move(view));
  }
  return views;
}

void prune_sidebar_cache(std::chrono::steady_clock::duration max_age) {
  LayoutCache& cache = layout_cache();
  std::lock_guard lock(cache.mutex);
  remove_aged(cache.entries, Clock::now(), max_age, [](const CachedLayout& entry) { return entry.stored; });
  // Erasing entries leaves the bucket array at its old size; the swap or the rehash lets it
  // shrink.
  if (cache.entries.empty()) {
    std::unordered_map<std::string, CachedLayout>().swap(cache.entries);
  } else {
    cache.entries.rehash(0);
  }
}

std::size_t sidebar_cache_size() {
  LayoutCache& cache = layout_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace bm::project
