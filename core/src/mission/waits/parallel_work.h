#pragma once
#include <cstdint>
#include <optional>

#include "system/host_load.h"

namespace bm::mission {

// How many missions may work at once: a third of the processors (at least 1, at most 5),
// cut down under load or memory pressure.
std::uint32_t parallel_work_limit();
std::uint32_t parallel_work_limit_for(std::int32_t processors, std::optional<double> load_average,
                                      system::MemoryPressure pressure);

}  // namespace bm::mission
