#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp::search {

// Where a hit stands within one container (a channel, the issues, the missions), so
// that equal hits of one container keep the container's order.
struct OrderKey {
  std::int64_t container = 0;
  std::uint64_t number = 0;
};

// One record found by the walk.
struct SearchHit {
  std::optional<OrderKey> order_key;
  std::string ref;
  std::string title;
  std::vector<std::string> links;
  std::string_view text;
  std::string_view kind;
  double date = 0;
};

// One hit of the answer.
struct FoundHit {
  std::string ref;
  std::string title;
  std::string snippet;
  std::string kind;
  double date = 0;
  std::int64_t score = 0;
};

// The bounded best-first list of kept hits. Messages may be kept raw (their channel,
// id and line) and are decoded only when the list is finished.
struct TopEntry {
  std::optional<OrderKey> order_key;
  std::int64_t score = 0;
  double date = 0;
  bool raw = false;
  FoundHit hit;          // a full hit
  std::string channel;   // a raw message
  std::uint64_t id = 0;
  std::string line;
};

struct TopHits {
  std::vector<TopEntry> entries;
  std::vector<std::string> words;
  std::size_t capacity = 1;
  std::size_t count = 0;
};

TopHits top_hits_new(std::size_t limit, std::vector<std::string> words);
std::size_t top_hits_position(const std::vector<TopEntry>& entries, std::int64_t score,
                              const std::optional<OrderKey>& order_key, double date);
void top_hits_insert(TopHits& list, const SearchHit& hit, std::int64_t score);
// Keeps a message line raw; it is read at the end.
void insert_message_hit(TopHits& list, std::int64_t score, OrderKey key, std::string_view channel,
                        std::string_view line, std::uint64_t id, double date);
// The answer's hits in rank order; the count drops by each raw line that cannot be read.
std::vector<FoundHit> top_hits_finish(TopHits& list);

std::string make_snippet(std::string_view text, const std::vector<std::string>& words);
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// The text on one line (white space runs as one blank, none at the ends), cut to n
// characters with "…".
std::string one_line(std::string_view text, std::size_t n);
std::optional<std::size_t> find_ascii_nocase(std::string_view text, std::string_view needle);
std::string hit_line(const FoundHit& hit);

}  // namespace bm::mcp::search
