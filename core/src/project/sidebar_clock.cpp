/*
 * Adds a process-wide atomic offset to the steady clock's reading; zero and negative advances are
 * ignored, so the offset cannot shrink.
 */
#include "project/sidebar_clock.h"

#include <atomic>

namespace bm::project {
namespace {
std::atomic<std::chrono::steady_clock::rep> g_offset{0};
}

std::chrono::steady_clock::time_point sidebar_now() {
  return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(g_offset.load());
}

void advance_sidebar_clock_for_testing(std::chrono::steady_clock::duration by) {
  if (by.count() > 0) g_offset += by.count();
}

}  // namespace bm::project
