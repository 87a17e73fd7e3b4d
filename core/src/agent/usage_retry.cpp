#include "agent/usage_retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "system/log.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "usage-limit-resume";

long long seconds(double t) { return std::isfinite(t) ? std::llround(t) : 0; }

std::string some_or_none(const std::optional<double>& t) {
  return t ? fmt::format("Some({})", seconds(*t)) : std::string("None");
}

}  // namespace

std::optional<Retry> read_usage_limit_resume(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("usageLimitResume");
  if (it == object.end()) return std::nullopt;
  return retry_from_json(*it);
}

void write_usage_limit_resume(const Retry& retry, Json& object) { object["usageLimitResume"] = retry_json(retry); }

Retry schedule_after_reset(double reset_at) {
  Retry retry;
  retry.reset_at = reset_at;
  retry.next_at = reset_at + kFirstAttemptDelay;
  system::log_line(kTag, fmt::format("scheduled after reset {}, next at {}", seconds(reset_at),
                                     seconds(reset_at + kFirstAttemptDelay)));
  return retry;
}

Retry default_retry() { return schedule_after_reset(0); }

void ensure_retry(std::optional<Retry>& retry, double reset_at) {
  if (!retry) retry = schedule_after_reset(reset_at);
}

bool record_resume_attempt(Retry& retry, double now) {
  if (retry.attempts >= kRetryBudget || retry.cancelled || !retry.next_at || !(now >= *retry.next_at)) return false;
  const std::uint8_t before = retry.attempts;
  retry.attempts += 1;
  retry.in_flight = true;
  retry.last_attempt = now;
  retry.next_at = before < kRetryBudget - 1 ? std::optional<double>(now + kAttemptSpacing) : std::nullopt;
  system::log_line(kTag, fmt::format("attempt {}/{} at {}, next {}", retry.attempts, kRetryBudget, seconds(now),
                                     some_or_none(retry.next_at)));
  return true;
}

void note_usage_limit_reset(Retry& retry, double reset_at) {
  if (retry.cancelled) return;
  if (retry.attempts >= kRetryBudget) {
    if (reset_at > retry.reset_at && !retry.next_at) {
      retry.attempts = 0;
      retry.reset_at = reset_at;
      retry.next_at = reset_at + kFirstAttemptDelay;
      system::log_line(kTag, fmt::format("budget spent on an earlier reset refilled: next at {}",
                                         seconds(reset_at + kFirstAttemptDelay)));
    }
    return;
  }
  if (reset_at > retry.reset_at) {
    retry.reset_at = reset_at;
    double spaced = retry.last_attempt ? *retry.last_attempt + kAttemptSpacing : 0;
    retry.next_at = std::max(reset_at + kFirstAttemptDelay, spaced);
  } else if (!retry.next_at) {
    retry.next_at = retry.last_attempt ? *retry.last_attempt + kAttemptSpacing : retry.reset_at + kFirstAttemptDelay;
  }
}

void resume_succeeded(Retry& retry) {
  retry.in_flight = false;
  retry.next_at.reset();
  retry.last_failed_engine.reset();
  system::log_line(
      kTag, fmt::format("success after {} attempt(s); subsequent retries cancelled, budget refilled", retry.attempts));
  retry.attempts = 0;
}

}  // namespace bm::agent
