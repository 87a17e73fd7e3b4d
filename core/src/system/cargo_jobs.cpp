/*
 * Builds the CARGO_BUILD_JOBS entry for started builds: cargo_build_jobs looks up the environment
 * and the processor count, and cargo_build_jobs_for decides from those two values.
 */
#include "system/cargo_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "system/host_load.h"
#include "system/log.h"

namespace bm::system {

std::vector<std::pair<std::string, std::string>> cargo_build_jobs_for(bool variable_set, std::int32_t cores) {
  if (variable_set) return {};  // the user's own setting stands
  // 16 cores give 4 jobs, 2 give 2, and zero or a negative count gives 1.
  cores = std::max(cores, 1);
  std::int32_t jobs = std::min(cores, 4);
  // Logged once per process, with the numbers of the first call that gets here.
  static std::once_flag logged;
  std::call_once(logged, [&] {
    log_line("memory", fmt::format("builds of sessions, workflow steps and merge checks run {}={} ({} cores, {} MB a "
                                   "rustc)",
                                   "CARGO_BUILD_JOBS", jobs, cores, 512));
  });
  return {{"CARGO_BUILD_JOBS", std::to_string(jobs)}};
}

std::vector<std::pair<std::string, std::string>> cargo_build_jobs() {
  return cargo_build_jobs_for(std::getenv("CARGO_BUILD_JOBS") != nullptr, usable_processors());
}

}  // namespace bm::system
