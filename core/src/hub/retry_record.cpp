/*
 * Converts the retry record between JSON and Retry. Both accepted input shapes are driven by
 * kRetryTable: the object form is read against its keys, the array form walks its rows in order. A
 * value already parsed is turned back into text and sent through the same reader, so both routes
 * refuse the same input. Writing does not use the table, so a new field needs a row there and a
 * line in retry_json.
 */
#include "hub/retry_record.h"

#include <fmt/format.h>

#include <cmath>

#include "system/expected.h"
#include "system/json_record_table.h"
#include "system/json_writer.h"

namespace bm::hub {

using system::JsonReader;
template <typename T>
using Result = JsonReader::Result<T>;

namespace {

// Reads the full 64-bit value before narrowing, so 256 is refused instead of wrapping to 0 in the
// cast.
[[nodiscard]] Result<std::uint8_t> read_attempts(JsonReader& r) {
  std::uint64_t v = BM_TRY(r.read_u64());
  if (v > 255) return std::unexpected(r.error(fmt::format("invalid value: integer `{}`, expected u8", v)));
  return static_cast<std::uint8_t>(v);
}

// Row order is also the element order of the array form, so moving or inserting a row changes what
// stored arrays mean.
constexpr auto kRetryTable = system::record_table<Retry>({
    {"resetAt", system::member<&Retry::reset_at>, system::Presence::required},
    {"attempts", system::member_with<&Retry::attempts, read_attempts>, system::Presence::required},
    {"nextAt", system::member<&Retry::next_at>},
    {"lastAttempt", system::member<&Retry::last_attempt>},
    {"inFlight", system::member_with<&Retry::in_flight, &JsonReader::read_bool>},
    {"cancelled", system::member_with<&Retry::cancelled, &JsonReader::read_bool>},
    {"lastFailedEngine", system::member<&Retry::last_failed_engine>},
});

// The array form may stop after its first four values; the rest keep their defaults.
constexpr std::size_t kLeastElements = 4;

template <std::size_t I = 0>
[[nodiscard]] Result<void> read_retry_array_rest(JsonReader& r, Retry& retry) {
  constexpr std::size_t n = std::tuple_size_v<decltype(kRetryTable.rows)>;
  if constexpr (I == n) {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (more) return std::unexpected(r.error("trailing characters"));
    return {};
  } else {
    bool more = false;
    more = BM_TRY(r.next_element());
    if (!more) {
      if (I >= kLeastElements) return {};
      return std::unexpected(
          r.error(fmt::format("invalid length {}, expected struct Retry with {} elements", I, n)));
    }
    constexpr auto read = kRetryTable.rows[I].read;
    BM_TRY(read(r, retry));
    return read_retry_array_rest<I + 1>(r, retry);
  }
}

// JSON has no NaN or infinity, so such times are written as null like absent ones.
Json retry_time_json(const std::optional<double>& t) {
  if (!t || !std::isfinite(*t)) return nullptr;
  return *t;
}

}  // namespace

Result<std::optional<Retry>> read_retry(JsonReader& r) {
  if (r.take_null()) return std::optional<Retry>{};
  Retry retry;
  if (r.peek() == '[') {
    BM_TRY(r.begin_array());
    BM_TRY(read_retry_array_rest(r, retry));
  } else if (r.peek() == '{') {
    BM_TRY(system::read_record_object<kRetryTable>(r, retry));
  } else {
    return std::unexpected(r.type_error("struct Retry"));
  }
  return std::optional<Retry>{std::move(retry)};
}

// Null and a refused value both give none here; read_retry keeps the two apart.
std::optional<Retry> retry_from_json(const Json& value) {
  if (value.is_null()) return std::nullopt;
  auto read = system::decode_record_text<std::optional<Retry>>(
      system::json_text(value), [](JsonReader& r, std::optional<Retry>& out) -> Result<void> {
        out = BM_TRY(read_retry(r));
        return {};
      });
  if (!read) return std::nullopt;
  return std::move(*read);
}

Json retry_json(const Retry& retry) {
  Json out = Json::object();
  out["resetAt"] = retry_time_json(retry.reset_at);
  out["attempts"] = retry.attempts;
  out["nextAt"] = retry_time_json(retry.next_at);
  out["lastAttempt"] = retry_time_json(retry.last_attempt);
  out["inFlight"] = retry.in_flight;
  out["cancelled"] = retry.cancelled;
  if (retry.last_failed_engine) out["lastFailedEngine"] = *retry.last_failed_engine;
  return out;
}

}  // namespace bm::hub
