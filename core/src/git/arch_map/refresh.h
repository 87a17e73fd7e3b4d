#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::git::arch_map {

enum class MapUpdate { Disabled, NotARepository, NoCode, NotWritten, Written };

// The data folder a hub lies in: the parent of its "hub" folder, else none.
std::optional<std::filesystem::path> data_dir_of_hub(const std::filesystem::path& hub);
// Off only when settings.json says `architectureMap` false.
bool arch_map_enabled(const std::filesystem::path& data);
// Moves the map note that earlier versions wrote among the hub's documents to the trash.
bool retire_legacy_map_note(const std::filesystem::path& hub);
// The one refresh: skips the scan while the work tree's fingerprint is the stored one,
// and leaves `map.json` alone when the scan equals it. Runs on the caller's thread.
MapUpdate update_arch_map(const std::filesystem::path& hub, const std::filesystem::path& project, bool force,
                          bool automatic);
// An automatic refresh on an "arch-map" thread, never two at once for one hub.
void start_arch_map_update(const std::filesystem::path& hub, const std::filesystem::path& project);
// Refreshes every project hub whose folder is a repository; the names of hubs written.
std::vector<std::string> update_all_arch_maps(const std::filesystem::path& data);
// The sentence that sends an agent to the map before it searches the code; empty while
// there is no readable map or the map is turned off.
std::string arch_map_hint(const std::filesystem::path& hub, const std::filesystem::path& project);

}  // namespace bm::git::arch_map
