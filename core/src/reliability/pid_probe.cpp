/*
 * Probes with signal 0, which delivers nothing; the range check keeps out ids that kill would
 * treat as groups.
 */
#include "reliability/pid_probe.h"

#include <signal.h>

#include <cerrno>
#include <limits>

namespace bm::reliability {

bool process_exists(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace bm::reliability
