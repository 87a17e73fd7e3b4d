// The memory page in one record: which sessions hold how much, which may sleep now, how
// the day and the week went, and one alarm word for the machine.
#pragma once
#include <cstdint>
#include <filesystem>

#include "system/json.h"
#include "system/memory_snapshot.h"

namespace bm::agent {

// The page's record at Unix time `now`; records the total as today's peak when it is one.
Json build_memory_detail(const std::filesystem::path& data, std::uint64_t awake_pages, double now);
// The same from a snapshot already taken.
Json build_memory_detail(const std::filesystem::path& data, const system::MemorySnapshot& snapshot,
                         std::uint64_t awake_pages, double now);

}  // namespace bm::agent
