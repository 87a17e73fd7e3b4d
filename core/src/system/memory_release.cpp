#include "system/memory_release.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace bm::system {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
Clock::time_point g_last{};
bool g_have_last = false;
std::atomic<bool> g_deferred{false};

void give_back() {
  ::malloc_trim(0);
  std::lock_guard lock(g_mutex);
  g_last = Clock::now();
  g_have_last = true;
}

}  // namespace

void release_memory_soon() {
  Clock::time_point wait_until;
  {
    std::lock_guard lock(g_mutex);
    auto now = Clock::now();
    if (!g_have_last || now - g_last >= std::chrono::seconds(1)) {
      g_last = now;
      g_have_last = true;
      wait_until = {};
    } else {
      wait_until = g_last + std::chrono::seconds(1);
    }
  }
  if (wait_until == Clock::time_point{}) {
    ::malloc_trim(0);
    return;
  }
  if (g_deferred.exchange(true)) return;  // one deferred give-back is already arranged
  try {
    std::thread([wait_until] {
      std::this_thread::sleep_until(wait_until);
      g_deferred = false;
      give_back();
    }).detach();
  } catch (const std::system_error&) {
    g_deferred = false;
  }
}

}  // namespace bm::system
