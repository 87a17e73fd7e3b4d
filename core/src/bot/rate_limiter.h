// Counts what one key did in the last 60 seconds, for the webhook receiver's limits.
#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace bm::bot {

inline constexpr double kRateWindowSeconds = 60;
inline constexpr std::size_t kRateKeys = 256;

struct RateLimiter {
  std::mutex lock;
  std::map<std::string, std::deque<double>> stamps;
};

// Allows and records `cost` units when the key's last 60 seconds leave room under the
// limit; a refusal records nothing. Keys compare with ASCII case folded.
bool rate_limit_allow(RateLimiter& limiter, std::string_view key, std::size_t limit, std::size_t cost, double now);

}  // namespace bm::bot
