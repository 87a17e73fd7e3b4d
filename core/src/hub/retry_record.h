#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"
#include "system/json_reader.h"

namespace bm::hub {

// The retry record of a mission stopped at a usage limit, kept under its key
// `usageLimitResume`. Times are Unix seconds.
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

// Null reads as none; an object or an array of four to seven values in key order reads
// as the record; anything else, a typed key twice or a missing `resetAt`/`attempts`
// refuses it.
[[nodiscard]] system::JsonReader::Result<std::optional<Retry>> read_retry(system::JsonReader& r);
// The same rules for a value already parsed; none when it is not a record.
std::optional<Retry> retry_from_json(const Json& value);
// Always the six first keys, absent times as null; `lastFailedEngine` only when known.
Json retry_json(const Retry& retry);

}  // namespace bm::hub
