/*
 * Names a temporary sibling of a target by joining its file name, the process id and a shared
 * atomic counter.
 */
#include "system/temp_path.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "system/text.h"

namespace bm::system {

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough, since the counter only has to hand out distinct numbers.
  auto n = counter.fetch_add(1, std::memory_order_relaxed);
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  auto name = utf8_lossy(path.filename().string());
  return folder / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), n);
}

}  // namespace bm::system
