/*
 * Counts reads of hub files per hub folder and in total for this process, and makes short path
 * labels for messages. Each noted read adds to an atomic total and, under the table's mutex, to
 * the hub's entry, which also gets the current tick. The ticks order the entries by last use when
 * the table outgrows its limit; the total keeps what dropped entries had counted.
 */
#include "hub/hub_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::hub {
namespace {

constexpr std::size_t kMaxHubFolders = 1024;

struct ReadCount {
  std::uint64_t reads = 0;
  // The table's tick after this folder's latest read; a smaller value means it was read longer
  // ago.
  std::uint64_t last = 0;
};

struct ReadTable {
  std::mutex mutex;
  std::map<std::filesystem::path, ReadCount> folders;  // guarded by mutex
  std::uint64_t tick = 0;                              // guarded by mutex
};

ReadTable& table() {
  static ReadTable t;
  return t;
}

std::atomic<std::uint64_t> g_total{0};

// Text of a path component, with bytes that are not UTF-8 replaced.
std::string lossy(const std::filesystem::path& component) {
  Json j = component.native();
  std::string dumped = system::json_text(j);
  return Json::parse(dumped).get<std::string>();
}

}  // namespace

void note_hub_read(const std::filesystem::path& path) { note_hub_reads(path, 1); }

void note_hub_reads(const std::filesystem::path& path, std::uint64_t reads) {
  if (reads == 0) return;
  g_total += reads;
  std::filesystem::path hub = path.parent_path().parent_path();
  std::size_t dropped = 0;
  {
    ReadTable& t = table();
    std::lock_guard lock(t.mutex);
    ReadCount& count = t.folders[hub];
    count.reads += reads;
    t.tick += reads;
    count.last = t.tick;
    if (t.folders.size() > kMaxHubFolders) {
      std::vector<std::pair<std::uint64_t, std::filesystem::path>> order;
      order.reserve(t.folders.size());
      for (const auto& [folder, c] : t.folders) order.emplace_back(c.last, folder);
      std::sort(order.begin(), order.end());
      // With 1,025 entries, 512 go and 513 stay, so the sort is not repeated for each further
      // folder. The entry just counted has the highest tick and stays.
      dropped = order.size() / 2;
      for (std::size_t i = 0; i < dropped; ++i) t.folders.erase(order[i].second);
    }
  }
  // Logged after the lock is released, so other threads need not wait for the log.
  if (dropped) {
    system::log_line("hub", fmt::format("file read counts: {} hub folder(s) past {}, dropped the ones read longest ago",
                                        dropped, kMaxHubFolders));
  }
}

std::uint64_t hub_reads_total() { return g_total.load(); }

std::uint64_t hub_reads_of(const std::filesystem::path& hub_folder) {
  ReadTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.folders.find(hub_folder);
  return it == t.folders.end() ? 0 : it->second.reads;
}

std::string short_path_label(const std::filesystem::path& path) {
  std::string name = lossy(path.filename());
  std::filesystem::path parent = path.parent_path().filename();
  // A bare "12.json" or "./12.json" gives just "12.json".
  if (parent.empty() || parent == "." || parent == "..") return name;
  return lossy(parent) + "/" + name;
}

std::string folder_label(const std::filesystem::path& folder) {
  // A trailing slash leaves an empty file name, so "/data/hub/x/" first steps up to "/data/hub/x"
  // and gives "x".
  std::filesystem::path p = folder;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return lossy(p.filename());
}

}  // namespace bm::hub
