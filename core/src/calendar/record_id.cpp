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
  if (!(now > 0)) now = 0;
  // The value before the step: no two calls of this process ever share it.
  std::uint64_t count = g_counter.fetch_add(kSplitMixStep);
  std::uint64_t seed = std::bit_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ count;
  std::uint64_t a = splitmix_finish(seed + kSplitMixStep);
  std::uint64_t b = splitmix_finish(seed + 2 * kSplitMixStep);
  std::string hex = fmt::format("{:016x}{:016x}", a, b);
  return fmt::format("{}-{}-4{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3), hex.substr(16, 4),
                     hex.substr(20, 12));
}

std::string short_id(std::string_view id) {
  if (id.size() <= 8) return std::string(id);
  // A continuation byte right after the cut means the cut falls inside a character.
  if ((static_cast<unsigned char>(id[8]) & 0xC0) == 0x80) return std::string(id);
  return std::string(id.substr(0, 8));
}

}  // namespace bm::calendar
