/*
 * Reads JSON values into typed record fields through overloads of read_into, picked by the type of
 * the field. Plain types go through assign and optional ones through assign_or_none, which also
 * takes null; lists are handed to read_list. keep_extra stores a value under its own name in the
 * record's extra keys. The reader's errors are passed back in the Status, so callers must check it
 * before reading on.
 */
#include "workflow/record_fields.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

namespace bm::workflow {

std::string repeated_key(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string missing_key(std::string_view key) { return fmt::format("missing field `{}`", key); }

namespace {

// On an error `out` keeps what it held.
template <typename T>
Status assign(std::expected<T, std::string> got, T& out) {
  if (!got) return std::unexpected(std::move(got.error()));
  out = std::move(*got);
  return {};
}

// Null empties `out` and counts as success. Any other value is read into a temporary first, so a
// failed read leaves the earlier content of `out` in place.
template <typename T, typename Read>
Status assign_or_none(JsonReader& reader, std::optional<T>& out, Read read) {
  if (reader.take_null()) {
    out.reset();
    return {};
  }
  T value{};
  auto status = read(reader, value);
  if (status) out = std::move(value);
  return status;
}

}  // namespace

Status read_into(JsonReader& reader, std::string& out) { return assign(reader.read_string(), out); }
Status read_into(JsonReader& reader, bool& out) { return assign(reader.read_bool(), out); }
Status read_into(JsonReader& reader, std::int64_t& out) { return assign(reader.read_i64(), out); }
Status read_into(JsonReader& reader, std::uint32_t& out) { return assign(reader.read_u32(), out); }
Status read_into(JsonReader& reader, double& out) { return assign(reader.read_f64(), out); }

Status read_into(JsonReader& reader, std::optional<std::string>& out) {
  // The lambda is needed because an overloaded name cannot be passed as a template argument; the
  // type of `v` picks the plain string overload.
  return assign_or_none<std::string>(reader, out, [](JsonReader& r, std::string& v) { return read_into(r, v); });
}
Status read_into(JsonReader& reader, std::optional<bool>& out) {
  return assign_or_none<bool>(reader, out, [](JsonReader& r, bool& v) { return read_into(r, v); });
}
Status read_into(JsonReader& reader, std::optional<std::int64_t>& out) {
  return assign_or_none<std::int64_t>(reader, out, [](JsonReader& r, std::int64_t& v) { return read_into(r, v); });
}
Status read_into(JsonReader& reader, std::optional<double>& out) {
  return assign_or_none<double>(reader, out, [](JsonReader& r, double& v) { return read_into(r, v); });
}

Status read_into(JsonReader& reader, std::optional<std::int32_t>& out) {
  return assign_or_none<std::int32_t>(reader, out, [](JsonReader& r, std::int32_t& v) -> Status {
    r.peek();
    // Taken before the number is consumed, so that a range error points at the number and not
    // behind it.
    auto at = r.offset();
    auto wide = r.read_i64();
    if (!wide) return std::unexpected(std::move(wide.error()));
    // Read as 64 bits and then checked: 2147483647 passes, while 2147483648 is refused here
    // instead of being changed by the cast below.
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(r.error_at(at, fmt::format("integer {} out of range for a signed 32-bit number", *wide)));
    v = static_cast<std::int32_t>(*wide);
    return {};
  });
}

Status read_into(JsonReader& reader, std::vector<std::string>& out) {
  return read_list(reader, out, [](JsonReader& r) { return r.read_string(); });
}

// Null and an empty list stay apart: null leaves no value, while [] gives a list with nothing in
// it.
Status read_into(JsonReader& reader, std::optional<std::vector<std::int64_t>>& out) {
  return assign_or_none<std::vector<std::int64_t>>(reader, out,
                                                   [](JsonReader& r, std::vector<std::int64_t>& items) {
                                                     return read_list(r, items, [](JsonReader& j) { return j.read_i64(); });
                                                   });
}

Status keep_extra(JsonReader& reader, std::string_view key, system::ExtraKeys& extra) {
  std::string name(key);  // the key's view ends with the next call on the reader
  // When the value cannot be read, `extra` is left unchanged.
  auto value = reader.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  extra.set(name, std::move(*value));
  return {};
}

}  // namespace bm::workflow
