/*
 * Keeps one process-wide set of services behind a mutex; the getter returns a copy, so callers use
 * it without holding the lock.
 */
#include "mission/merge_services.h"

#include <mutex>

namespace bm::mission {
namespace {

std::mutex& services_lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by services_lock().
MergeServices& services() {
  static MergeServices held;
  return held;
}

}  // namespace

void set_merge_services(MergeServices given) {
  std::lock_guard guard(services_lock());
  services() = std::move(given);
}

MergeServices merge_services() {
  std::lock_guard guard(services_lock());
  return services();
}

}  // namespace bm::mission
