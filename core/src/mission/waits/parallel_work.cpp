/*
 * Sets the number of missions working at once from the processor count, then lowers it by memory
 * pressure and load per processor.
 */
#include "mission/waits/parallel_work.h"

#include <algorithm>
#include <optional>

namespace bm::mission {

std::uint32_t parallel_work_limit_for(std::int32_t processors, std::optional<double> load_average,
                                      system::MemoryPressure pressure) {
  // 12 processors give 4, 20 give 5. Counts below 3, negative ones included, never reach the
  // unsigned cast.
  std::uint32_t base = processors < 3 ? 1u : std::min<std::uint32_t>(static_cast<std::uint32_t>(processors) / 3, 5);
  if (pressure == system::MemoryPressure::critical) return 1;
  bool warning = pressure == system::MemoryPressure::warning;
  if (load_average) {
    // A load of 12 on 8 processors is 1.5 each, so at most 2.
    double per_cpu = *load_average / std::max(processors, 1);
    if (per_cpu >= 2.5) return 1;
    if (per_cpu >= 1.5 || warning) return std::min(base, 2u);
    return base;
  }
  return warning ? std::min(base, 2u) : base;
}

std::uint32_t parallel_work_limit() {
  system::HostStatus host = system::read_host_status();
  return parallel_work_limit_for(system::usable_processors(), system::load_average_1m(), host.pressure);
}

}  // namespace bm::mission
