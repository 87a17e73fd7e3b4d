/*
 * Takes the raw bytes of a message or MIME part apart into a header map and a body, and reads
 * single header values into parameters, text, names, addresses and times. Splitting comes first
 * and leaves each value unfolded but still encoded; the caller then hands the value it wants to
 * the matching reader. Parameter lookup works on the map the parameter parser built and ends in
 * the encoded-word decoder. Nothing is kept between calls. The body is a view into the caller's
 * bytes, which must outlive it; names and values are copies.
 */
#include "mail/headers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "mail/charsets.h"
#include "system/base64.h"
#include "system/percent.h"
#include "system/rfc3339.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/time.h"

namespace bm::mail {
namespace {

std::string lower_trim(std::string_view s) { return system::to_lower_ascii(system::trim(s)); }

// The whole block is judged at once, so one stray byte changes the reading of every line in it.
// The lossy reading comes last because it takes whatever the stricter two refuse.
std::string header_block_text(std::string_view block) {
  if (system::is_valid_utf8(block)) return std::string(block);
  if (auto korean = decode_euc_kr_strict(block)) return *korean;
  return system::utf8_lossy(block);
}

bool all_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = system::code_point_at(text, i);
    if (len == 0 || !system::is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

// Strips C0 controls, DEL and the C1 controls (U+0080..U+009F as UTF-8).
std::string drop_controls(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto b = static_cast<unsigned char>(value[i]);
    if (b < 0x20 || b == 0x7F) continue;
    // In UTF-8 the C1 controls are C2 followed by 80..9F, so both bytes go together. C2 A0, the
    // no-break space, lies outside that range and stays.
    if (b == 0xC2 && i + 1 < value.size()) {
      auto n = static_cast<unsigned char>(value[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

// Only a matching pair at both ends is taken off. Inside it a backslash gives way to the character
// after it, so "a\"b" becomes a"b; unquoted values keep their backslashes.
std::string unquote_param(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    std::string_view inner = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\') {
        if (i + 1 < inner.size()) out += inner[++i];
        continue;
      }
      out += inner[i];
    }
    return out;
  }
  return std::string(v);
}

// charset'language'text; nothing without both quotes.
std::optional<std::pair<std::string, std::string_view>> split_extended(std::string_view v) {
  // Only the first two apostrophes cut, so the text may hold more: utf-8'en'it's%20me gives utf-8
  // and it's%20me, still percent-encoded. The language is dropped.
  auto first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(v.substr(0, first)), v.substr(second + 1)};
}

std::optional<std::string> decode_word_bytes(std::string_view encoding, std::string_view text) {
  if (encoding == "B" || encoding == "b") return decode_base64_body(text);
  if (encoding == "Q" || encoding == "q") return decode_quoted_printable(text, true);
  return std::nullopt;
}

// --- dates ---

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_days(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The month is tested before the day because month_days indexes its table with it unchecked.
// Second 60, a leap second, is accepted and counted as 59. The offset is subtracted, so 10:00 at
// +0900 (32400 seconds) becomes 01:00 UTC.
std::optional<std::int64_t> instant_ms(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                       unsigned s, std::int64_t offset_seconds, std::int64_t ms = 0) {
  if (mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t secs = system::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59u) - offset_seconds;
  return secs * 1000 + ms;
}

// A reading position in a text it does not own. A step that finds nothing leaves `i` where it was,
// so the caller can try another form at the same place.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Reads at most `max` digits and leaves the rest: "20245" with a maximum of 4 gives 2024 and
  // stops before the 5. `count` tells "24" from "0024", which the value alone cannot.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t start = i;
    std::int64_t v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) {
      i = start;
      return std::nullopt;
    }
    if (count) *count = i - start;
    return v;
  }
  std::string_view word() {
    std::size_t start = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return s.substr(start, i - start);
  }
  bool done() const { return i >= s.size(); }
};

// Reads field after field and gives up at the first that does not fit; only the weekday, the
// seconds and the zone may be missing. "Tue, 2 Jan 2024 10:00:00 +0900" gives 1704157200000, which
// is 01:00 UTC. The weekday must be a known name, but it is not compared with the date.
std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  Cursor c{text};
  c.blanks();
  std::size_t save = c.i;
  std::string day_name = system::to_lower_ascii(c.word());
  if (!day_name.empty()) {
    if (std::find(kDays.begin(), kDays.end(), day_name) == kDays.end()) return std::nullopt;
    c.blanks();
    if (!c.eat(',')) return std::nullopt;
  } else {
    c.i = save;
  }
  c.blanks();
  auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  c.blanks();
  std::string month_name = system::to_lower_ascii(c.word());
  auto month_it = std::find(kMonths.begin(), kMonths.end(), month_name);
  if (month_it == kMonths.end()) return std::nullopt;
  c.blanks();
  std::size_t year_digits = 0;
  auto year = c.digits(2, 4, &year_digits);
  if (!year) return std::nullopt;
  // 49 becomes 2049 and 50 becomes 1950; three digits count from 1900, so 124 becomes 2024.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  else if (year_digits == 3) *year += 1900;
  c.blanks();
  auto hour = c.digits(2, 2);
  if (!hour) return std::nullopt;
  c.blanks();
  if (!c.eat(':')) return std::nullopt;
  c.blanks();
  auto minute = c.digits(2, 2);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  std::size_t before = c.i;
  c.blanks();
  if (c.eat(':')) {
    c.blanks();
    auto s = c.digits(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  } else {
    c.i = before;
  }
  c.blanks();
  // A zone that cannot be read counts as -0000, an unknown zone: the time is kept and
  // taken as UTC rather than the whole date lost. What follows the zone is ignored.
  std::int64_t offset = 0;
  const std::size_t zone_at = c.i;
  auto skip_zone = [&] {
    c.i = zone_at;
    while (!c.done() && text[c.i] != ' ' && text[c.i] != '\t') ++c.i;
  };
  if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
    bool minus = text[c.i] == '-';
    ++c.i;
    // "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
    auto hhmm = c.digits(4, 4);
    if (hhmm && *hhmm % 100 <= 59 && (c.done() || text[c.i] == ' ' || text[c.i] == '\t')) {
      offset = (*hhmm / 100) * 3600 + (*hhmm % 100) * 60;
      if (minus) offset = -offset;
    } else {
      skip_zone();
    }
  } else {
    std::string zone = system::to_lower_ascii(c.word());
    // Whole hours from UTC: "pdt" gives -7 * 3600 = -25200. A missing zone yields an empty word,
    // which matches no entry, so the offset stays 0.
    static const std::array<std::pair<std::string_view, int>, 11> kZones = {
        {{"ut", 0}, {"gmt", 0}, {"utc", 0}, {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
         {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}}};
    auto z = std::find_if(kZones.begin(), kZones.end(), [&](const auto& p) { return p.first == zone; });
    if (z != kZones.end() && (c.done() || text[c.i] == ' ' || text[c.i] == '\t'))
      offset = z->second * 3600;
    else
      skip_zone();  // military letters, "H0500" and the like carry no reliable meaning
  }
  return instant_ms(*year, static_cast<unsigned>(month_it - kMonths.begin() + 1), static_cast<unsigned>(*day),
                    static_cast<unsigned>(*hour), static_cast<unsigned>(*minute), static_cast<unsigned>(second),
                    offset);
}

// A header line ("Name: value", blanks allowed before the colon), a folded
// continuation, or an mbox "From " line.
bool could_be_header_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  if (line.front() == ' ' || line.front() == '\t' || line.starts_with("From ")) return true;
  // The name runs up to a blank or colon, and after optional blanks the colon must come: "Subject
  // : x" passes, "Hello there: x" does not.
  std::size_t i = 0;
  while (i < line.size() && line[i] > 0x20 && line[i] < 0x7F && line[i] != ':') ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

// Works in three passes: finds the blank line, cuts earlier at a line that cannot be a header,
// then reads the remaining block into the map. Only that block is converted to UTF-8; the body
// keeps its original bytes.
SplitEntity split_headers(std::string_view raw) {
  std::size_t cut = std::string_view::npos;
  std::size_t skip = 0;
  // An entity that starts with its blank line has no headers (a MIME part may omit
  // them); without this its body would be read as a header block and lost.
  if (raw.starts_with("\r\n")) {
    cut = 0;
    skip = 2;
  } else if (raw.starts_with("\n")) {
    cut = 0;
    skip = 1;
  }
  // The first blank line: every candidate holds a line feed, so only those are looked at.
  for (std::size_t at = 0; cut == std::string_view::npos;) {
    std::size_t lf = raw.find('\n', at);
    if (lf == std::string_view::npos) break;
    // For "A: 1\r\n\r\nhi" the line feed is at 5, so the cut is 4 and the 4 skipped bytes put the
    // body at 8. `lf + 1` never exceeds the size of `raw`, so compare cannot throw.
    if (lf > 0 && raw[lf - 1] == '\r' && raw.compare(lf + 1, 2, "\r\n") == 0) {
      cut = lf - 1;
      skip = 4;
    } else if (lf + 1 < raw.size() && raw[lf + 1] == '\n') {
      cut = lf;
      skip = 2;
    }
    at = lf + 1;
  }
  SplitEntity entity;
  std::string_view block = raw;
  if (cut != std::string_view::npos) {
    block = raw.substr(0, cut);
    entity.body = raw.substr(cut + skip);
  } else {
    entity.body = raw.substr(raw.size());
  }
  // A line that cannot be a header line ends the headers and begins the body, for a
  // sender that left out the blank line between them.
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\n', at);
    std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!could_be_header_line(line)) {
      // `block` starts at the first byte of `raw`, so `at` is valid in both. The body takes this
      // line and everything after it, even a blank line found above.
      entity.body = raw.substr(at);
      block = raw.substr(0, at);
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  const std::string text = header_block_text(block);
  // The value a folded line extends, or null when such a line is to be dropped. Elements of an
  // unordered_map stay in place when it rehashes, so later inserts do not break the pointer.
  std::string* latest = nullptr;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = system::next_line(rest);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (latest) {
        *latest += ' ';
        *latest += system::trim(line);
      }
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower_trim(line.substr(0, colon));
    std::string value(system::trim(line.substr(colon + 1)));
    auto [it, inserted] = entity.headers.try_emplace(name, std::move(value));
    if (!inserted && (name == "to" || name == "cc")) {
      it->second += ", ";
      it->second += system::trim(line.substr(colon + 1));
    }
    // Only the first occurrence is kept; continuations of a later duplicate go nowhere.
    latest = inserted || name == "to" || name == "cc" ? &it->second : nullptr;
  }
  return entity;
}

// Splits at semicolons, then each piece at its first '=': `attachment; filename="a;b.txt"` gives
// the value attachment and the filename a;b.txt. A parameter named twice keeps its last value,
// unlike a repeated header. Names such as filename*0* keep their stars for header_param.
HeaderParams parse_header_params(std::string_view value) {
  const std::string clean = drop_controls(value);
  const std::string_view text = clean;
  // The pieces between the semicolons outside quotes, as written (escapes kept).
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Steps over the escaped character, so an escaped quote does not end the quoting.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  // Pushed without a test, so that even an empty value has the one piece that front() needs.
  pieces.push_back(text.substr(from));
  HeaderParams out;
  out.value = lower_trim(pieces.front());
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    auto eq = pieces[k].find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = lower_trim(pieces[k].substr(0, eq));
    out.params[name] = unquote_param(system::trim(pieces[k].substr(eq + 1)));
  }
  return out;
}

// `name` must be in lower case, as the map's keys are. An extended or continued form whose text
// comes out blank counts as missing, and the next form is tried.
std::optional<std::string> header_param(const ParamMap& params, std::string_view name) {
  const std::string key(name);
  // utf-8''caf%C3%A9 gives "café": percent signs are undone first because the charset applies to
  // the bytes behind them. Without both apostrophes UTF-8 is assumed.
  if (auto it = params.find(key + "*"); it != params.end()) {
    std::string text;
    if (auto ext = split_extended(it->second))
      text = decode_charset(system::percent_decode(ext->second), ext->first);
    else
      text = decode_charset(system::percent_decode(it->second), "utf-8");
    if (!system::trim(text).empty()) return text;
  }
  struct Piece {
    unsigned long n;
    bool extended;
    std::string_view value;
  };
  std::vector<Piece> pieces;
  const std::string prefix = key + "*";
  for (const auto& [pname, pvalue] : params) {
    if (!pname.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(pname).substr(prefix.size());
    bool extended = rest.ends_with('*');
    if (extended) rest.remove_suffix(1);
    // The bare "name*" leaves nothing here and was tried above. At most nine digits fit a 32-bit
    // unsigned long, so stoul cannot throw.
    if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pieces.push_back({std::stoul(std::string(rest)), extended, pvalue});
  }
  if (!pieces.empty()) {
    // The map has no order, and only a numeric comparison puts piece 10 after piece 2. Gaps in the
    // numbering are not checked.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.n < b.n; });
    std::string charset;
    std::string bytes;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      std::string_view v = pieces[k].value;
      // Only the first piece can name the charset. Decoding waits until all bytes are joined, so a
      // character split between pieces survives: utf-8''%C3 and then %A9 make "é".
      if (k == 0 && pieces[k].extended) {
        if (auto ext = split_extended(v)) {
          charset = ext->first;
          v = ext->second;
        }
      }
      bytes += pieces[k].extended ? system::percent_decode(v) : std::string(v);
    }
    std::string text = decode_charset(bytes, charset);
    if (!system::trim(text).empty()) return text;
  }
  if (auto it = params.find(key); it != params.end()) return decode_encoded_words(it->second);
  return std::nullopt;
}

// Bytes of neighbouring words in one charset gather in `run` and are decoded together, since a
// multibyte character may be split between words. `after_word` tells whether a decoded word came
// just before. Call flush before writing anything else to `out`, or the text comes out in the
// wrong order.
std::string decode_encoded_words(std::string_view v) {
  std::string out;
  std::string run;
  std::string run_charset;
  bool have_run = false;
  bool after_word = false;
  auto flush = [&] {
    if (!have_run) return;
    out += decode_charset(run, run_charset);
    run.clear();
    have_run = false;
  };
  std::size_t pos = 0;
  while (pos < v.size()) {
    std::size_t start = v.find("=?", pos);
    if (start == std::string_view::npos) {
      flush();
      out += v.substr(pos);
      break;
    }
    std::string_view literal = v.substr(pos, start - pos);
    std::size_t q1 = v.find('?', start + 2);
    std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('?', q1 + 1);
    // The search starts behind q2 because in "=?utf-8?Q?=41?=" q2 and the '=' after it also look
    // like a closing "?=".
    std::size_t end = q2 == std::string_view::npos ? q2 : v.find("?=", q2 + 1);
    if (end == std::string_view::npos) {
      // No complete word follows: the rest stays as it was written.
      flush();
      out += literal;
      out += v.substr(start);
      return out;
    }
    std::string_view charset = v.substr(start + 2, q1 - start - 2);
    std::string_view encoding = v.substr(q1 + 1, q2 - q1 - 1);
    std::string_view text = v.substr(q2 + 1, end - q2 - 1);
    auto bytes = decode_word_bytes(encoding, text);
    if (!bytes) {
      flush();
      out += literal;
      out += v.substr(start, end + 2 - start);
      after_word = false;
      pos = end + 2;
      continue;
    }
    // Blanks that merely separate two encoded words are dropped and the run stays open; other text
    // closes the run first.
    if (!(after_word && all_unicode_space(literal))) {
      flush();
      out += literal;
    }
    std::string norm = normalize_charset_label(charset);
    if (have_run && run_charset == norm) {
      run += *bytes;
    } else {
      flush();
      run = std::move(*bytes);
      run_charset = std::move(norm);
      have_run = true;
    }
    after_word = true;
    pos = end + 2;
  }
  flush();
  return out;
}

// Line breaks go first, so a value cannot start a header line of its own. "é" (C3 A9) becomes
// =?UTF-8?B?w6k=?=. The bytes are labelled, not converted, so the caller must pass UTF-8.
std::string encode_header_word(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return text;
  return "=?UTF-8?B?" + system::base64_encode(text) + "?=";
}

namespace {

// One address header value taken apart by its syntax: the text outside comments
// (quoted strings unescaped), where the angle address stands in it, and the text of
// the top-level comments. Fails on an unclosed quote, comment or angle bracket.
struct AddressPieces {
  std::string outside;
  std::optional<std::pair<std::size_t, std::size_t>> angle;  // within `outside`, brackets excluded
  std::vector<std::string> comments;
};

// The length of the whole encoded word "=?charset?X?text?=" at the start of `v`, or 0.
std::size_t encoded_word_length(std::string_view v) {
  // For "=?utf-8?Q?a?=" charset_end is 7, the mark behind the one-letter encoding is at 9, the
  // closing pair at 11, and the result is 13.
  if (!v.starts_with("=?")) return 0;
  std::size_t charset_end = v.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= v.size() || v[charset_end + 2] != '?') return 0;
  std::size_t end = v.find("?=", charset_end + 3);
  return end == std::string_view::npos ? 0 : end + 2;
}

std::optional<AddressPieces> address_pieces(std::string_view v) {
  AddressPieces p;
  std::optional<std::size_t> open;
  std::string comment;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // An encoded word is one atom: the parentheses or quotes it carries are its text.
    if (depth == 0 && c == '=' && i + 1 < v.size() && v[i + 1] == '?') {
      if (std::size_t word = encoded_word_length(v.substr(i)); word > 0) {
        p.outside += v.substr(i, word);
        i += word - 1;
        continue;
      }
    }
    if ((quoted || depth > 0) && c == '\\' && i + 1 < v.size()) {
      (depth > 0 ? comment : p.outside) += v[++i];
      continue;
    }
    if (depth > 0) {
      if (c == '(') ++depth;
      // Inner pairs stay in the comment's text: "(a (b) c)" gives "a (b) c".
      if (c == ')' && --depth == 0) {
        p.comments.emplace_back(system::trim(comment));
        comment.clear();
        p.outside += ' ';  // a comment separates the words around it
        continue;
      }
      comment += c;
    } else if (quoted) {
      if (c == '"')
        quoted = false;
      else
        p.outside += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      open = p.outside.size();
      p.outside += c;
    } else if (c == '>' && open) {
      p.angle = std::pair{*open + 1, p.outside.size()};
      p.outside += c;
    } else {
      p.outside += c;
    }
  }
  // The last test catches a '<' left open after a closed pair: in "<a> <b" the range starts at 1,
  // but the open bracket asks for 5.
  if (quoted || depth > 0 || (open && (!p.angle || p.angle->first != *open + 1))) return std::nullopt;
  return p;
}

std::string_view strip_pair(std::string_view s, char q) {
  if (s.size() >= 2 && s.front() == q && s.back() == q) s = s.substr(1, s.size() - 2);
  return s;
}

// The old reading, for values whose quotes, comments or brackets do not close.
MailAddress split_address_loosely(std::string_view v) {
  auto lt = v.rfind('<');
  auto gt = v.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
    MailAddress a;
    a.address = std::string(system::trim(v.substr(lt + 1, gt - lt - 1)));
    std::string_view name = system::trim(v.substr(0, lt));
    name = system::trim(strip_pair(strip_pair(name, '"'), '\''));
    a.name = name.empty() ? a.address : std::string(name);
    return a;
  }
  std::string both(system::trim(strip_pair(v, '"')));
  return {both, both};
}

std::string joined_comments(const std::vector<std::string>& comments) {
  std::string out;
  for (const auto& c : comments) {
    if (c.empty()) continue;
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// Runs of blanks inside a display name become one, as a reader sees them.
std::string single_spaced(std::string_view s) {
  std::string out;
  for (char c : system::trim(s)) {
    if ((c == ' ' || c == '\t') && (out.empty() || out.back() == ' ')) continue;
    out += c == '\t' ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// The display name is the phrase before the angle address, quotes and escapes taken
// off; without one, a comment names the sender, as in "box@host (Mail Delivery System)".
MailAddress split_address(std::string_view value) {
  // Expects a single address, since a comma-separated list is not split here. Encoded words in the
  // name are still encoded on return.
  std::string_view v = system::trim(value);
  auto pieces = address_pieces(v);
  if (!pieces) return split_address_loosely(v);
  MailAddress a;
  std::string name;
  if (pieces->angle) {
    auto [from, to] = *pieces->angle;
    a.address = std::string(system::trim(std::string_view(pieces->outside).substr(from, to - from)));
    // `from - 1` is the '<' itself, so the phrase stops before it. Only single quotes are left to
    // strip, as address_pieces has taken the double ones.
    name = single_spaced(strip_pair(system::trim(std::string_view(pieces->outside).substr(0, from - 1)), '\''));
  } else {
    a.address = std::string(system::trim(pieces->outside));
  }
  if (name.empty()) name = single_spaced(joined_comments(pieces->comments));
  a.name = name.empty() ? a.address : std::move(name);
  return a;
}

// Tests characters, not address syntax: no '@' is asked for, and a blank at either end fails. A CR
// or LF would end the command line early, and '>' would close the address.
bool is_clean_address(std::string_view address) {
  if (address.empty()) return false;
  std::size_t i = 0;
  while (i < address.size()) {
    auto [cp, len] = system::code_point_at(address, i);
    if (len == 0) {
      // An invalid byte is refused only when it is a control byte; raw high bytes are
      // left to the server.
      auto b = static_cast<unsigned char>(address[i]);
      if (b < 0x20 || b == 0x7F) return false;
      ++i;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '<' || cp == '>' || system::is_unicode_space(cp))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::int64_t> parse_mail_date(std::string_view value) {
  std::string_view v = value.substr(0, value.find('('));
  v = system::trim(v);
  if (auto t = parse_rfc2822(v)) return t;
  if (auto t = system::parse_rfc3339_ms(v)) return t;
  // The last try reads a copy in which each pair of blanks has become one.
  std::string single;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == ' ' && i + 1 < v.size() && v[i + 1] == ' ') {
      single += ' ';
      ++i;
      continue;
    }
    single += v[i];
  }
  return parse_rfc2822(single);
}

}  // namespace bm::mail
