/*
 * Reads the workflow definition files of a folder for the sidebar and keeps what it read in two
 * process-wide caches. The first holds each folder's sorted file list and the second each file's
 * parsed keys; an entry is used again only while its stamp equals the one just taken from disk.
 * Each cache has its own mutex, held for lookups and updates but not while files are read or
 * parsed, and the two are never held together. Stamps are taken before the contents they describe,
 * so a change made during the read shows up as a different stamp on the next call.
 */
#include "project/workflow_entries.h"

#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "project/cache_sweeps.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/record_fields.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Bounds on the two caches: a full folder cache is emptied, while a full metadata cache loses its
// older half.
constexpr std::size_t kMostFolders = 64;
constexpr std::size_t kMostEntries = 512;

// The number is kept beside the path because it gives the sort order, and a name such as
// "007.json" cannot be rebuilt from it.
struct WorkflowFile {
  std::int64_t number = 0;
  fs::path path;
};
using FileList = std::shared_ptr<const std::vector<WorkflowFile>>;

// Folder paths compare component by component.
struct FolderLess {
  bool operator()(const fs::path& a, const fs::path& b) const { return a.compare(b) < 0; }
};

struct FolderCache {
  std::mutex mutex;
  std::map<fs::path, std::pair<StampTime, FileList>, FolderLess> entries;  // guarded by mutex
};

struct MetaCache {
  std::mutex mutex;
  std::unordered_map<std::string, WorkflowMeta> entries;  // guarded by mutex
};

// A local static is built on first use, and the language makes that safe when several threads
// arrive at once.
FolderCache& folder_cache() {
  static FolderCache cache;
  return cache;
}

MetaCache& meta_cache() {
  static MetaCache cache;
  return cache;
}

// Only a cache key: invalid bytes are replaced and backslashes become slashes, so files must still
// be opened by their original path.
std::string file_key(const fs::path& path) {
  std::string text = system::utf8_lossy(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Null means the folder could not be opened, and nothing is cached then; an empty list is a valid
// result and is cached. The list is shared and constant, so a caller may go on using it after
// another thread has dropped it from the cache.
FileList list_folder(const fs::path& folder, const std::optional<StampTime>& stamp) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nullptr;
  auto files = std::make_shared<std::vector<WorkflowFile>>();
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!system::is_valid_utf8(name)) continue;
    if (auto number = workflow_file_number(name)) files->push_back({*number, folder / std::string(name)});
  }
  ::closedir(dir);
  // Two names can carry the same number, such as "1.json" and "01.json"; both stay, in the order
  // the folder gave them.
  std::stable_sort(files->begin(), files->end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  FileList list = std::move(files);
  // Without a stamp a later change could not be noticed, so the list is returned uncached.
  if (stamp) {
    auto& cache = folder_cache();
    std::lock_guard lock(cache.mutex);
    // Replacing a folder that is already present does not grow the map, so it never triggers the
    // clearing.
    if (!cache.entries.contains(folder) && cache.entries.size() >= kMostFolders) cache.entries.clear();
    cache.entries[folder] = {*stamp, list};
  }
  return list;
}

// Holds just the keys the file provides; `parse_workflow_meta` moves them into the public type,
// whose stamp and read time come from the caller.
struct MetaDisk {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> folder;
  workflow::Routine routine;
  double created = 0;
};

workflow::Status read_id(system::JsonReader& reader, MetaDisk& meta) {
  auto id = reader.read_u64();
  if (!id) return std::unexpected(std::move(id.error()));
  meta.id = *id;
  return {};
}

workflow::Status read_routine_value(system::JsonReader& reader, MetaDisk& meta) {
  auto routine = workflow::read_routine(reader);
  if (!routine) return std::unexpected(std::move(routine.error()));
  meta.routine = std::move(*routine);
  return {};
}

// The row order is also the element order of the array form, so moving a row changes how such
// files are read.
constexpr workflow::Field<MetaDisk> kMetaFields[] = {
    {"id", read_id, true},
    {"name", workflow::read_member<&MetaDisk::name>, true},
    {"folder", workflow::read_member<&MetaDisk::folder>},
    {"routine", read_routine_value, true},
    {"created", workflow::read_member<&MetaDisk::created>, true},
};

}  // namespace

std::optional<std::int64_t> workflow_file_number(std::string_view file_name) {
  // The length test leaves at least one character before ".json", which makes `front()` below
  // valid.
  if (file_name.size() <= 5 || !file_name.ends_with(".json")) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - 5);
  bool negative = false;
  if (stem.front() == '+' || stem.front() == '-') {
    negative = stem.front() == '-';
    stem.remove_prefix(1);
  }
  // Checked after one sign is removed, so "+.json", "--3.json" and "3a.json" all give none.
  if (stem.empty() || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // `from_chars` accepts a leading minus but no plus, so only the minus is put back: "+7.json"
  // gives 7.
  std::string digits = negative ? "-" + std::string(stem) : std::string(stem);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond 64 bits is reported as an error here and gives none, so the file is not
  // listed.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

[[nodiscard]] std::expected<WorkflowMeta, std::string> parse_workflow_meta(std::string_view text) {
  system::JsonReader reader(text);
  char first = reader.peek();
  if (first != '{' && first != '[') return std::unexpected(reader.type_error("a workflow object or array"));
  MetaDisk disk;
  if (auto read =
          workflow::read_record<MetaDisk>(reader, kMetaFields, disk, {.any_repeat_fails = true, .positional = true});
      !read)
    return std::unexpected(std::move(read.error()));
  // Anything left after the record makes the whole text invalid.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  WorkflowMeta meta;
  meta.routine = std::move(disk.routine);
  meta.name = std::move(disk.name);
  meta.folder = std::move(disk.folder);
  meta.id = disk.id;
  meta.created = disk.created;
  return meta;
}

// A folder that cannot be opened gives an empty result, not an error. Files that cannot be read or
// parsed are left out one by one, and the rest keep their order.
std::vector<WorkflowMeta> read_sidebar_workflows(const fs::path& folder, std::uint64_t& reads) {
  std::optional<StampTime> stamp = folder_stamp(folder);
  FileList files;
  if (stamp) {
    auto& cache = folder_cache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(folder); it != cache.entries.end() && it->second.first == *stamp)
      files = it->second.second;
  }
  if (!files) files = list_folder(folder, stamp);
  if (!files || files->empty()) return {};

  struct Slot {
    std::string key;
    std::optional<FileStamp> stamp;
    std::optional<WorkflowMeta> meta;
  };
  std::vector<Slot> slots;
  slots.reserve(files->size());
  // Slots run parallel to the file list, so one index serves both, and filling them in any order
  // keeps the result sorted by number.
  for (const auto& file : *files) slots.push_back({file_key(file.path), sidebar_file_stamp(file.path), std::nullopt});

  std::vector<std::size_t> missed;
  {
    auto& cache = meta_cache();
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      auto it = cache.entries.find(slots[i].key);
      if (it != cache.entries.end() && it->second.stamp == slots[i].stamp)
        slots[i].meta = it->second;
      else
        missed.push_back(i);
    }
  }
  // Counts every file not served from the cache, including those that then fail to read or parse.
  reads += missed.size();

  std::vector<std::size_t> queued;
  for (std::size_t i : missed) {
    const fs::path& path = (*files)[i].path;
    auto text = system::posix::read_file(path);
    if (!text) continue;
    auto meta = parse_workflow_meta(*text);
    // A failure is not cached, so a broken file is read and logged again on each call until it is
    // corrected.
    if (!meta) {
      system::log_line("sidebar", fmt::format("skipped invalid workflow metadata {}: {}", path.string(), meta.error()));
      continue;
    }
    meta->stamp = slots[i].stamp;
    meta->read_at = std::chrono::steady_clock::now();
    slots[i].meta = std::move(*meta);
    queued.push_back(i);
  }

  if (!queued.empty()) {
    auto& cache = meta_cache();
    std::lock_guard lock(cache.mutex);
    for (std::size_t i : queued) {
      // Room is made only for a new key; replacing the entry of a changed file leaves the size as
      // it is.
      if (!cache.entries.contains(slots[i].key) && cache.entries.size() >= kMostEntries) {
        remove_older_half(cache.entries, [](const WorkflowMeta& entry) { return entry.read_at; });
      }
      // Copied into the cache, because the slot's own value is still to be moved into the result.
      cache.entries.insert_or_assign(slots[i].key, *slots[i].meta);
    }
  }

  std::vector<WorkflowMeta> result;
  result.reserve(slots.size());
  for (auto& slot : slots)
    if (slot.meta) result.push_back(std::move(*slot.meta));
  return result;
}

// The metadata lock is released at the end of its block before the folder lock is taken.
void trim_workflow_caches(std::chrono::steady_clock::duration max_age) {
  bool all = max_age == std::chrono::steady_clock::duration::zero();
  {
    auto& cache = meta_cache();
    std::lock_guard lock(cache.mutex);
    remove_aged(cache.entries, std::chrono::steady_clock::now(), max_age,
                [](const WorkflowMeta& entry) { return entry.read_at; });
  }
  auto& cache = folder_cache();
  std::lock_guard lock(cache.mutex);
  // The error code overload does not throw; a folder whose existence cannot be determined counts
  // as gone, which costs no more than a new listing.
  std::erase_if(cache.entries, [&](const auto& entry) {
    std::error_code ec;
    return all || !fs::exists(entry.first, ec);
  });
}

}  // namespace bm::project
