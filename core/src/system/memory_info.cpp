#include "system/memory_info.h"

#include "system/memory_budget.h"

namespace bm::system {
namespace {

MemoryInfo from_snapshot(const system::MemorySnapshot& snapshot) {
  return MemoryInfo{snapshot.physical, snapshot.used, snapshot.pressure, snapshot.compressed};
}

}  // namespace

std::string pressure_word(std::string_view pressure) {
  // Any meminfo text will do: only the pressure half is looked at.
  return system::memory_snapshot_from("", pressure).pressure;
}

MemoryInfo memory_info_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> pressure) {
  return from_snapshot(system::memory_snapshot_from(meminfo, pressure));
}

MemoryInfo current_memory_info() { return from_snapshot(read_memory_info()); }

}  // namespace bm::system
