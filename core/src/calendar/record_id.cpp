#include "calendar/record_id.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>

namespace bm::calendar {
namespace {

constexpr std::uint64_t kSplitMixStep = 0x9E3779B97F4A7C15ULL;
std::atomic<std::uint64_t> g_counter{0};

std::uint64_t splitmix_finish(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string new_record_id() {
  using namespace std::chrono;
  double now = duration<double>(system_clock::now().time_since_epoch()).count();
  std::uint64_t count = g_counter.fetch_add(kSplitMixStep) + kSplitMixStep;
  std::uint64_t seed = std::bit_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ count;
  std::uint64_t high = splitmix_finish(seed + kSplitMixStep);
  std::uint64_t low = splitmix_finish(seed + 2 * kSplitMixStep);
  std::string hex = fmt::format("{:016X}{:016X}", high, low);
  hex[12] = '4';
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

}  // namespace bm::calendar
