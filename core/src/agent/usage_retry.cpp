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

Json time_or_null(const std::optional<double>& t) {
  if (!t || !std::isfinite(*t)) return nullptr;
  return *t;
}

}  // namespace

std::optional<Retry> retry_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Retry retry;
  auto reset = value.find("resetAt");
  auto attempts = value.find("attempts");
  if (reset == value.end() || !reset->is_number()) return std::nullopt;
  if (attempts == value.end() || !attempts->is_number_integer()) return std::nullopt;
  retry.reset_at = reset->get<double>();
  if (attempts->is_number_unsigned() ? attempts->get<std::uint64_t>() > 255
                                     : (attempts->get<std::int64_t>() < 0 || attempts->get<std::int64_t>() > 255))
    return std::nullopt;
  retry.attempts = static_cast<std::uint8_t>(attempts->get<std::int64_t>());
  auto optional_time = [&](const char* key, std::optional<double>& out) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!optional_time("nextAt", retry.next_at) || !optional_time("lastAttempt", retry.last_attempt) ||
      !flag("inFlight", retry.in_flight) || !flag("cancelled", retry.cancelled))
    return std::nullopt;
  if (auto it = value.find("lastFailedEngine"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    retry.last_failed_engine = it->get<std::string>();
  }
  return retry;
}

std::optional<Retry> read_usage_limit_resume(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("usageLimitResume");
  if (it == object.end()) return std::nullopt;
  return retry_from_json(*it);
}

Json retry_json(const Retry& retry) {
  Json out = Json::object();
  out["resetAt"] = time_or_null(retry.reset_at);
  out["attempts"] = retry.attempts;
  out["nextAt"] = time_or_null(retry.next_at);
  out["lastAttempt"] = time_or_null(retry.last_attempt);
  out["inFlight"] = retry.in_flight;
  out["cancelled"] = retry.cancelled;
  if (retry.last_failed_engine) out["lastFailedEngine"] = *retry.last_failed_engine;
  return out;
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

bool start_attempt(Retry& retry, double now) {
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

void note_reset(Retry& retry, double reset_at) {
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
