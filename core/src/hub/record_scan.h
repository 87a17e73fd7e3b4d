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

#include "hub/cached_reads.h"
#include "hub/file_stamp.h"
#include "hub/hub_cache_key.h"
#include "hub/hub_folders.h"
#include "hub/listing_threads.h"
#include "hub/record_caches.h"
#include "system/posix.h"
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

// The listing form of read_summary_cached for the numbered files of one open folder,
// named as numbered_names gave them: every file's stamp and open go through the
// folder's descriptor (no path walk, no path built per file), files are filed in the
// summary cache by their names, and each of the at most two workers asks the cache once
// for all its files and offers it once what it read, rather than taking the cache's
// lock per file. Gives a summary or null per name, in order.
template <typename Summary, typename Strict, typename FromDocument, typename Weight>
std::vector<std::shared_ptr<const Summary>> read_summaries_listed(const std::filesystem::path& hub_folder,
                                                                  const std::filesystem::path& folder, int folder_fd,
                                                                  std::span<const NumberedName> names,
                                                                  std::atomic<std::uint64_t>& reads, Strict&& strict,
                                                                  FromDocument&& from_document, Weight&& weight) {
  std::vector<std::shared_ptr<const Summary>> out(names.size());
  if (names.empty()) return out;
  const std::filesystem::path cache_folder = hub_cache_key(folder / names.front().name).folder;
  std::vector<std::pair<std::size_t, std::size_t>> ranges(2);
  std::vector<bool> finished = read_in_chunks(names.size(), [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    ranges[chunk] = {begin, end};
    std::vector<FolderProbe> probes;
    std::vector<std::size_t> at;  // the name of each probe
    probes.reserve(end - begin);
    at.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      std::optional<FileStamp> stamp = hub_file_stamp_at(folder_fd, names[i].name.c_str());
      if (!stamp) continue;
      probes.push_back({file_key_of(names[i].name), *stamp, nullptr});
      at.push_back(i);
    }
    summary_cache_probe_folder(cache_folder, probes, type_token<Summary>());
    std::size_t misses = 0;
    for (std::size_t k = 0; k < probes.size(); ++k) {
      if (probes[k].hit)
        out[at[k]] = std::static_pointer_cast<const Summary>(std::move(probes[k].hit));
      else
        ++misses;
    }
    if (misses == 0) return;
    reads += misses;
    note_hub_reads(folder / names[at.front()].name, misses);
    std::vector<FolderOffer> offers;
    for (std::size_t k = 0; k < probes.size(); ++k) {
      if (out[at[k]]) continue;
      const std::string& name = names[at[k]].name;
      auto bytes = read_file_bytes_at(folder_fd, name.c_str());
      if (!bytes) continue;
      // The path is only built for the log lines of a file that does not decode.
      std::optional<Summary> summary;
      if (auto decoded = strict(std::string_view(*bytes)))
        summary = std::move(*decoded);
      else
        summary = decode_record_file<Summary>(hub_folder, folder / name, *bytes, strict, from_document);
      if (!summary) continue;
      auto shared = std::make_shared<const Summary>(std::move(*summary));
      std::uint64_t w = weight(*shared);
      out[at[k]] = shared;
      offers.push_back({std::move(probes[k].name), probes[k].stamp, std::move(shared), w});
    }
    summary_cache_insert_folder(cache_folder, offers, type_token<Summary>());
  });
  for (std::size_t c = 0; c < finished.size(); ++c)
    if (!finished[c])
      for (std::size_t i = ranges[c].first; i < ranges[c].second; ++i) out[i] = nullptr;
  return out;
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
  system::UniqueFd dir = system::posix::open(folder, O_RDONLY | O_DIRECTORY).value_or(system::UniqueFd());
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
