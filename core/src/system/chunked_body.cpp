/*
 * Decodes a chunked body as a state machine that can stop at any byte and go on with the next
 * feed. Each chunk passes through size_line, data and data_end, and m_line, m_left and m_after_cr
 * carry an unfinished step over to the next call. Once m_end leaves `more`, the loop no longer
 * runs, so the end reached is final.
 */
#include "system/chunked_body.h"

#include <algorithm>
#include <cstring>

#include "system/text.h"

namespace bm::system {

std::string_view chunk_size_text(std::string_view line) {
  // Invalid UTF-8 comes back empty, which parse_chunk_size reports as no size.
  if (!is_valid_utf8(line)) return {};
  return trim(line.substr(0, line.find(';')));
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  std::string_view text = chunk_size_text(line);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    // Checked before the multiplication: a size of at most 2^60 - 1 can take one more hex digit
    // without wrapping.
    if (digit < 0 || size > (UINT64_MAX >> 4)) return std::nullopt;
    size = size * 16 + static_cast<unsigned>(digit);
  }
  return size;
}

std::size_t ChunkedDecoder::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (m_end == ChunkedEnd::more && used < bytes.size()) {
    std::string_view rest = bytes.substr(used);
    switch (m_phase) {
      case ChunkedPhase::size_line: {
        std::size_t feed_at = rest.find('\n');
        std::size_t take = feed_at == std::string_view::npos ? rest.size() : feed_at;
        // The limit counts the line across feeds, a CR before the line feed included. The part
        // that fits is kept for bad_line().
        if (m_line.size() + take > kChunkSizeLineLimit) {
          std::size_t room = kChunkSizeLineLimit - m_line.size();
          m_line.append(rest.substr(0, room));
          m_end = ChunkedEnd::bad_size;
          return used + room;
        }
        m_line.append(rest.substr(0, take));
        if (feed_at == std::string_view::npos) return bytes.size();
        used += take + 1;
        // Removed only once the line feed is found, as the CR may have come with an earlier feed.
        if (m_line.ends_with('\r')) m_line.pop_back();
        auto size = parse_chunk_size(m_line);
        if (!size) {
          m_end = ChunkedEnd::bad_size;
          return used;
        }
        m_line.clear();
        if (*size == 0) {
          m_end = ChunkedEnd::last_chunk;
          return used;
        }
        // The body never grows past m_limit, so this cannot wrap below zero.
        std::size_t room = m_limit - m_body.size();
        if (*size > room) {
          if (m_rule == AtLimit::refuse) {
            m_end = ChunkedEnd::over_limit;
            return used;
          }
          // With room left, a chunk that is too large is still let in and cut in the data phase:
          // limit 10, body 8 and a chunk of 5 take 2 bytes, and m_whole stays 8.
          if (room == 0) {
            m_end = ChunkedEnd::cut;
            return used;
          }
        }
        m_left = *size;
        m_phase = ChunkedPhase::data;
        break;
      }
      case ChunkedPhase::data: {
        std::size_t room = m_limit - m_body.size();
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>({m_left, rest.size(), room}));
        m_body.append(rest.substr(0, take));
        used += take;
        m_left -= take;
        if (m_body.size() >= m_limit && m_rule == AtLimit::cut) {
          // A body cut at the limit ends there, whatever follows.
          if (m_left == 0) m_whole = m_body.size();
          m_end = ChunkedEnd::cut;
          return used;
        }
        if (m_left == 0) {
          m_whole = m_body.size();
          m_phase = ChunkedPhase::data_end;
          m_after_cr = false;
        }
        break;
      }
      case ChunkedPhase::data_end: {
        char c = rest.front();
        if (!m_after_cr && c == '\r') {
          m_after_cr = true;
          ++used;
          break;
        }
        // Any other byte is left unused and read as the start of the next size line.
        if (c == '\n') ++used;
        m_phase = ChunkedPhase::size_line;
        break;
      }
    }
  }
  return used;
}

}  // namespace bm::system
