#pragma once
#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hub/file_stamp.h"
#include "hub/hub_folders.h"
#include "hub/listing_threads.h"
#include "system/unique_fd.h"

namespace bm::hub {

// The one way to read a folder of record files: read_one(entry) is called for every
// listed entry, on the caller or on at most two workers (listing_threads.h), and gives
// a record or nothing. The records come back in entry order, the rejected entries left
// out. read_one must be safe to call from two threads at once.
//
// read_one returns std::optional<T> (records come back as T) or std::shared_ptr<T>
// (null for nothing).

namespace scan_detail {
template <typename Got>
struct Unwrap {
  using type = Got;
  static Got take(Got&& got) { return std::move(got); }
};
template <typename T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static T take(std::optional<T>&& got) { return std::move(*got); }
};
}  // namespace scan_detail

template <typename ReadOne>
auto scan_entries_parallel(std::span<const NumberedEntry> entries, ReadOne&& read_one) {
  using Got = std::remove_cvref_t<std::invoke_result_t<ReadOne&, const NumberedEntry&>>;
  using Record = typename scan_detail::Unwrap<Got>::type;
  std::vector<std::vector<Record>> chunks(2);
  std::vector<bool> finished =
      read_in_chunks(entries.size(), [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        auto& out = chunks[chunk];
        for (std::size_t i = begin; i < end; ++i)
          if (Got got = read_one(entries[i])) out.push_back(scan_detail::Unwrap<Got>::take(std::move(got)));
      });
  std::vector<Record> records;
  for (std::size_t c = 0; c < finished.size(); ++c) {
    if (!finished[c]) continue;
    if (records.empty()) {
      records = std::move(chunks[c]);
      continue;
    }
    records.insert(records.end(), std::make_move_iterator(chunks[c].begin()), std::make_move_iterator(chunks[c].end()));
  }
  return records;
}

// What a sidebar scan keeps of each file it read, by record id; the next scan takes a
// file whose path and stamp are unchanged from here, even when the summary cache had no
// room to keep it.
template <typename Summary>
struct SidebarMemoEntry {
  std::filesystem::path path;
  std::optional<FileStamp> stamp;
  std::shared_ptr<const Summary> summary;
};
template <typename Summary>
using SidebarMemo = std::map<std::int64_t, SidebarMemoEntry<Summary>>;

template <typename Summary>
struct SidebarScan {
  std::vector<std::shared_ptr<const Summary>> records;  // listing order
  std::size_t files = 0;                                // numbered files listed
};

// The shared step of the two sidebar scans: lists the folder, reads it through
// scan_entries_parallel with load(path, stamp) for files the memo does not hold as they
// are, and replaces the memo with what was read (emptied when the folder cannot be
// listed).
template <typename Summary, typename Load>
SidebarScan<Summary> sidebar_scan(const std::filesystem::path& folder, SidebarMemo<Summary>& memo, Load&& load) {
  // One open of the folder serves the check that it can be listed and every file's stamp,
  // which spares a path walk per file.
  system::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    memo.clear();
    return {};
  }
  std::vector<NumberedEntry> entries = numbered_json_entries(folder);
  std::unordered_map<std::string, const SidebarMemoEntry<Summary>*> kept;
  for (const auto& [id, entry] : memo) kept.emplace(entry.path.native(), &entry);
  auto rows = scan_entries_parallel(entries, [&](const NumberedEntry& e) -> std::optional<SidebarMemoEntry<Summary>> {
    std::optional<FileStamp> stamp = e.stamp ? e.stamp : hub_file_stamp_at(dir.get(), e.path.filename().c_str());
    if (!stamp) return std::nullopt;
    if (auto it = kept.find(e.path.native()); it != kept.end() && it->second->stamp == stamp && it->second->summary)
      return *it->second;
    std::shared_ptr<const Summary> summary = load(e.path, *stamp);
    if (!summary) return std::nullopt;
    return SidebarMemoEntry<Summary>{e.path, stamp, std::move(summary)};
  });
  SidebarScan<Summary> out;
  out.files = entries.size();
  SidebarMemo<Summary> fresh;
  for (auto& row : rows) {
    out.records.push_back(row.summary);
    std::int64_t id = row.summary->id;
    fresh.insert_or_assign(id, std::move(row));
  }
  memo = std::move(fresh);
  return out;
}

}  // namespace bm::hub
