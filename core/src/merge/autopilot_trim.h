// The idle trims of the merge autopilot's in-memory maps: entries of hub folders that
// are gone are dropped, and every map hands back the room it no longer needs.
#pragma once
#include <cstddef>
#include <filesystem>
#include <set>
#include <vector>

namespace bm::merge {

// An empty list gives its storage back; one whose room exceeds both 16 and four times
// its entries is rebuilt with room for its entries.
template <typename T>
void shrink_room(std::vector<T>& list) {
  if (list.empty()) {
    std::vector<T>().swap(list);
    return;
  }
  const auto room = list.capacity();
  if (room > 16 && room > 4 * list.size()) list.shrink_to_fit();
}

// Whether the folder's metadata can be read (it still exists, as a link or otherwise).
bool folder_metadata_readable(const std::filesystem::path& folder);

// Whether the folder is one of the set, compared as `same_folder` does.
bool among_folders(const std::set<std::filesystem::path>& folders, const std::filesystem::path& folder);

// Each trims one map under its own lock and gives the number of entries removed.
std::size_t trim_cut_records(const std::set<std::filesystem::path>& hub_folders);
std::size_t shrink_in_flight_registry();
std::size_t trim_merge_gates();

// The idle cleanup's trim of every autopilot map, one lock at a time: the cut records of
// hung gradings, the in-flight registry (only shrunk) and the project merge gates.
// Logs the sum under "memory" when it is not zero.
std::size_t trim_autopilot_maps(const std::set<std::filesystem::path>& hub_folders);

}  // namespace bm::merge
