/*
 * Reads JSON text in one forward pass, handing out typed values as it meets them and building a
 * Json tree where read_value is called. For an object the caller runs begin_object, then next_key
 * and one value read in turn until the key comes back empty; arrays go the same way with
 * begin_array and next_element. The calls share the position m_pos, the nesting depth and m_first,
 * a stack with one mark per open container telling whether a comma is due. Errors are text with
 * line and column, and a failed read does not promise to put the position back.
 */
#include "system/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "system/expected.h"
#include "system/text.h"

namespace bm::system {
namespace {

// The four blanks JSON allows between tokens; anything else there, such as a form feed, is an
// error.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lead byte holds the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// parse_string refuses lone surrogates before calling this, so the three-byte branch does not look
// for them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence starting at s[0], or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads s[0] unchecked, so s must not be empty. Later bytes are read after cont has checked the
  // length.
  unsigned char c = b(0);
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // C0 and C1 could begin nothing but overlong forms, and 80 to BF are continuation bytes; both
  // fall through to the 0 at the end.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // A second byte below 90 after F0 would be an overlong form; 90 or more after F4 would pass
    // U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void JsonReader::skip_ws() {
  while (m_pos < m_text.size() && is_ws(m_text[m_pos])) ++m_pos;
}

// Moves over blanks first, so afterwards m_pos stands on the token itself, and callers rely on
// that for error positions. '\0' means the end of the text, but a raw NUL byte looks the same;
// expect_end compares positions instead, so a trailing NUL is refused.
char JsonReader::peek() {
  skip_ws();
  return m_pos < m_text.size() ? m_text[m_pos] : '\0';
}

std::string JsonReader::error_at(std::size_t offset, std::string_view what) const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < m_text.size(); ++i) {
    if (m_text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", what, line, column);
}

std::string JsonReader::error(std::string_view what) const { return error_at(m_pos, what); }

// Names the found type by its first character alone, without reading the value. A character that
// can begin no value gives "expected value", and the end of the text its own message, so
// `expected` is left out of both.
std::string JsonReader::type_error(std::string_view expected) {
  char c = peek();
  std::string_view found;
  switch (c) {
    case '"':
      found = "string";
      break;
    case '{':
      found = "map";
      break;
    case '[':
      found = "sequence";
      break;
    case 't':
    case 'f':
      found = "boolean";
      break;
    case 'n':
      found = "null";
      break;
    case '\0':
      return error("EOF while parsing a value");
    default:
      found = (c == '-' || (c >= '0' && c <= '9')) ? "number" : "value";
  }
  if (found == "value") return error("expected value");
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

[[nodiscard]] JsonReader::Result<void> JsonReader::expect_end() {
  skip_ws();
  if (m_pos != m_text.size()) return std::unexpected(error("trailing characters"));
  return {};
}

// Moves on a full match and otherwise stays put. What follows the word is not looked at: in
// "truex" the word is taken, and the x fails at the next check for a comma, a closing bracket or
// the end.
bool JsonReader::consume_word(std::string_view word) {
  if (m_text.substr(m_pos, word.size()) != word) return false;
  m_pos += word.size();
  return true;
}

// skip_value and read_value call themselves once per nesting level, so this limit also bounds the
// call stack. next_key and next_element undo the count with leave() at the closing bracket.
[[nodiscard]] JsonReader::Result<void> JsonReader::enter() {
  if (m_depth >= kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  ++m_depth;
  return {};
}

[[nodiscard]] JsonReader::Result<void> JsonReader::begin_object() {
  if (peek() != '{') return std::unexpected(type_error("map"));
  // Comes before the position moves and the mark is pushed, so a refusal points at the brace and
  // leaves m_first matching the open containers.
  if (auto r = enter(); !r) return r;
  ++m_pos;
  m_first.push_back('1');
  return {};
}

// An empty optional means the brace was taken and the object is closed; another call would then
// work on the mark of the enclosing container. After a key, the caller must read its value before
// calling again. The view points into m_scratch, which the next key overwrites, also one of a
// nested object.
[[nodiscard]] JsonReader::Result<std::optional<std::string_view>> JsonReader::next_key() {
  char c = peek();
  bool first = m_first.back() == '1';
  if (c == '}') {
    ++m_pos;
    m_first.pop_back();
    leave();
    return std::optional<std::string_view>{};
  }
  if (!first) {
    if (c != ',') return std::unexpected(error(c ? "expected `,` or `}`" : "EOF while parsing an object"));
    ++m_pos;
    c = peek();
    // Reached after a comma, so {"a":1,} is refused while {} closed normally above.
    if (c == '}') return std::unexpected(error("trailing comma"));
  }
  if (c != '"') return std::unexpected(error(c ? "key must be a string" : "EOF while parsing an object"));
  m_first.back() = '0';
  // parse_string appends, so without this the previous key would stand in front of the new one.
  m_scratch.clear();
  if (auto r = parse_string(&m_scratch); !r) return std::unexpected(r.error());
  if (peek() != ':') return std::unexpected(error("expected `:`"));
  ++m_pos;
  return std::optional<std::string_view>{m_scratch};
}

[[nodiscard]] JsonReader::Result<void> JsonReader::begin_array() {
  if (peek() != '[') return std::unexpected(type_error("sequence"));
  if (auto r = enter(); !r) return r;
  ++m_pos;
  m_first.push_back('1');
  return {};
}

// True leaves the reader before an element that the caller must read; false means the bracket was
// taken and the array is closed.
[[nodiscard]] JsonReader::Result<bool> JsonReader::next_element() {
  char c = peek();
  bool first = m_first.back() == '1';
  if (c == ']') {
    ++m_pos;
    m_first.pop_back();
    leave();
    return false;
  }
  if (!first) {
    if (c != ',') return std::unexpected(error(c ? "expected `,` or `]`" : "EOF while parsing a list"));
    ++m_pos;
    if (peek() == ']') return std::unexpected(error("trailing comma"));
  }
  // A comma right after the opening bracket gets past this, as no element came before it; in [,1]
  // the value read then refuses the comma.
  if (peek() == '\0') return std::unexpected(error("EOF while parsing a list"));
  m_first.back() = '0';
  return true;
}

// Appends the decoded text to `out`. With a null `out` the same checks run and nothing is stored,
// so skipped strings must be as valid as read ones.
[[nodiscard]] JsonReader::Result<void> JsonReader::parse_string(std::string* out) {
  // Called with the reader on the opening quote.
  ++m_pos;
  while (true) {
    // Plain ASCII is copied a run at a time. A run ends at a quote, a backslash, a control
    // character or a byte from 80 up, and the code below deals with whichever it was.
    std::size_t run = m_pos;
    while (m_pos < m_text.size()) {
      unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++m_pos;
    }
    if (out) out->append(m_text.substr(run, m_pos - run));
    if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
    if (c == '"') {
      ++m_pos;
      return {};
    }
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(m_text.substr(m_pos));
      if (n == 0) return std::unexpected(error("invalid unicode code point"));
      if (out) out->append(m_text.substr(m_pos, n));
      m_pos += n;
      continue;
    }
    // Backslash escape.
    ++m_pos;
    if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = m_text[m_pos++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return std::unexpected(error("invalid escape"));
    }
    if (plain) {
      if (out) *out += plain;
      continue;
    }
    // Moves past the digits when all four are good; otherwise the position stays before them.
    auto hex4 = [&]() -> std::optional<std::uint32_t> {
      if (m_pos + 4 > m_text.size()) return std::nullopt;
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = hex_digit_value(m_text[m_pos + i]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      m_pos += 4;
      return v;
    };
    auto unit = hex4();
    if (!unit) return std::unexpected(error("invalid escape"));
    std::uint32_t cp = *unit;
    // A code point past U+FFFF is written as two escapes, a high half D800 to DBFF and directly
    // after it a low half DC00 to DFFF. Either half without the other is an error, as it has no
    // UTF-8 form.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!consume_word("\\u")) return std::unexpected(error("unexpected end of hex escape"));
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

[[nodiscard]] JsonReader::Result<std::string> JsonReader::read_string() {
  if (peek() != '"') return std::unexpected(type_error("a string"));
  std::string out;
  if (auto r = parse_string(&out); !r) return std::unexpected(r.error());
  return out;
}

[[nodiscard]] JsonReader::Result<void> JsonReader::skip_string() {
  if (peek() != '"') return std::unexpected(type_error("a string"));
  return parse_string(nullptr);
}

// Checks the grammar and finds where the number ends; converting it is left to the callers. The
// text is a view into the input. A fraction or an exponent makes it non-integral whatever its
// value, so the integer reads refuse 1.0 and 1e3.
[[nodiscard]] JsonReader::Result<JsonReader::Number> JsonReader::parse_number() {
  skip_ws();
  std::size_t start = m_pos;
  auto digit = [&](std::size_t i) { return i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9'; };
  if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
  if (!digit(m_pos)) return std::unexpected(error("invalid number"));
  if (m_text[m_pos] == '0') {
    ++m_pos;
    // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not.
    if (digit(m_pos)) return std::unexpected(error("invalid number"));
  } else {
    while (digit(m_pos)) ++m_pos;
  }
  bool integral = true;
  if (m_pos < m_text.size() && m_text[m_pos] == '.') {
    integral = false;
    ++m_pos;
    if (!digit(m_pos)) return std::unexpected(error("invalid number"));
    while (digit(m_pos)) ++m_pos;
  }
  if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    integral = false;
    ++m_pos;
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
    if (!digit(m_pos)) return std::unexpected(error("invalid number"));
    while (digit(m_pos)) ++m_pos;
  }
  return Number{m_text.substr(start, m_pos - start), integral};
}

[[nodiscard]] JsonReader::Result<std::int64_t> JsonReader::read_i64() {
  char c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(type_error("i64"));
  // peek has moved past the blanks, so this is the number's first character. Errors found after
  // parsing point here instead of behind the number.
  std::size_t start = m_pos;
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (!n->integral)
    return std::unexpected(error_at(start, fmt::format("invalid type: floating point `{}`, expected i64", n->text)));
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
  // The grammar is already checked, so what fails here is a value out of range, such as
  // 9223372036854775808.
  if (ec != std::errc{})
    return std::unexpected(error_at(start, fmt::format("invalid value: integer `{}`, expected i64", n->text)));
  return v;
}

[[nodiscard]] JsonReader::Result<std::uint64_t> JsonReader::read_u64() {
  char c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(type_error("u64"));
  std::size_t start = m_pos;
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (!n->integral)
    return std::unexpected(error_at(start, fmt::format("invalid type: floating point `{}`, expected u64", n->text)));
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
  // A minus sign is refused whatever follows it, so "-0" is no u64 although its value would fit.
  if (n->text[0] == '-' || ec != std::errc{})
    return std::unexpected(error_at(start, fmt::format("invalid value: integer `{}`, expected u64", n->text)));
  return v;
}

[[nodiscard]] JsonReader::Result<std::uint32_t> JsonReader::read_u32() {
  // Blanks are skipped before the position is noted, because read_u64 moves past the number and
  // the range error must point at its start. 5000000000 passes read_u64 and is refused below.
  std::size_t start = (skip_ws(), m_pos);
  auto v = read_u64();
  if (!v) return std::unexpected(v.error());
  if (*v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(error_at(start, fmt::format("invalid value: integer `{}`, expected u32", *v)));
  return static_cast<std::uint32_t>(*v);
}

[[nodiscard]] JsonReader::Result<double> JsonReader::read_f64() {
  char c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(type_error("f64"));
  std::size_t start = m_pos;
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  double v = 0;
  auto [p, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is an error, as no finite double holds it.
    std::size_t e = n->text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < n->text.size() && n->text[e + 1] == '-';
    if (!tiny) return std::unexpected(error_at(start, "number out of range"));
    // from_chars leaves v unset when out of range, so the zero is put in here with the number's
    // sign: -1e-400 becomes -0.0, while 1e400 was refused above.
    v = n->text[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc{}) {
    return std::unexpected(error_at(start, "invalid number"));
  }
  return v;
}

[[nodiscard]] JsonReader::Result<bool> JsonReader::read_bool() {
  char c = peek();
  if (c == 't' && consume_word("true")) return true;
  if (c == 'f' && consume_word("false")) return false;
  // A misspelt word such as "tru" would make type_error report a boolean where a boolean was
  // expected.
  if (c == 't' || c == 'f') return std::unexpected(error("expected value"));
  return std::unexpected(type_error("a boolean"));
}

[[nodiscard]] JsonReader::Result<void> JsonReader::read_null() {
  if (peek() == 'n' && consume_word("null")) return {};
  return std::unexpected(type_error("null"));
}

// Consumes the word when it is there; otherwise at most blanks are passed, so the typed read that
// follows starts on the same value and reports its own error.
bool JsonReader::take_null() { return peek() == 'n' && consume_word("null"); }

// Two layers: the Result holds a failed read, the optional inside it a JSON null. The other
// read_opt functions follow the same pattern.
[[nodiscard]] JsonReader::Result<std::optional<std::string>> JsonReader::read_opt_string() {
  if (take_null()) return std::optional<std::string>{};
  auto v = read_string();
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>{std::move(*v)};
}

[[nodiscard]] JsonReader::Result<std::optional<bool>> JsonReader::read_opt_bool() {
  if (take_null()) return std::optional<bool>{};
  auto v = read_bool();
  if (!v) return std::unexpected(v.error());
  return std::optional<bool>{*v};
}

[[nodiscard]] JsonReader::Result<std::optional<std::int64_t>> JsonReader::read_opt_i64() {
  if (take_null()) return std::optional<std::int64_t>{};
  auto v = read_i64();
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

[[nodiscard]] JsonReader::Result<std::optional<std::uint64_t>> JsonReader::read_opt_u64() {
  if (take_null()) return std::optional<std::uint64_t>{};
  auto v = read_u64();
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint64_t>{*v};
}

[[nodiscard]] JsonReader::Result<std::optional<double>> JsonReader::read_opt_f64() {
  if (take_null()) return std::optional<double>{};
  auto v = read_f64();
  if (!v) return std::unexpected(v.error());
  return std::optional<double>{*v};
}

// A value of another type gives an empty optional instead of an error, but it is still read to its
// end, so the reader stands behind it and malformed text is refused.
[[nodiscard]] JsonReader::Result<std::optional<std::string>> JsonReader::read_loose_string() {
  if (peek() == '"') return read_opt_string();
  if (auto r = skip_value(); !r) return std::unexpected(r.error());
  return std::optional<std::string>{};
}

// The place of the first equal name, or -1 when there is none, by a plain search in order.
int key_index(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

[[nodiscard]] JsonReader::Result<std::vector<std::string>> read_string_array(JsonReader& reader) {
  return read_array_of(reader, [](JsonReader& r) { return r.read_string(); });
}

// Reading an object as the value calls next_key, which overwrites the buffer behind `key`; hence
// the copy. The entry is set after the value has been read.
[[nodiscard]] JsonReader::Result<void> read_extra_value(JsonReader& reader, std::string_view key, ExtraKeys& extra) {
  std::string name(key);  // the key's view ends with the next read
  Json value;
  value = BM_TRY(reader.read_value());
  extra.set(name, std::move(value));
  return {};
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Goes through the same begin and next calls as a typed read, so commas, keys and depth are
// checked alike. Keys are still decoded into m_scratch, and a key view held by the caller does not
// outlive a skipped object.
[[nodiscard]] JsonReader::Result<void> JsonReader::skip_container(char open) {
  bool object = open == '{';
  if (auto r = object ? begin_object() : begin_array(); !r) return r;
  while (true) {
    if (object) {
      auto key = next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
    } else {
      auto more = next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
    if (auto r = skip_value(); !r) return r;
  }
}

// Passes over one value of any type without keeping it, yet with the full grammar checks;
// containers come back here through skip_container for each member.
[[nodiscard]] JsonReader::Result<void> JsonReader::skip_value() {
  switch (peek()) {
    case '"':
      return parse_string(nullptr);
    case '{':
      return skip_container('{');
    case '[':
      return skip_container('[');
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case 'n':
      return read_null();
    case '\0':
      return std::unexpected(error("EOF while parsing a value"));
    default: {
      char c = peek();
      if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(error("expected value"));
      auto n = parse_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
  }
}

// Builds the tree by calling itself for each member and element, with begin_object and begin_array
// stopping it at the depth limit.
[[nodiscard]] JsonReader::Result<Json> JsonReader::read_value() {
  switch (peek()) {
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Json(std::move(*s));
    }
    case '{': {
      if (auto r = begin_object(); !r) return std::unexpected(r.error());
      Json obj = Json::object();
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return obj;
        // Copied because a nested object's keys reuse the buffer that the view points into.
        std::string name(**key);
        auto value = read_value();
        if (!value) return std::unexpected(value.error());
        // A repeated key keeps its first place in the object and takes the last value.
        obj[name] = std::move(*value);
      }
    }
    case '[': {
      if (auto r = begin_array(); !r) return std::unexpected(r.error());
      Json arr = Json::array();
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return arr;
        auto value = read_value();
        if (!value) return std::unexpected(value.error());
        arr.push_back(std::move(*value));
      }
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return Json(*b);
    }
    case 'n': {
      if (auto r = read_null(); !r) return std::unexpected(r.error());
      return Json(nullptr);
    }
    case '\0':
      return std::unexpected(error("EOF while parsing a value"));
    default: {
      std::size_t start = m_pos;
      char c = m_text[m_pos];
      if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(error("expected value"));
      auto n = parse_number();
      if (!n) return std::unexpected(n.error());
      const char* b = n->text.data();
      const char* e = b + n->text.size();
      // Tries the narrowest fit first: 9223372036854775807 stays signed, 9223372036854775808
      // becomes unsigned, and 18446744073709551616 goes on to the double below, where digits may
      // be lost.
      if (n->integral) {
        std::int64_t i = 0;
        if (std::from_chars(b, e, i).ec == std::errc{}) return Json(i);
        std::uint64_t u = 0;
        if (n->text[0] != '-' && std::from_chars(b, e, u).ec == std::errc{}) return Json(u);
      }
      // parse_number has moved past the number, and read_f64 parses it again from its start.
      m_pos = start;
      auto d = read_f64();
      if (!d) return std::unexpected(d.error());
      return Json(*d);
    }
  }
}

// Takes exactly one value; anything but blanks behind it is an error, so "1 2" is refused.
[[nodiscard]] std::expected<Json, std::string> parse_json_lenient(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace bm::system
