#pragma once
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::bot {

// The instructions a compiled watch expression is made of.
enum class WatchRegexKind { any, character, digit, word, space, char_class, split, assert_start, assert_end, match };

inline constexpr std::size_t kNoWatchNode = std::numeric_limits<std::size_t>::max();

struct WatchRegexNode {
  WatchRegexKind kind = WatchRegexKind::match;
  char32_t character = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive; a single character is a pair of equal ends
  std::vector<WatchRegexNode> members;                 // escapes written inside a class (digit, word, space)
  std::size_t next = kNoWatchNode;                     // split: the first branch
  std::size_t second = kNoWatchNode;                   // split only

  bool operator==(const WatchRegexNode&) const = default;
};

struct WatchRegexProgram {
  std::vector<WatchRegexNode> nodes;
  std::size_t start = 0;
  bool case_insensitive = false;
};

inline constexpr std::size_t kWatchRegexMaxNodes = 2048;
inline constexpr std::size_t kWatchRegexMaxChars = 256;

// A node exit still to be pointed at what follows: the node and which of its two slots.
struct WatchRegexExit {
  std::size_t node = 0;
  bool second = false;
};

// What the parser hands back: the start node and the exits it left open.
struct WatchRegexFragment {
  std::size_t start = 0;
  std::vector<WatchRegexExit> exits;
};

struct WatchRegexParser {
  std::vector<char32_t> pattern;
  std::size_t position = 0;
  std::vector<WatchRegexNode> nodes;
  bool ignore_case = false;
};

// Alternatives, atoms, groups, classes and bounded quantifiers; stops at the end of the
// pattern or at a ")" it cannot close (the caller tells the two apart).
[[nodiscard]] std::expected<WatchRegexFragment, std::string> parse_watch_regex(WatchRegexParser& parser);

// Trimmed, at most 256 characters and 2,048 nodes, ended by one accepting node.
[[nodiscard]] std::expected<WatchRegexProgram, std::string> compile_watch_regex(std::string_view text);
[[nodiscard]] std::expected<void, std::string> check_watch_regex(std::string_view text);

}  // namespace bm::bot
