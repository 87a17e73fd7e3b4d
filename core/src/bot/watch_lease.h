#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::bot {

// Which process watches a project's bots: a small file per hub naming the holder and
// when it last renewed. A lease is fresh for 90 seconds.
struct WatchLease {
  std::string owner;
  std::int64_t pid = 0;  // 0 when the file names no process
  double at = 0;         // Unix seconds
};

inline constexpr double kLeaseFreshSeconds = 90;

// <data>/leases/<hub>.watch.lock for a hub inside a "hub" folder, else the hub's own
// minds/.watch.lock.
std::filesystem::path watch_lease_path(const std::filesystem::path& hub_folder);
std::optional<WatchLease> read_lease_file(const std::filesystem::path& path);
// True when this process holds the lease after the call: taken, taken over or renewed.
bool take_watch_lease(const std::filesystem::path& hub_folder, std::string_view owner, double now);

}  // namespace bm::bot
