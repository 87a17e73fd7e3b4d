// Ends what the orphan scan found: SIGTERM to the process or its leaderless group, a
// grace period, then SIGKILL for whatever is still there.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "git/orphan_processes.h"

namespace bm::git {

struct OrphanSweep {
  std::vector<std::uint32_t> signalled;
  std::size_t looked_at = 0;
  std::chrono::milliseconds elapsed{0};
};

OrphanSweep sweep_orphan_processes(const std::filesystem::path& data, std::uint64_t min_age_secs,
                                   std::chrono::nanoseconds grace);
// The signalling half, over findings made elsewhere.
OrphanSweep end_orphan_processes(const OrphanScan& scan, std::chrono::nanoseconds grace);

}  // namespace bm::git
