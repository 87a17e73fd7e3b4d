// Interpreting a program's output: UTF-8 decoding across reads, control characters,
// escape and control sequences, private modes and colours. String sequences (titles,
// colour queries, device control) are read to their end and dropped.
#include <algorithm>
#include <cstring>
#include <optional>

#include "agent/screen_model.h"
#include "system/text_scan.h"

namespace bm::agent {
namespace {

constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kReplacement = 0xFFFD;
// Parameter bytes past this count are dropped in handle(), while the sequence still runs on to its
// final byte.
constexpr size_t kMaxParamBytes = 256;
// Keeps later sums such as 8 * n or m_x + n well inside an int.
constexpr uint32_t kMaxParam = 10000;

using Params = std::vector<std::optional<uint32_t>>;

// Maps the line-drawing set to Unicode, for example q to a horizontal line and x to a vertical
// one; characters without an entry stay as they are.
uint32_t line_drawing(uint32_t c) {
  switch (c) {
    case '`':
      return 0x25C6;
    case 'a':
      return 0x2592;
    case 'f':
      return 0x00B0;
    case 'g':
      return 0x00B1;
    case 'j':
      return 0x2518;
    case 'k':
      return 0x2510;
    case 'l':
      return 0x250C;
    case 'm':
      return 0x2514;
    case 'n':
      return 0x253C;
    case 'o':
      return 0x23BA;
    case 'q':
      return 0x2500;
    case 's':
      return 0x23BD;
    case 't':
      return 0x251C;
    case 'u':
      return 0x2524;
    case 'v':
      return 0x2534;
    case 'w':
      return 0x252C;
    case 'x':
      return 0x2502;
    case '~':
      return 0x00B7;
    default:
      return c;
  }
}

// An optional "+" and decimal digits that fit in 64 bits.
std::optional<uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot overflow.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Splits at semicolons and colons alike: 5;;7 gives 5, nothing, 7. Empty text still gives one
// empty entry, so params[0] exists after this call, as dispatch_csi relies on.
void parse_params(std::string_view text, Params& params) {
  params.clear();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';' && text[i] != ':') continue;
    auto v = parse_number(text.substr(start, i - start));
    params.push_back(v ? std::optional<uint32_t>(static_cast<uint32_t>(std::min<uint64_t>(*v, kMaxParam)))
                       : std::nullopt);
    start = i + 1;
  }
}

// SGR values are 16 bits; anything that is not such a number reads as 0.
std::optional<uint16_t> sgr_number(std::string_view s) {
  auto v = parse_number(s);
  if (!v || *v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

// Empty pieces are kept, and an empty string gives one empty piece, so the result has at least one
// element.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != sep) continue;
    parts.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// One SGR value as sgr_number reads it, 0 for anything else, without building a number
// that may not fit.
uint16_t plain_sgr_value(std::string_view piece) {
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint32_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    // Held at 0x10000, a value too large stays recognisable without overflow: 70000 stops at 65536
    // and then reads as 0.
    v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(c - '0'), 0x10000);
  }
  return v > 0xFFFF ? 0 : static_cast<uint16_t>(v);
}

// Flattens the text into plain values, so that select_graphic_rendition sees colon forms as if
// written with semicolons. An empty text gives a single 0, which is the reset.
void sgr_values(std::string_view text, std::vector<uint16_t>& values) {
  values.clear();
  if (text.find(':') == std::string_view::npos) {
    // No sub-parameters, as nearly every program writes them.
    for (size_t start = 0;;) {
      size_t end = text.find(';', start);
      if (end == std::string_view::npos) {
        values.push_back(plain_sgr_value(text.substr(start)));
        return;
      }
      values.push_back(plain_sgr_value(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  // Goes one past the end, so the last piece is handled like one that ends in a semicolon.
  for (size_t start = 0, i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';') continue;
    std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (piece.find(':') == std::string_view::npos) {
      values.push_back(sgr_number(piece).value_or(0));
      continue;
    }
    auto sub = split(piece, ':');
    auto at = [&](size_t i) -> uint16_t { return i < sub.size() ? sgr_number(sub[i]).value_or(0) : 0; };
    uint16_t v = sgr_number(sub[0]).value_or(0);
    if (v == 38 || v == 48) {
      auto k = sub.size() > 1 ? sgr_number(sub[1]) : std::nullopt;
      if (k == 2) {
        // With six or more parts a colour space comes before the components: 38:2::10:20:30 reads
        // them from index 3, while 38:2:10:20:30 reads them from index 2.
        size_t first = sub.size() >= 6 ? 3 : 2;
        values.insert(values.end(), {v, 2, at(first), at(first + 1), at(first + 2)});
      } else if (k == 5) {
        values.insert(values.end(), {v, 5, at(2)});
      }
    } else if (v == 4) {
      auto s1 = sub.size() > 1 ? sgr_number(sub[1]) : std::nullopt;
      // Underline styles are reduced to on or off: 4:3 becomes 4, and 4:0 becomes 24.
      values.push_back(s1 && *s1 != 0 ? 4 : 24);
    } else if (v != 58 && v != 59) {
      // Other codes keep their first number and lose the sub-parameters.
      values.push_back(v);
    }
  }
}

// The end of the run of printable ASCII that goes on at i, eight bytes to a test.
size_t printable_run_end(std::string_view in, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  while (i + 8 <= in.size()) {
    uint64_t x;
    std::memcpy(&x, in.data() + i, 8);
    // High bit of a byte set: below 0x20, or 0x7F and above.
    uint64_t below = (x - kOnes * 0x20) & ~x;
    // Adding 1 to a byte carries 0x7F into the high bit, and the or with x catches bytes that
    // already have it.
    uint64_t above = (x + kOnes * (127 - 0x7E)) | x;
    // A borrow or carry can also mark the byte above the one that caused it, so the test says that
    // the run ends within these eight bytes but not where; the loop below finds the place.
    if ((below | above) & kHigh) break;
    i += 8;
  }
  while (i < in.size() && static_cast<uint8_t>(in[i]) >= 0x20 && static_cast<uint8_t>(in[i]) < 0x7F) ++i;
  return i;
}

// For ESC [ at i followed by parameter and intermediate bytes and a final byte within
// the input, the index past the final byte; 0 otherwise.
size_t csi_end(std::string_view in, size_t i) {
  if (i + 2 >= in.size() || in[i + 1] != '[') return 0;
  // Leaves room for the longest parameter text and its final byte. A longer sequence returns 0 and
  // is taken byte by byte.
  size_t limit = std::min(in.size(), i + 2 + kMaxParamBytes + 1);
  for (size_t j = i + 2; j < limit; ++j) {
    auto c = static_cast<uint8_t>(in[j]);
    if (c >= 0x40 && c <= 0x7E) return j + 1;
    // A control character, another escape or a non-ASCII byte inside the sequence is left to
    // handle(), which knows what to do with each.
    if (c < 0x20 || c > 0x3F) return 0;
  }
  return 0;
}

}  // namespace

// Takes the input by the quickest way that fits: runs of printable text go to put_ascii, complete
// control sequences to dispatch_csi, and the rest as single scalars to handle(). The parse state
// and m_carry take what is unfinished over to the next call. An empty read returns before
// make_live, so it does not wake a dormant screen.
void Screen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  make_live();
  // Declared here because in views it for the whole loop once a carried sequence is put in front
  // of the new bytes.
  std::string joined;
  std::string_view in = bytes;
  if (!m_carry.empty()) {
    joined = m_carry;
    joined += bytes;
    in = joined;
    m_carry.clear();
  }
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<uint8_t>(in[i]);
    // The shortcut holds just in the ground state and without line drawing; otherwise the same
    // bytes may belong to a sequence or need mapping.
    if (b >= 0x20 && b < 0x7F && m_state == ParseState::Ground && !m_modes.line_drawing) {
      size_t end = printable_run_end(in, i + 1);
      put_ascii(in.substr(i, end - i));
      i = end;
      continue;
    }
    if (b == kEsc && m_state == ParseState::Ground) {
      // A whole control sequence in this input is taken at once; one split across
      // reads, or holding anything but parameter bytes, goes byte by byte below.
      size_t end = csi_end(in, i);
      if (end != 0) {
        // Leaves out ESC [ and the final byte: for ESC [ 1;31m, end is i + 7 and the four bytes
        // 1;31 are kept.
        m_params.assign(in.substr(i + 2, end - i - 3));
        m_join = false;
        dispatch_csi(static_cast<uint8_t>(in[end - 1]));
        i = end;
        continue;
      }
    }
    if (b < 0x80) {
      handle(b);
      ++i;
      continue;
    }
    size_t len = 0;
    // The range allowed for the second byte. It is narrowed below to refuse overlong forms after
    // E0 and F0, surrogates after ED, and values past U+10FFFF after F4.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // A stray continuation byte, C0, C1 or F5 and above cannot start a character, so that single
    // byte is replaced.
    if (len == 0) {
      handle(kReplacement);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    uint32_t cp = b & (0x7F >> len);
    size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= in.size()) {
        // Good so far but cut off by the end of the input; these one to three bytes are read again
        // in front of the next call's.
        m_carry.assign(in.substr(i));
        return;
      }
      auto c = static_cast<uint8_t>(in[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
      cp = cp << 6 | (c & 0x3F);
    }
    if (k < len) {
      // One replacement stands for the bytes that did fit, and the byte that broke the sequence is
      // read anew: E2 82 41 gives U+FFFD and then A.
      handle(kReplacement);
      i += k;
      continue;
    }
    handle(cp);
    i += len;
  }
}

void Screen::handle(uint32_t c) {
  switch (m_state) {
    case ParseState::Ground:
      if (c == kEsc)
        m_state = ParseState::Escape;
      else if (c < 0x20 || c == 0x7F)
        control(c);
      else
        put_char(m_modes.line_drawing ? line_drawing(c) : c);
      return;
    case ParseState::Escape:
      // Set before escape() runs, because escape() may itself choose another state.
      m_state = ParseState::Ground;
      m_join = false;
      escape(c);
      return;
    case ParseState::Csi:
      if (c >= 0x40 && c <= 0x7E) {
        m_state = ParseState::Ground;
        m_join = false;
        dispatch_csi(c);
      } else if (c == kEsc) {
        // An escape inside a control sequence abandons it and starts a new one.
        m_state = ParseState::Escape;
      } else if (c < 0x20) {
        // Control characters take effect at once in the middle of a sequence, which then goes on.
        control(c);
      } else if (m_params.size() < kMaxParamBytes) {
        system::append_utf8(m_params, c);
      }
      return;
    case ParseState::String:
      if (c == 0x07)
        m_state = ParseState::Ground;
      else if (c == kEsc)
        m_state = ParseState::StringEscape;
      return;
    case ParseState::StringEscape:
      m_state = ParseState::Ground;
      if (c != '\\') {
        m_join = false;
        escape(c);
      }
      return;
    case ParseState::Designate:
      // Only a designation of G0 changes the mapping; for the other sets the byte is consumed
      // without effect.
      if (m_designator == '(') m_modes.line_drawing = c == '0';
      m_state = ParseState::Ground;
      return;
    case ParseState::IgnoreOne:
      // The one character after ESC space, ESC # or ESC % is swallowed here, so that it is not
      // printed.
      m_state = ParseState::Ground;
      return;
  }
}

void Screen::control(uint32_t c) {
  switch (c) {
    case 0x08:
      if (m_x > 0) --m_x;
      break;
    case 0x09:
      // Moves to the next multiple of 8: from column 10 to 16, but not past the last column.
      m_x = static_cast<uint16_t>(std::min((m_x / 8 + 1) * 8, m_cols - 1));
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      line_feed();
      break;
    case 0x0D:
      m_x = 0;
      break;
    default:
      // Other control characters, such as the bell, do not move the cursor and so leave a pending
      // wrap or join in place.
      return;
  }
  m_pending_wrap = false;
  m_join = false;
}

void Screen::escape(uint32_t c) {
  switch (c) {
    case kEsc:
      m_state = ParseState::Escape;
      break;
    case ' ':
    case '#':
    case '%':
      m_state = ParseState::IgnoreOne;
      break;
    case '(':
    case ')':
    case '*':
    case '+':
      m_designator = static_cast<char>(c);
      m_state = ParseState::Designate;
      break;
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'E':
      m_x = 0;
      [[fallthrough]];
    case 'D':
      m_pending_wrap = false;
      line_feed();
      break;
    case 'M':
      // Reverse line feed: scrolls the region when the cursor is on its top row, and otherwise
      // moves up, stopping at row 0.
      if (m_y == m_top)
        scroll_down(m_top, m_bottom, 1);
      else if (m_y > 0)
        --m_y;
      m_pending_wrap = false;
      break;
    case 'P':
    case 'X':
    case ']':
    case '^':
    case '_':
      m_state = ParseState::String;
      break;
    case '[':
      m_params.clear();
      m_state = ParseState::Csi;
      break;
    case 'c':
      full_reset();
      break;
    default:
      break;
  }
}

// Expects the text between ESC [ and the final byte in m_params. A leading character from < to ?
// is a private marker and is split off before the numbers are read.
void Screen::dispatch_csi(uint32_t final_char) {
  std::string_view text = m_params;
  char marker = 0;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    marker = text[0];
    text.remove_prefix(1);
  }
  // An intermediate byte makes it a different command with the same final letter, so it must not
  // reach the plain handling.
  if (std::any_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch <= 0x2F; })) return;
  // These markers also change the meaning: ESC [ > 4 m must not be read as an underline.
  if (marker == '<' || marker == '=' || marker == '>') return;
  if (marker == 0 && final_char == 'm') {
    select_graphic_rendition(text);
    return;
  }
  Params& params = m_csi_params;
  parse_params(text, params);
  if (marker == '?') {
    uint32_t p1 = params[0].value_or(0);
    if (final_char == 'J') {
      erase_display(p1);
      m_pending_wrap = false;
    } else if (final_char == 'K') {
      csi_plain('K', params, false);
    } else if (final_char == 'h' || final_char == 'l') {
      // One sequence may list several modes: ?1000;1006h sets both.
      for (const auto& p : params)
        if (p) set_private_mode(*p, final_char == 'h');
    }
    return;
  }
  csi_plain(final_char, params, text.empty());
}

void Screen::csi_plain(uint32_t final_char, const Params& params, bool empty_text) {
  auto p = [&](size_t i) { return i < params.size() ? params[i] : std::nullopt; };
  // A missing count and a count of 0 both mean 1.
  int n = std::max<int>(static_cast<int>(p(0).value_or(1)), 1);
  auto column = [&](std::optional<uint32_t> v) {
    return v && *v > 0 ? static_cast<uint16_t>(std::min<uint32_t>(*v - 1, m_cols - 1u)) : uint16_t{0};
  };
  auto row_for = [&](int k) {
    // With origin mode on, rows count from the region's top and stop at its bottom: for a region
    // starting at row 5, a request for row 3 gives 3 - 1 + 5 = 7.
    int base = m_modes.origin ? m_top : 0;
    int limit = m_modes.origin ? m_bottom : m_rows - 1;
    return static_cast<uint16_t>(std::min(k - 1 + base, limit));
  };
  auto up = [&] {
    // The region's top stops the cursor unless it started above the region, where row 0 does;
    // down() mirrors this at the bottom.
    int y = std::max(m_y - n, 0);
    m_y = static_cast<uint16_t>(m_y < m_top ? y : std::max<int>(y, m_top));
  };
  auto down = [&] {
    m_y = static_cast<uint16_t>(m_y <= m_bottom ? std::min(m_y + n, int{m_bottom}) : std::min(m_y + n, m_rows - 1));
  };
  // Valid while m_y and m_order stay unchanged, so the cases that move the cursor or scroll must
  // not use it afterwards.
  Cell* r = row(m_y);
  switch (final_char) {
    case '@': {
      // Inserting 2 at column 3 of 10 moves columns 3 to 7 to 5 to 9. The repair first breaks up a
      // wide character that the insertion point would cut in half.
      int k = std::min(n, m_cols - m_x);
      repair(m_y, m_x, m_x);
      std::memmove(r + m_x + k, r + m_x, static_cast<size_t>(m_cols - m_x - k) * sizeof(Cell));
      std::fill(r + m_x, r + m_x + k, erase_cell(m_pen));
      // A wide character whose second half was pushed off the right edge cannot stay.
      if (cell_width(r[m_cols - 1]) == 2) r[m_cols - 1] = kBlankCell;
      touch(m_y, m_cols);
      break;
    }
    case 'A':
    case 'k':
      up();
      break;
    case 'B':
    case 'e':
      down();
      break;
    case 'C':
    case 'a':
      m_x = static_cast<uint16_t>(std::min(m_x + n, m_cols - 1));
      break;
    case 'D':
    case 'j':
      m_x = static_cast<uint16_t>(std::max(m_x - n, 0));
      break;
    case 'E':
      down();
      m_x = 0;
      break;
    case 'F':
      up();
      m_x = 0;
      break;
    case 'G':
    case '`':
      m_x = column(p(0));
      break;
    case 'H':
    case 'f':
      m_y = row_for(n);
      m_x = column(p(1));
      break;
    case 'I':
      // Goes forward n tab stops: from column 10, n = 2 gives 26 / 8 * 8 = 24.
      m_x = static_cast<uint16_t>(std::min((m_x + 8 * n) / 8 * 8, m_cols - 1));
      break;
    case 'J':
      erase_display(p(0).value_or(0));
      break;
    case 'K': {
      uint32_t m = p(0).value_or(0);
      if (m == 0)
        erase_cells(m_y, m_x, m_cols);
      else if (m == 1)
        erase_cells(m_y, 0, m_x + 1);
      else
        erase_cells(m_y, 0, m_cols);
      break;
    }
    case 'L':
      if (m_top <= m_y && m_y <= m_bottom) {
        // Inserts lines by scrolling just the part from the cursor's row to the region's bottom;
        // outside the region nothing happens.
        scroll_down(m_y, m_bottom, n);
        m_x = 0;
      }
      break;
    case 'M':
      if (m_top <= m_y && m_y <= m_bottom) {
        // Deleted lines are not output that scrolled off, so they stay out of the history.
        scroll_up(m_y, m_bottom, n, false);
        m_x = 0;
      }
      break;
    case 'P': {
      // Deleting 2 at column 3 of 10 moves columns 5 to 9 to 3 to 7 and erases 8 and 9.
      int k = std::min(n, m_cols - m_x);
      repair(m_y, m_x, m_x + k);
      std::memmove(r + m_x, r + m_x + k, static_cast<size_t>(m_cols - m_x - k) * sizeof(Cell));
      std::fill(r + m_cols - k, r + m_cols, erase_cell(m_pen));
      touch(m_y, m_cols);
      break;
    }
    case 'S':
      scroll_up(m_top, m_bottom, n, true);
      break;
    case 'T':
      scroll_down(m_top, m_bottom, n);
      break;
    case 'X':
      erase_cells(m_y, m_x, std::min(m_x + n, int{m_cols}));
      break;
    case 'Z':
      // Goes back n tab stops: from column 17 one step gives 16, and from 16 it gives 8.
      if (m_x > 0) m_x = static_cast<uint16_t>(8 * std::max((m_x - 1) / 8 - (n - 1), 0));
      break;
    case 'b':
      if (m_last_printed) {
        // At most one screenful of repeats, whatever count was asked for.
        int times = std::min(n, m_rows * m_cols);
        for (int k = 0; k < times; ++k) put_char(*m_last_printed);
      }
      // Returns instead of breaking, since put_char may have left a pending wrap that the end of
      // this method would clear.
      return;
    case 'd':
      m_y = row_for(n);
      break;
    case 'r': {
      auto p1 = p(0), p2 = p(1);
      int t = p1 && *p1 > 0 ? static_cast<int>(*p1) - 1 : 0;
      // A bottom that is missing, 0 or past the screen means the last row, so ESC [ r restores the
      // full region.
      int b = p2 && *p2 > 0 && *p2 < m_rows ? static_cast<int>(*p2) - 1 : m_rows - 1;
      // A region needs at least two rows; a smaller or reversed one is ignored, and the cursor
      // then stays put.
      if (t < b) {
        m_top = static_cast<uint16_t>(t);
        m_bottom = static_cast<uint16_t>(b);
        m_x = 0;
        m_y = m_modes.origin ? m_top : 0;
      }
      break;
    }
    case 's':
      // With parameters the same letter is a different command, so nothing is saved.
      if (empty_text) save_cursor();
      return;
    case 'u':
      restore_cursor();
      // The restored cursor may carry a pending wrap, which must outlast this call.
      return;
    default:
      return;
  }
  // Reached by the cases that break: after a move or an edit, the next character prints at the
  // cursor instead of wrapping first.
  m_pending_wrap = false;
}

void Screen::erase_display(uint32_t mode) {
  switch (mode) {
    case 3:
      // Clears the history alone; the screen keeps its contents.
      m_scrollback.clear();
      return;
    case 0:
      erase_cells(m_y, m_x, m_cols);
      for (int y = m_y + 1; y < m_rows; ++y) erase_row(y);
      return;
    case 1:
      for (int y = 0; y < m_y; ++y) erase_row(y);
      erase_cells(m_y, 0, m_x + 1);
      return;
    case 2:
      for (int y = 0; y < m_rows; ++y) erase_row(y);
      return;
    default:
      for (int y = 0; y < m_rows; ++y)
        if (y != m_y) erase_row(y);
      erase_cells(m_y, 0, m_x + 1);
      return;
  }
}

void Screen::set_private_mode(uint32_t mode, bool on) {
  switch (mode) {
    case 1:
      m_modes.app_cursor_keys = on;
      break;
    case 6:
      m_modes.origin = on;
      // Switching origin mode either way homes the cursor, to the region's top when it goes on.
      m_x = 0;
      m_y = on ? m_top : 0;
      break;
    case 7:
      m_modes.autowrap = on;
      if (!on) m_pending_wrap = false;
      break;
    case 25:
      m_modes.cursor_visible = on;
      break;
    case 47:
    case 1047:
    case 1049:
      // The three numbers act alike here: the stash keeps the cursor, whichever of them was used.
      if (on)
        enter_alternate();
      else
        leave_alternate();
      break;
    case 1000:
    case 1002:
    case 1003:
      // The mode set last wins, and a reset counts just for the mode in force: after 1000h and
      // 1003h, 1000l leaves 1003 on.
      if (on)
        m_modes.mouse_tracking = static_cast<uint16_t>(mode);
      else if (m_modes.mouse_tracking == mode)
        m_modes.mouse_tracking = 0;
      break;
    case 1004:
      m_modes.focus_events = on;
      break;
    case 1006:
      m_modes.sgr_mouse = on;
      break;
    case 1007:
      m_modes.alternate_scroll = on;
      break;
    case 1048:
      if (on)
        save_cursor();
      else
        restore_cursor();
      break;
    case 2004:
      m_modes.bracketed_paste = on;
      break;
    case 2031:
      m_modes.mode_2031 = on;
      break;
    default:
      break;
  }
}

void Screen::select_graphic_rendition(std::string_view text) {
  std::vector<uint16_t>& values = m_sgr_values;
  sgr_values(text, values);
  for (size_t i = 0; i < values.size(); ++i) {
    uint16_t v = values[i];
    if (v == 38 || v == 48) {
      Color& target = v == 38 ? m_pen.fg : m_pen.bg;
      // A colour code with nothing after it ends the sequence; values before it have already taken
      // effect.
      if (i + 1 >= values.size()) return;
      uint16_t kind = values[i + 1];
      // Missing components read as 0, and values above 255 as 255.
      auto at = [&](size_t k) {
        return k < values.size() ? static_cast<uint8_t>(std::min<uint16_t>(values[k], 255)) : 0;
      };
      if (kind == 2) {
        target = Color::rgb(at(i + 2), at(i + 3), at(i + 4));
        // Together with the loop's own step this skips all five values, so the components are not
        // read as codes.
        i += 4;
      } else if (kind == 5) {
        // The first 16 palette entries become the same Color as the short codes: 38;5;1 equals 31.
        uint16_t index = i + 2 < values.size() ? values[i + 2] : 0;
        target = index <= 15 ? Color::ansi(static_cast<uint8_t>(index))
                             : Color::indexed(static_cast<uint8_t>(std::min<uint16_t>(index, 255)));
        i += 2;
      } else {
        // The length of an unknown kind cannot be told, so the rest is dropped rather than misread
        // as styles.
        return;
      }
      continue;
    }
    switch (v) {
      case 0:
        m_pen = Pen{};
        break;
      case 1:
        m_pen.flags |= style::kBold;
        break;
      case 2:
        m_pen.flags |= style::kDim;
        break;
      case 3:
        m_pen.flags |= style::kItalic;
        break;
      case 4:
        m_pen.flags |= style::kUnderline;
        break;
      case 7:
        m_pen.flags |= style::kInverse;
        break;
      case 22:
        // Bold and dim share this one code for switching off.
        m_pen.flags &= ~(style::kBold | style::kDim);
        break;
      case 23:
        m_pen.flags &= ~style::kItalic;
        break;
      case 24:
        m_pen.flags &= ~style::kUnderline;
        break;
      case 27:
        m_pen.flags &= ~style::kInverse;
        break;
      case 39:
        m_pen.fg = Color{};
        break;
      case 49:
        m_pen.bg = Color{};
        break;
      default:
        // The bright colours follow the basic eight: 90 - 82 and 100 - 92 both give 8, up to 15
        // for 97 and 107.
        if (v >= 30 && v <= 37)
          m_pen.fg = Color::ansi(static_cast<uint8_t>(v - 30));
        else if (v >= 40 && v <= 47)
          m_pen.bg = Color::ansi(static_cast<uint8_t>(v - 40));
        else if (v >= 90 && v <= 97)
          m_pen.fg = Color::ansi(static_cast<uint8_t>(v - 82));
        else if (v >= 100 && v <= 107)
          m_pen.bg = Color::ansi(static_cast<uint8_t>(v - 92));
        break;
    }
  }
}

SavedCursor Screen::current_cursor() const {
  // The values follow the field order of SavedCursor, several of them of the same type, so a
  // reordering there has to be matched here.
  return SavedCursor{m_x, m_y, m_pen, m_modes.line_drawing, m_modes.origin, m_modes.autowrap, m_pending_wrap};
}

// Positions are clamped to the current size; a pending wrap only survives at a column
// that still exists.
void Screen::apply_cursor(const SavedCursor& s) {
  m_pen = s.pen;
  m_x = std::min<uint16_t>(s.x, m_cols - 1);
  m_y = std::min<uint16_t>(s.y, m_rows - 1);
  m_modes.line_drawing = s.line_drawing;
  m_modes.origin = s.origin;
  m_modes.autowrap = s.autowrap;
  m_pending_wrap = s.x < m_cols && s.pending_wrap;
}

void Screen::save_cursor() { m_saved = current_cursor(); }

void Screen::restore_cursor() {
  // With nothing saved, the restore goes to the top left corner with a default pen and default
  // flags.
  if (!m_saved) {
    m_pen = Pen{};
    m_x = m_y = 0;
    m_modes.line_drawing = false;
    m_modes.origin = false;
    m_modes.autowrap = true;
    m_pending_wrap = false;
    return;
  }
  apply_cursor(*m_saved);
}

void Screen::enter_alternate() {
  // When the alternate screen is already shown, its contents and the stash stay as they are, and
  // just the scroll region is reset.
  if (!m_stash) {
    // pack_grid reads the rows in memory order, so they must be in screen order first.
    straighten_rows();
    m_stash = MainScreenStash{pack_grid(m_grid.data(), m_rows, m_cols, m_scratch), current_cursor(), m_saved};
    // The main screen's saved cursor is in the stash now, and the alternate screen starts without
    // one.
    m_saved.reset();
    std::fill(m_grid.begin(), m_grid.end(), kBlankCell);
    reset_row_order(true);
    // The cursor stays where the program left it, pending wrap and all, as terminals
    // keep it: a program that draws before it moves the cursor draws there.
  }
  m_top = 0;
  m_bottom = static_cast<uint16_t>(m_rows - 1);
}

void Screen::leave_alternate() {
  if (m_stash) {
    // Moved out first, because the reset on the next line destroys what the stash holds.
    MainScreenStash s = std::move(*m_stash);
    m_stash.reset();
    // unpack_grid does not call touch(), so the extents have to go back to the full width.
    reset_row_order();  // every row is written anew
    unpack_grid(s.rows, m_grid.data(), m_rows, m_cols);
    m_saved = s.saved;
    // Clamps the position, as the size may have changed since the stash was made.
    apply_cursor(s.cursor);
  }
  m_top = 0;
  m_bottom = static_cast<uint16_t>(m_rows - 1);
}

void Screen::full_reset() {
  // The kept main screen is dropped without being restored, and the reset goes on as the main
  // screen, with an empty history.
  m_stash.reset();
  m_pen = Pen{};
  m_grid.assign(size_t{m_cols} * m_rows, kBlankCell);
  reset_row_order(true);
  m_scrollback.clear();
  m_x = m_y = 0;
  m_top = 0;
  m_bottom = static_cast<uint16_t>(m_rows - 1);
  m_modes = ScreenModes{};
  m_pending_wrap = false;
  m_join = false;
  m_saved.reset();
}

}  // namespace bm::agent
