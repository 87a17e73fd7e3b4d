#include "system/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bm::system {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kSlashes = kOnes * '/';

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

// Walks the text as runs and escapes, handing each piece to `emit`; stops when it fails.
template <typename Run, typename Raw>
bool walk_string(std::string_view text, Run&& emit_run, Raw&& emit_raw) {
  if (!emit_raw("\"")) return false;
  std::size_t run = 0;
  char scratch[7];
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view esc = escape_for(static_cast<unsigned char>(text[i]), scratch);
    if (esc.empty()) continue;
    if (!emit_run(text.substr(run, i - run)) || !emit_raw(esc)) return false;
    run = i + 1;
  }
  return emit_run(text.substr(run)) && emit_raw("\"");
}

std::error_code stream_error() {
  return errno ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

[[nodiscard]] std::expected<void, std::error_code> put(std::ostream& out, std::string_view bytes) {
  if (!out) return std::unexpected(stream_error());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected(stream_error());
  return {};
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

}  // namespace

void push_slashed_fragment(std::string& buffer, std::string_view run) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = find_slash(run, start);
    buffer.append(run.substr(start, slash - start));
    if (slash == run.size()) return;
    buffer.append("\\/");
    start = slash + 1;
  }
}

[[nodiscard]] std::expected<void, std::error_code> write_slashed_fragment(std::ostream& out, std::string_view run) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = find_slash(run, start);
    if (auto r = put(out, run.substr(start, slash - start)); !r) return r;
    if (slash == run.size()) return {};
    if (auto r = put(out, "\\/"); !r) return r;
    start = slash + 1;
  }
}

void push_json_string(std::string& buffer, std::string_view text) {
  buffer.reserve(buffer.size() + text.size() + 2);
  auto run = [&](std::string_view piece) {
    push_slashed_fragment(buffer, piece);
    return true;
  };
  auto raw = [&](std::string_view piece) {
    buffer.append(piece);
    return true;
  };
  walk_string(text, run, raw);
}

[[nodiscard]] std::expected<void, std::error_code> write_json_string(std::ostream& out, std::string_view text) {
  std::error_code failure;
  auto run = [&](std::string_view piece) {
    auto r = write_slashed_fragment(out, piece);
    if (!r) failure = r.error();
    return r.has_value();
  };
  auto raw = [&](std::string_view piece) {
    auto r = put(out, piece);
    if (!r) failure = r.error();
    return r.has_value();
  };
  if (!walk_string(text, run, raw)) return std::unexpected(failure);
  return {};
}

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  if (std::fabs(value) < 9e15 && value == std::trunc(value)) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  std::string out;
  push_shortest(out, value);
  return out;
}

[[nodiscard]] std::expected<void, std::error_code> write_json_double(std::ostream& out, double value) {
  return put(out, format_json_double(value));
}

void push_plain_json_string(std::string& buffer, std::string_view text) {
  buffer.reserve(buffer.size() + text.size() + 2);
  auto run = [&](std::string_view piece) {
    buffer.append(piece);
    return true;
  };
  walk_string(text, run, run);
}

void push_json_float(std::string& buffer, double value) {
  if (!std::isfinite(value)) {
    buffer += "null";
    return;
  }
  push_shortest(buffer, value);
}

void push_json_value(std::string& buffer, const Json& value) {
  buffer += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void push_extra_keys(CompactObjectWriter& writer, const ExtraKeys& extra, std::span<const std::string_view> typed) {
  for (const auto& [name, value] : extra) {
    if (std::find(typed.begin(), typed.end(), name) != typed.end()) continue;
    push_json_value(writer.key(name), value);
  }
}

}  // namespace bm::system
