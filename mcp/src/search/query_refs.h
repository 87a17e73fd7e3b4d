#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp::search {

// A reference form recognised in a (lower-case) text: a ticket key such as bri-12,
// mission:7, msg:#general/1234, or a document reference (doc:... or [[...).
struct QueryRef {
  enum class Kind { none, ticket, mission, message, document };
  Kind kind = Kind::none;
  std::string digits;          // ticket and mission: the number as written
  std::string channel;         // message: may be empty
  std::uint64_t number = 0;    // message: the message id
  bool names_message(std::string_view in_channel, std::uint64_t id) const {
    return kind == Kind::message && channel == in_channel && number == id;
  }
};

QueryRef parse_query_ref(std::string_view text);

// The pieces of a word that raw checks look for: cut at control characters, '"', '/',
// '\' (and ':' with the colon rule); pieces with characters other than ASCII, kana,
// CJK ideographs and Hangul syllables are dropped.
std::vector<std::string> split_terms(std::string_view text, bool colon_rule);

}  // namespace bm::mcp::search
