/*
 * Keeps a sliding window of time stamps per key, one stamp per unit of cost, with pruning, check
 * and recording under one lock.
 */
#include "bot/rate_limiter.h"

#include "system/text.h"

namespace bm::bot {

bool rate_limit_allow(RateLimiter& limiter, std::string_view key_in, std::size_t limit, std::size_t cost, double now) {
  std::string key = system::to_lower_ascii(key_in);
  std::lock_guard guard(limiter.lock);
  auto& stamps = limiter.stamps;
  for (auto it = stamps.begin(); it != stamps.end();) {
    if (it->second.empty() || !(now - it->second.back() < kRateWindowSeconds)) it = stamps.erase(it);
    else ++it;
  }
  // At 256 live keys a new key is refused, while known keys go on to their own limit.
  if (!stamps.contains(key) && stamps.size() >= kRateKeys) return false;
  auto& queue = stamps[key];
  while (!queue.empty() && now - queue.front() >= kRateWindowSeconds) queue.pop_front();
  if (queue.size() + cost > limit) return false;
  queue.insert(queue.end(), cost, now);
  return true;
}

}  // namespace bm::bot
