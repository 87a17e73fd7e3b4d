#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "hub/retry_record.h"
#include "system/json.h"

namespace bm::agent {

// The retry record of a session or mission stopped at a usage limit; its file form is the
// hub's, since a mission file carries it.
using hub::Retry;
using hub::retry_from_json;
using hub::retry_json;

inline constexpr std::uint8_t kRetryBudget = 3;
inline constexpr double kFirstAttemptDelay = 60;
inline constexpr double kAttemptSpacing = 180;

// The record stored under `usageLimitResume`, or none when absent or unreadable.
std::optional<Retry> read_usage_limit_resume(const Json& object);
// Puts the record under `usageLimitResume`, keeping the object's other keys.
void write_usage_limit_resume(const Retry& retry, Json& object);

// A fresh record: the first attempt 60 s after the reset.
Retry schedule_after_reset(double reset_at);
// The record a caller marks when none existed.
Retry default_retry();
void ensure_retry(std::optional<Retry>& retry, double reset_at);
// Books an attempt when one is due now; false changes nothing.
bool record_resume_attempt(Retry& retry, double now);
// The reset time seen now; moves `nextAt`, refilling a spent budget for a later reset.
void note_usage_limit_reset(Retry& retry, double reset_at);
void resume_succeeded(Retry& retry);

}  // namespace bm::agent
