/*
 * Lists the hub's missions as summaries, raw JSON or whole records. Each listing reads the files
 * through a callback that gives nothing for an unusable file, so one bad file does not spoil the
 * rest, and then sorts the result by id. The sidebar scan also works against a memo the caller
 * keeps between calls.
 */
#include "hub/mission_listing.h"

#include <algorithm>
#include <atomic>

#include "hub/cached_reads.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/record_scan.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

void sort_highest_first(std::vector<std::shared_ptr<const MissionSummary>>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->id > b->id; });
}

}  // namespace

std::vector<std::shared_ptr<const MissionSummary>> read_missions(const fs::path& hub_folder) {
  std::vector<NumberedEntry> entries = numbered_json_entries(missions_folder(hub_folder));
  // Atomic because the callback may run on several workers at once.
  std::atomic<std::uint64_t> parsed{0};
  auto list = scan_entries_parallel(
      entries, [&](const NumberedEntry& e) { return summarize_mission_file(hub_folder, e.path, e.stamp, parsed); });
  sort_highest_first(list);
  log_summary_reads(hub_folder, "mission", entries.size(), parsed.load());
  return list;
}

MissionListing sidebar_mission_scan(const fs::path& hub_folder, MissionMap& memo) {
  std::atomic<std::uint64_t> parsed{0};
  SidebarScan<MissionSummary> scan = sidebar_scan<MissionSummary>(
      missions_folder(hub_folder), memo, [&](const fs::path& path, const FileStamp& stamp) {
        return summarize_mission_file(hub_folder, path, stamp, parsed);
      });
  sort_highest_first(scan.records);
  // Logged before the records are moved out below, while their count can still be read.
  log_summary_reads(hub_folder, "mission", scan.records.size(), parsed.load());
  return {std::move(scan.records), scan.files, parsed.load()};
}

// Reads the bytes directly, past the caches, and keeps the JSON as it stands without checking it
// against the mission's fields.
std::vector<HubMissionRecord> load_hub_missions(const fs::path& hub_folder) {
  std::vector<NumberedEntry> entries = numbered_json_entries(missions_folder(hub_folder));
  auto out = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<HubMissionRecord> {
    auto bytes = read_file_bytes(e.path);
    if (!bytes) return std::nullopt;
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    HubMissionRecord record;
    // The id is the entry's number, not the `id` key inside the file.
    record.id = e.number;
    // Copied before the document is moved into `keys`; a missing or non-text status leaves it
    // empty.
    if (auto status = parsed->find("status"); status != parsed->end() && status->is_string())
      record.status = status->get<std::string>();
    record.keys = std::move(*parsed);
    return record;
  });
  // Lowest id first here, unlike the other listings.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::vector<hub::Mission> read_mission_records(const fs::path& hub_folder) {
  std::vector<NumberedEntry> entries = numbered_json_entries(missions_folder(hub_folder));
  // Goes through the decoded-file cache, which does not keep merged missions, so those are decoded
  // anew on each call.
  auto out =
      scan_entries_parallel(entries, [&](const NumberedEntry& e) { return read_mission_cached(hub_folder, e.path); });
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  return out;
}

}  // namespace bm::hub
