#pragma once
#include <cstdint>
#include <filesystem>

#include "system/json.h"

namespace bm::project {

// How many missions a project should keep going, as its hub's `boost` file says.
struct Boost {
  std::uint64_t target = 4;
  std::uint64_t paused = 0;  // the target set aside while boosting is off
  std::uint64_t open = 0;    // the project's open missions now
};

Json boost_to_json(const Boost& boost);

// The hub's `boost` file split at white space: no file gives the default target 4; no
// word gives 0; "off" and a number give 0 with that number paused; another word is the
// target (1 when it is not a number). `open` is carried as given. Never fails.
Boost read_memory_boost(const std::filesystem::path& hub_folder, std::uint64_t open);

// The hub's missions that are neither merged nor waiting, from the sidebar's listing.
std::uint64_t count_open_missions(const std::filesystem::path& hub_folder);

}  // namespace bm::project
