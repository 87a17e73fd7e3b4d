/*
 * Turns values into JSON text, either whole from a generic tree or piece by piece through a
 * streaming writer. Each writer call first settles the comma from shared per-level state, then
 * appends to one buffer, which spills to a file descriptor or a stream past a size limit, or
 * simply grows when neither is set. The first failure sticks: later output is dropped while the
 * nesting state still moves, so callers can write on and check once through finish(). A value
 * follows its key directly, and each end call must match an open begin.
 */
#include "system/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <system_error>

#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kSlashes = kOnes * '/';

// The XOR turns each slash byte into zero. Subtracting one from every byte then sets the high bit
// of a zero byte, and `~x` discards bytes that had it set already. A borrow may also flag a byte
// above a real zero, so the result tells that a slash exists, not where.
bool word_has_slash(std::uint64_t word) {
  std::uint64_t x = word ^ kSlashes;
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// Index of the first slash in `run` at or after `from`, or run.size(). Tests 16 bytes
// per step so that long texts without slashes cost one pass.
std::size_t find_slash(std::string_view run, std::size_t from) {
  std::size_t i = from;
  while (i + 16 <= run.size()) {
    std::uint64_t a, b;
    std::memcpy(&a, run.data() + i, 8);
    std::memcpy(&b, run.data() + i + 8, 8);
    // The word test gives no position, so the byte loop below finds the slash in this block; it
    // also covers a tail shorter than 16 bytes.
    if (word_has_slash(a) || word_has_slash(b)) break;
    i += 16;
  }
  for (; i < run.size(); ++i)
    if (run[i] == '/') return i;
  return run.size();
}

// The escape for one byte, or an empty view when the byte is copied as it stands.
std::string_view escape_for(unsigned char c, char (&scratch)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case 0x08:
      return "\\b";
    case 0x09:
      return "\\t";
    case 0x0A:
      return "\\n";
    case 0x0C:
      return "\\f";
    case 0x0D:
      return "\\r";
    default:
      break;
  }
  if (c >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = kHex[c >> 4];
  scratch[5] = kHex[c & 0xF];
  return std::string_view(scratch, 6);
}

// Appends `text` quoted: each run that needs no escape through `emit_run`, each
// escape as it stands.
template <typename Run>
void push_quoted(std::string& buffer, std::string_view text, Run&& emit_run) {
  buffer.reserve(buffer.size() + text.size() + 2);
  buffer += '"';
  std::size_t run = 0;
  char scratch[7];
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view esc = escape_for(static_cast<unsigned char>(text[i]), scratch);
    if (esc.empty()) continue;
    // The run may be empty, as between two adjacent escapes, so `emit_run` has to accept that.
    emit_run(text.substr(run, i - run));
    buffer.append(esc);
    run = i + 1;
  }
  emit_run(text.substr(run));
  buffer += '"';
}

// The shortest digits that read back, laid out positionally while the decimal point
// stays within 16 places (a whole value then ends in ".0"), else as "1e16" or "1.5e-7".
void push_shortest(std::string& buffer, double value) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    buffer += '-';
    text.remove_prefix(1);
  }
  std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars rejects a leading plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+'), text.data() + text.size(), exponent);
  int point = exponent + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  if (point > 0 && point <= 16) {
    if (n <= point) {
      buffer += digits;
      buffer.append(static_cast<std::size_t>(point - n), '0');
      buffer += ".0";
    } else {
      buffer.append(digits, 0, static_cast<std::size_t>(point));
      buffer += '.';
      buffer.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    buffer += "0.";
    buffer.append(static_cast<std::size_t>(-point), '0');
    buffer += digits;
  } else {
    buffer += digits[0];
    if (n > 1) {
      buffer += '.';
      buffer.append(digits, 1);
    }
    buffer += fmt::format("e{}", exponent);
  }
}

void push_string(std::string& buffer, std::string_view text, bool escape_slashes) {
  if (!escape_slashes) {
    push_quoted(buffer, text, [&](std::string_view run) { buffer.append(run); });
    return;
  }
  push_quoted(buffer, text, [&](std::string_view run) {
    std::size_t start = 0;
    while (true) {
      std::size_t slash = find_slash(run, start);
      buffer.append(run.substr(start, slash - start));
      if (slash == run.size()) return;
      buffer.append("\\/");
      start = slash + 1;
    }
  });
}

std::string whole_or_shortest(double value) {
  if (!std::isfinite(value)) return "null";
  // Below 9e15 a double holds every whole number exactly and the cast cannot overflow. So 5.0
  // gives "5" and -0.0 gives "0", while 9e15 itself falls through and gives "9000000000000000.0".
  if (std::fabs(value) < 9e15 && value == std::trunc(value)) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  std::string out;
  push_shortest(out, value);
  return out;
}

constexpr std::size_t kFileBuffer = 8192;
constexpr std::size_t kStreamBuffer = 4096;

}  // namespace

// Invalid UTF-8 is replaced in the output instead of making the dump throw.
std::string json_text(const Json& value, JsonLayout layout) {
  return value.dump(layout == JsonLayout::indented ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

// The default dump throws on invalid UTF-8; here that becomes an error result.
[[nodiscard]] std::expected<std::string, std::string> json_text_checked(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// An error found here is lost, so a caller who needs the outcome calls finish() first.
JsonWriter::~JsonWriter() {
  if (m_fd >= 0 || m_stream) (void)finish();
}

void JsonWriter::fail(std::string error) {
  if (m_error.empty()) m_error = error.empty() ? std::string("write failed") : std::move(error);
}

// Keys pass through here as well as values. In {"a":1,"b":2} the first key clears the level's
// flag, 1 only clears m_after_key, and the second key puts the comma. At top level nothing is
// separated.
void JsonWriter::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (!m_first.empty()) {
    if (!m_first.back()) put(",");
    m_first.back() = false;
  }
}

void JsonWriter::put(std::string_view bytes) {
  if (failed()) return;
  m_buf.append(bytes);
  spill_when_full();
}

void JsonWriter::put_string(std::string_view text) {
  if (failed()) return;
  push_string(m_buf, text, m_style.escape_slashes);
  spill_when_full();
}

// The limits are checked after an append, so they trigger a write and do not cap the buffer: one
// long string is held whole first.
void JsonWriter::spill_when_full() {
  if ((m_fd >= 0 && m_buf.size() >= kFileBuffer) || (m_stream && m_buf.size() >= kStreamBuffer)) spill();
}

void JsonWriter::spill() {
  if (failed() || m_buf.empty()) return;
  if (m_fd >= 0) {
    if (auto written = posix::write_all(m_fd, m_buf); !written) fail(written.error().text());
    // Cleared even when the write failed, so the same bytes are never sent twice.
    m_buf.clear();
  } else if (m_stream) {
    m_stream->write(m_buf.data(), static_cast<std::streamsize>(m_buf.size()));
    if (!*m_stream) fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    m_buf.clear();
  }
}

void JsonWriter::begin_object() {
  before_value();
  put("{");
  m_first.push_back(true);
}

void JsonWriter::end_object() {
  m_first.pop_back();
  put("}");
}

void JsonWriter::begin_array() {
  before_value();
  put("[");
  m_first.push_back(true);
}

void JsonWriter::end_array() {
  m_first.pop_back();
  put("]");
}

void JsonWriter::key(std::string_view name) {
  before_value();
  put_string(name);
  put(":");
  m_after_key = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  put_string(text);
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  put(std::to_string(value));
}

void JsonWriter::boolean(bool value) {
  before_value();
  put(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  put("null");
}

void JsonWriter::number(double value) {
  before_value();
  put(whole_or_shortest(value));
}

// Keeps a whole value recognizable as a float: 5.0 gives "5.0" where number() gives "5". It
// appends to the buffer directly, hence its own failure check.
void JsonWriter::floating(double value) {
  before_value();
  if (failed()) return;
  if (!std::isfinite(value))
    m_buf += "null";
  else
    push_shortest(m_buf, value);
  spill_when_full();
}

// The text goes out unchecked, so it must be one complete JSON value.
void JsonWriter::raw(std::string_view json) {
  before_value();
  put(json);
}

// Sorts pointers, so no member is copied; `object` must stay unchanged meanwhile. Braces are left
// to the caller.
void JsonWriter::sorted_entries(const Json& object) {
  std::vector<std::pair<const std::string*, const Json*>> members;
  members.reserve(object.size());
  for (const auto& [name, member] : object.items()) members.emplace_back(&name, &member);
  // std::string compares as unsigned bytes, which is the byte order asked for.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  for (const auto& [name, member] : members) {
    if (!is_valid_utf8(*name)) return fail("a key is not UTF-8 text");
    key(*name);
    sorted_value(*member);
  }
}

void JsonWriter::sorted_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      // If this fails, end_object() still runs and pops the level, while its brace is dropped.
      sorted_entries(value);
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& element : value) sorted_value(element);
      end_array();
      return;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (!is_valid_utf8(text)) return fail("a string is not UTF-8 text");
      string(text);
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return fail("the value has no JSON text");
    default:
      raw(value.dump());
      return;
  }
}

void JsonWriter::value(const Json& value) {
  if (m_style.tree == JsonTree::standard) {
    // The library writes this whole subtree, so the slash style does not apply to it.
    raw(json_text(value));
    return;
  }
  if (m_style.tree == JsonTree::sorted) {
    sorted_value(value);
    return;
  }
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      entries(value);
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& inner : value) this->value(inner);
      end_array();
      return;
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // integer() takes a signed value, and anything above 9223372036854775807 would turn negative
      // there.
      raw(std::to_string(value.get<std::uint64_t>()));
      return;
    case Json::value_t::number_float:
      // A kept float stays a float (5.0 is not turned into 5).
      floating(value.get<double>());
      return;
    default:
      null();
      return;
  }
}

void JsonWriter::entries(const Json& object) {
  if (m_style.tree == JsonTree::sorted) return sorted_entries(object);
  for (const auto& [name, inner] : object.items()) {
    key(name);
    value(inner);
  }
}

// Names in `typed` are skipped so that a key the record writes itself does not appear twice in the
// object.
void JsonWriter::entries(const ExtraKeys& extra, std::span<const std::string_view> typed) {
  for (const auto& [name, inner] : extra) {
    if (std::find(typed.begin(), typed.end(), name) != typed.end()) continue;
    key(name);
    value(inner);
  }
}

// Without a descriptor or stream the text stays in the buffer. The error is copied out, so a
// second call reports it again.
[[nodiscard]] std::expected<void, std::string> JsonWriter::finish() {
  spill();
  if (m_stream && !failed()) {
    m_stream->flush();
    if (!*m_stream) fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  }
  if (failed()) return std::unexpected(m_error);
  return {};
}

}  // namespace bm::system
