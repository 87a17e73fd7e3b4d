// The one decoder of HTTP/1.1 chunked bodies: fed as bytes arrive (or all at once),
// with a limit on the body, and what stopped it told apart so each client can answer
// a fault in its own words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// A chunk-size line longer than this is refused as a bad size.
inline constexpr std::size_t kChunkSizeLineLimit = 65536;

enum class ChunkedEnd {
  more,        // wants more bytes
  last_chunk,  // the zero-size chunk came; trailers after it are not read
  cut,         // the body reached the limit and stops there (AtLimit::cut)
  bad_size,    // a size line that is not hexadecimal, is empty or is too long
  over_limit,  // a chunk would take the body past the limit (AtLimit::refuse)
};

// Where the decoder stands in the bytes: on a size line, inside a chunk's data, or on
// the line end after the data.
enum class ChunkedPhase { size_line, data, data_end };

// The size of a chunk-size line: before the first ";" (extensions), trimmed, hexadecimal
// with an optional leading "+"; none when empty, not hexadecimal or above 64 bits.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line);
// The part of a size line that parse_chunk_size reads: before ";", trimmed.
std::string_view chunk_size_text(std::string_view line);

class ChunkedDecoder {
 public:
  enum class AtLimit { refuse, cut };
  explicit ChunkedDecoder(std::size_t limit = std::numeric_limits<std::size_t>::max(), AtLimit rule = AtLimit::refuse)
      : m_limit(limit), m_rule(rule) {}

  // Takes what it can of the bytes and returns how many it used; once ended it uses none.
  // The line end after a chunk's data is skipped when present (CR LF or a bare LF).
  std::size_t feed(std::string_view bytes);

  ChunkedEnd end() const { return m_end; }
  ChunkedPhase phase() const { return m_phase; }
  // The data so far, a partial last chunk included.
  const std::string& body() const { return m_body; }
  std::string take_body() { return std::move(m_body); }
  // How much of the body came in whole chunks.
  std::size_t whole_chunks() const { return m_whole; }
  // The size line as it came (without its line end) when the end is bad_size.
  const std::string& bad_line() const { return m_line; }

 private:
  std::size_t m_limit;
  AtLimit m_rule;
  ChunkedEnd m_end = ChunkedEnd::more;
  ChunkedPhase m_phase = ChunkedPhase::size_line;
  bool m_after_cr = false;  // on the line end, a CR was taken and an LF may follow
  std::string m_line;
  std::uint64_t m_left = 0;
  std::string m_body;
  std::size_t m_whole = 0;
};

}  // namespace bm::system
