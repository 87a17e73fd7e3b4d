#include "server/process_settings.h"

#include <functional>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace bm::mcp {
namespace {

std::atomic<bool> g_cache_enabled{true};

struct Clearers {
  std::mutex lock;
  std::vector<std::function<void()>> list;  // guarded by lock
};

Clearers& clearers() {
  static Clearers instance;
  return instance;
}

}  // namespace

bool cache_enabled() { return g_cache_enabled.load(std::memory_order_relaxed); }

void set_cache_enabled(bool enabled) {
  g_cache_enabled.store(enabled, std::memory_order_relaxed);
  if (!enabled) clear_caches();
}

void clear_caches() {
  std::vector<std::function<void()>> list;
  {
    std::lock_guard guard(clearers().lock);
    list = clearers().list;
  }
  for (auto& clear : list) clear();
}

void register_cache_clearer(std::function<void()> clear) {
  std::lock_guard guard(clearers().lock);
  clearers().list.push_back(std::move(clear));
}

void close_inherited_descriptors() {
  for (int fd = 3; fd <= 511; ++fd) ::close(fd);
}

}  // namespace bm::mcp
