/*
 * Marks the process as draining by raising a shared atomic counter, and logs each raise with its
 * reason.
 */
#include "system/draining.h"

#include <fmt/format.h>

#include "system/log.h"

namespace bm::system {

void begin_draining(std::atomic<std::uint32_t>& count, std::string_view reason) {
  // fetch_add returns the old value, so of several simultaneous callers just one sees 0.
  if (count.fetch_add(1) == 0)
    log_line("update", fmt::format("draining for {}: the timer starts no new routine, resumed run or scheduled task "
                                   "until the restart",
                                   reason));
  log_line("update", fmt::format("draining for {} until this process ends", reason));
}

}  // namespace bm::system
