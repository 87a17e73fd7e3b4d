#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "system/json.h"
#include "system/json_reader.h"

namespace bm::system {

// The highest memory use the memory watch saw in a day, as memory-today.json keeps it
// (today's under `peak`, recent days' in `days`).
struct Peak {
  std::uint64_t total = 0;  // bytes in use
  double at = 0;            // seconds since 2001-01-01 00:00:00 UTC
  std::optional<std::string> session;  // the session holding the most memory then
  std::optional<std::string> process;  // the largest single process then
  std::uint64_t process_bytes = 0;     // key "processBytes"
  bool operator==(const Peak&) const = default;
};

// One peak at the reader: an object (keys in any order, unknown ones skipped, a known one
// twice refused; `total` and `at` required) or an array of the values in key order, of
// which the last three may be left out.
[[nodiscard]] JsonReader::Result<Peak> read_peak(JsonReader& reader);
// The object the indented writer of memory-today.json writes: `total`, `at`, then
// `session`, `process` and `processBytes` only when set (`processBytes` when not 0).
Json write_peak(const Peak& peak);

}  // namespace bm::system
