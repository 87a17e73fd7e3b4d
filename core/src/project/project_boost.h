#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "system/json.h"

namespace bm::project {

// How many missions a project should keep going, as its hub's `boost` file says.
struct Boost {
  std::uint64_t target = 4;
  std::uint64_t paused = 0;  // the target set aside while boosting is off
  std::uint64_t open = 0;    // the project's open missions now
  bool operator==(const Boost&) const = default;
};

Json boost_to_json(const Boost& boost);

// The hub's `boost` file split at white space: no file gives the default target 4; no
// word gives 0; "off" and a number give 0 with that number paused; a number (a leading
// "+" allowed) is the target; another word gives 1. `open` is carried as given. Never fails.
Boost read_memory_boost(const std::filesystem::path& hub_folder, std::uint64_t open);

// Turns the boost on with the target (0 counts as 1, none as 4) or off, through a
// temporary file named with the process id and a rename; the boost read back with a
// fresh count of the open missions, or the system's error text.
[[nodiscard]] std::expected<Boost, std::string> write_memory_boost(const std::filesystem::path& hub_folder,
                                                                   bool enabled, std::optional<std::uint64_t> target);

// Pausing keeps an on boost's target as "off N"; resuming turns a paused boost on with
// it again. Anything else is left as it is and answered unchanged.
[[nodiscard]] std::expected<Boost, std::string> pause_memory_boost(const std::filesystem::path& hub_folder,
                                                                   bool pause);

// The hub's missions that are neither merged nor waiting, read afresh.
std::uint64_t count_open_missions(const std::filesystem::path& hub_folder);

// The same count, kept per hub folder in this process until the modification time of
// the hub's `missions` folder moves.
std::uint64_t cached_open_mission_count(const std::filesystem::path& hub_folder);

}  // namespace bm::project
