#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "system/json.h"

namespace bm::agent {

// The retry record of a session or mission stopped at a usage limit, kept under the key
// `usageLimitResume` of its JSON object. Times are Unix seconds.
struct Retry {
  double reset_at = 0;            // the reset time the wait is for
  std::uint8_t attempts = 0;      // since the last budget refill
  std::optional<double> next_at;  // none: no attempt scheduled
  std::optional<double> last_attempt;
  bool in_flight = false;  // an attempt started and its outcome is not settled
  bool cancelled = false;  // the user ended the wait
  std::optional<std::string> last_failed_engine;
  bool operator==(const Retry&) const = default;
};

inline constexpr std::uint8_t kRetryBudget = 3;
inline constexpr double kFirstAttemptDelay = 60;
inline constexpr double kAttemptSpacing = 180;

// The record stored under `usageLimitResume`, or none when absent or unreadable.
std::optional<Retry> read_usage_limit_resume(const Json& object);
std::optional<Retry> retry_from_json(const Json& value);
Json retry_json(const Retry& retry);
// Puts the record under `usageLimitResume`, keeping the object's other keys.
void write_usage_limit_resume(const Retry& retry, Json& object);

// A fresh record: the first attempt 60 s after the reset.
Retry schedule_after_reset(double reset_at);
// The record a caller marks when none existed.
Retry default_retry();
void ensure_retry(std::optional<Retry>& retry, double reset_at);
// Books an attempt when one is due now; false changes nothing.
bool start_attempt(Retry& retry, double now);
// The reset time seen now; moves `nextAt`, refilling a spent budget for a later reset.
void note_reset(Retry& retry, double reset_at);
void resume_succeeded(Retry& retry);

}  // namespace bm::agent
