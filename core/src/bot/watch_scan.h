#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "bot/watch_snapshot.h"
#include "bot/watch_state.h"

namespace bm::bot {

// Brings the project's snapshot up to date for the watched sources, re-reading only the
// sources whose fingerprint moved, and returns it (the state keeps a copy).
SourceSnapshot scan_project_sources(ProjectWatchState& state, const std::set<std::string>& watched, WatchPassCache& cache,
                                    double now);

// Yes when the source has no data yet or its fingerprint moved (and then remembers it).
bool should_read_source(ProjectWatchState& state, const std::string& name, std::string fingerprint, bool have_data);

// The sizes of the regular files directly in the folder (links followed); 0 unlisted.
std::uint64_t folder_file_bytes(const std::filesystem::path& folder);

// "1023 B", "1.0 KB", "1.0 MB".
std::string scan_size_text(std::uint64_t bytes);

// The hub-folder readers of the scan.
std::vector<ChannelEntry> read_channel_entries(const std::filesystem::path& hub, const std::vector<ChannelEntry>* previous);
std::vector<AlertEntry> read_alert_entries(const std::filesystem::path& hub);

}  // namespace bm::bot
