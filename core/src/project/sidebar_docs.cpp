/*
 * Lists a hub's .md files from directory metadata and the parent links in .tree.json, without
 * opening the documents themselves. A call takes the stamps of the docs folder and the tree file,
 * and a kept entry with equal stamps answers at once. Otherwise the folder is scanned outside the
 * lock, unchanged files take their id from the previous entry, build_answer works out the
 * top-level documents, and a new entry replaces the old. One process-wide cache, guarded by its
 * mutex, is shared by listing, trimming and the size query.
 */
#include "project/sidebar_docs.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "hub/doc_names.h"
#include "project/cache_sweeps.h"
#include "project/shared_reads.h"
#include "project/stamps.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMostDocs = 30;
// Limits the walk from a document up to its branch top, so parent links that form a loop still
// end.
constexpr int kMostSteps = 16;
constexpr std::size_t kMostHubs = 128;
constexpr auto kSlow = std::chrono::milliseconds(100);

struct DocFileInfo {
  std::string id;
  std::uint64_t modified_ms = 0;
  std::uint64_t size = 0;
  bool operator==(const DocFileInfo&) const = default;
};

using Parents = std::unordered_map<std::string, std::string>;
using Files = std::map<std::string, DocFileInfo>;

// The stamps say whether answer is still current; files and parents are kept so that a rebuild can
// reuse the parts that did not change.
struct Entry {
  std::optional<StampTime> docs_stamp;
  std::optional<FileStamp> tree_stamp;
  std::vector<SidebarDoc> answer;
  std::chrono::steady_clock::time_point built_at;
  Files files;
  std::shared_ptr<const Parents> parents;
};

struct DocsListingCache {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;  // guarded by mutex
};

DocsListingCache& docs_listing_cache() {
  static DocsListingCache cache;
  return cache;
}

// The tree file's modification time and size.
std::optional<FileStamp> tree_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0 || info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
  return FileStamp{{static_cast<std::uint64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)},
                   static_cast<std::uint64_t>(info.st_size)};
}

std::shared_ptr<const Parents> read_parents(const fs::path& path) {
  auto parents = std::make_shared<Parents>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return parents;
  std::ostringstream text;
  text << in.rdbuf();
  auto json = parse_json(text.str());
  if (!json || !json->is_object()) return parents;
  auto it = json->find("parents");
  if (it == json->end() || !it->is_object()) return parents;
  // Both names are normalised because build_answer matches them against document ids, which are in
  // NFC too.
  for (const auto& [child, parent] : it->items())
    if (parent.is_string()) (*parents)[hub::nfc(child)] = hub::nfc(parent.get<std::string>());
  return parents;
}

std::vector<SidebarDoc> build_answer(const Files& files, const Parents& parents) {
  std::vector<const DocFileInfo*> sorted;
  sorted.reserve(files.size());
  std::unordered_set<std::string> ids;
  for (const auto& [name, info] : files) {
    sorted.push_back(&info);
    ids.insert(info.id);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const DocFileInfo* a, const DocFileInfo* b) {
    if (a->modified_ms != b->modified_ms) return a->modified_ms > b->modified_ms;
    return a->id < b->id;
  });
  // Keeps a link only when both ends are listed and differ. A document whose parent is gone
  // therefore counts as top-level, while the members of a loop all keep a parent and none is
  // listed.
  Parents valid;
  for (const auto& [child, parent] : parents)
    if (child != parent && ids.contains(child) && ids.contains(parent)) valid.emplace(child, parent);

  std::unordered_map<std::string, std::uint64_t> latest;  // by branch top
  // Credits a document's change to the top of its branch. With A changed at 100 and its child B at
  // 300, B walks up to A and latest[A] ends as 300.
  for (const DocFileInfo* doc : sorted) {
    const std::string* top = &doc->id;
    for (int step = 0; step < kMostSteps; ++step) {
      auto up = valid.find(*top);
      if (up == valid.end()) break;
      top = &up->second;
    }
    auto [at, inserted] = latest.emplace(*top, doc->modified_ms);
    if (!inserted) at->second = std::max(at->second, doc->modified_ms);
  }
  std::vector<SidebarDoc> answer;
  for (const DocFileInfo* doc : sorted) {
    if (answer.size() >= kMostDocs) break;
    if (valid.contains(doc->id)) continue;
    // A document without a valid link is its own top, so the loop above has stored its entry in
    // latest.
    answer.push_back({doc->id, latest[doc->id]});
  }
  return answer;
}

}  // namespace

SidebarDocList list_sidebar_docs(const fs::path& hub_folder) {
  auto start = std::chrono::steady_clock::now();
  fs::path docs = hub_folder / "docs";
  // Both stamps are taken before the scan. A change that moves one of them during the scan leaves
  // the older stamp in the entry, so the next call scans again.
  std::optional<StampTime> docs_stamp = folder_stamp(docs);
  std::optional<FileStamp> tree = tree_stamp(docs / ".tree.json");
  std::string key = sidebar_path_key(hub_folder);

  SidebarDocList out;
  std::optional<Entry> previous;
  {
    auto& cache = docs_listing_cache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      // Two absent stamps compare equal, so a missing tree file does not prevent reuse.
      if (it->second.docs_stamp == docs_stamp && it->second.tree_stamp == tree) {
        out.docs = it->second.answer;
        out.reused = it->second.files.size();
        return out;
      }
      // Copied so that the scan can use it after the lock is released; another caller may replace
      // or drop the entry meanwhile.
      previous = Entry{it->second.docs_stamp, it->second.tree_stamp, it->second.answer,
                       it->second.built_at,   it->second.files,      it->second.parents};
    }
  }

  Files files;
  std::error_code ec;
  // The error_code overloads do not throw: a missing folder gives an empty listing, and an error
  // midway ends the scan.
  for (fs::directory_iterator it(docs, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = system::utf8_lossy(it->path().filename().native());
    if (!name.ends_with(".md")) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    DocFileInfo file;
    // A time before 1970 stays 0. Otherwise 1700000000 s and 250000000 ns become 1700000000250 ms.
    if (info.st_mtim.tv_sec >= 0)
      file.modified_ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    file.size = static_cast<std::uint64_t>(info.st_size);
    const DocFileInfo* known = nullptr;
    if (previous)
      if (auto was = previous->files.find(name); was != previous->files.end()) known = &was->second;
    if (known && known->modified_ms == file.modified_ms && known->size == file.size) {
      file.id = known->id;
      ++out.reused;
    } else {
      file.id = hub::nfc(std::string_view(name).substr(0, name.size() - 3));
      ++out.read_again;
    }
    files.emplace(std::move(name), std::move(file));
  }

  bool same_tree = previous && previous->tree_stamp == tree;
  std::shared_ptr<const Parents> parents = same_tree ? previous->parents : read_parents(docs / ".tree.json");
  if (same_tree && previous->files == files)
    out.docs = previous->answer;
  else
    out.docs = build_answer(files, *parents);

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (elapsed > kSlow)
    system::log_line("sidebar", fmt::format("docs of {} listed slowly in {}ms: {} file(s) read again, {} reused",
                                            system::utf8_lossy(hub_folder.filename().native()), elapsed.count(),
                                            out.read_again, out.reused));

  auto& cache = docs_listing_cache();
  std::lock_guard lock(cache.mutex);
  // Replacing a kept hub adds no entry, so room is made only for a new key.
  if (!cache.entries.contains(key) && cache.entries.size() >= kMostHubs)
    remove_older_half(cache.entries, [](const Entry& entry) { return entry.built_at; });
  cache.entries[key] = Entry{docs_stamp, tree, out.docs, std::chrono::steady_clock::now(), std::move(files), parents};
  return out;
}

// Age counts from the last build, since a reused answer leaves built_at as it was.
void trim_docs_listing_cache(std::chrono::steady_clock::duration max_age) {
  auto& cache = docs_listing_cache();
  std::lock_guard lock(cache.mutex);
  remove_aged(cache.entries, std::chrono::steady_clock::now(), max_age, [](const Entry& e) { return e.built_at; });
}

std::size_t docs_listing_cache_size() {
  auto& cache = docs_listing_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace bm::project
