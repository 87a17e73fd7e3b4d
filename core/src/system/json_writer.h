#pragma once
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "system/json.h"
#include "system/json_extra_keys.h"

namespace bm::system {

// The string writer of the stores that escape slashes: like the standard JSON escapes,
// but every "/" is written as "\/". Readers give back the same text; only the stored
// bytes differ. Used for keys and values alike.

// Appends `text` as a quoted JSON string literal.
void push_json_string(std::string& buffer, std::string_view text);
// Writes `text` as a quoted JSON string literal; stops at the stream's first failure.
[[nodiscard]] std::expected<void, std::error_code> write_json_string(std::ostream& out, std::string_view text);

// Copies a run that needs no JSON escape, each slash written as backslash and slash.
void push_slashed_fragment(std::string& buffer, std::string_view run);
[[nodiscard]] std::expected<void, std::error_code> write_slashed_fragment(std::ostream& out, std::string_view run);

// Doubles of these stores: null when not finite, a whole value below 9e15 in magnitude
// as a plain integer (5.0 -> 5), anything else in the shortest form that reads back.
std::string format_json_double(double value);
[[nodiscard]] std::expected<void, std::error_code> write_json_double(std::ostream& out, double value);

// The standard writer of record files (issues, missions): only what JSON requires is
// escaped; "/" and non-ASCII text stay as they are.
void push_plain_json_string(std::string& buffer, std::string_view text);
// Shortest form that reads back; a whole value keeps ".0"; not finite gives null.
void push_json_float(std::string& buffer, double value);
// A generic value in compact form, invalid UTF-8 replaced.
void push_json_value(std::string& buffer, const Json& value);

// Writes one compact object key by key: key() then the value's push_* call.
class CompactObjectWriter {
 public:
  explicit CompactObjectWriter(std::string& out) : m_out(out) {}
  std::string& key(std::string_view name) {
    m_out += m_first ? '{' : ',';
    m_first = false;
    push_plain_json_string(m_out, name);
    m_out += ':';
    return m_out;
  }
  void close() { m_out += m_first ? "{}" : "}"; }

 private:
  std::string& m_out;
  bool m_first = true;
};

// The extra keys of a record after its own keys, in their order; a typed key name among
// them is skipped so that no key is written twice.
void push_extra_keys(CompactObjectWriter& writer, const ExtraKeys& extra, std::span<const std::string_view> typed);

}  // namespace bm::system
