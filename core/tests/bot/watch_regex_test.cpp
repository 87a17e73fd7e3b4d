/*
 * Checks the pattern matcher that watches use on text: what its syntax accepts, how it folds case,
 * how long it takes on patterns that ruin backtracking matchers, and how its cache behaves. Most
 * checks go through watch_regex_matches, which trims the pattern and shares compiled patterns
 * through one cache for the process. That cache outlives a single test, so the cache test first
 * brings it to a known size instead of assuming it is empty.
 */
#include "bot/watch_regex_match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

namespace bm::bot {
namespace {

TEST(WatchRegexMatch, MatchesAsATable) {
  struct Case {
    std::string pattern, subject;
    bool matches;
  };
  // A match may start anywhere in the subject unless the pattern is anchored. A blank pattern and
  // one that does not parse match nothing, so "(bad" does not even match its own text, while "^$"
  // and "a?" do match an empty subject. \w takes Hangul letters and the underscore although \d
  // stays with ASCII, and a dot stops at a newline.
  const Case cases[] = {
      {"  error  ", "build error in step 2", true},
      {"^ok", "ok then", true},
      {"^ok", "not ok", false},
      {"done$", "all done", true},
      {"done$", "done!", false},
      {"a.c", "a\nc", false},
      {"a.c", "abc", true},
      {"(panic|fatal).*prod", "fatal: disk full on prod-2", true},
      {"(panic|fatal).*prod", "panic on staging", false},
      {"colou?r", "color", true},
      {"colou?r", "colour", true},
      {"ab+c", "ac", false},
      {"ab+c", "abbbc", true},
      {"x{2,3}y", "xy", false},
      {"x{2,3}y", "xxxy", true},
      {"^x{2,3}$", "xxxx", false},
      {"^x{2,}$", "xxxxxx", true},
      {"^(ab){2}$", "abab", true},
      {"^(ab){2}$", "ab", false},
      {"^a{0}b$", "b", true},
      {"\\d+ failed", "3 failed", true},
      {"\\d", "٣", false},  // only ASCII digits count
      {"\\w+", "배포", true},
      {"^\\W$", "_", false},
      {"a\\sb", "a\tb", true},
      {"\\S", "   ", false},
      {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},
      {"[\\d_]", "_", true},
      {"[\\d]", "7", true},
      {"a\\.b", "a.b", true},
      {"a\\.b", "axb", false},
      {"\\n", "line\nnext", true},
      {"(?:ab)+$", "xabab", true},
      {"(?i)ERROR", "an error", true},
      {"ERROR", "an error", false},
      {"(?i:warn)", "WARNING", true},
      {"^$", "", true},
      {"a?", "", true},
      {"a", "", false},
      {"(|x)y", "y", true},
      {"한국", "대한국민", true},
      {"   ", "anything", false},
      {"(bad", "(bad", false},
      {"a*?b", "aaab", true},
  };
  for (const auto& c : cases) EXPECT_EQ(watch_regex_matches(c.pattern, c.subject), c.matches) << c.pattern << " / " << c.subject;
}

TEST(WatchRegexMatch, CaseFoldingOfCharactersAndClasses) {
  // The nodes are built by hand to test the folding of one character without the parser. The last
  // argument of node_accepts turns folding on.
  WatchRegexNode capital_e_acute;
  capital_e_acute.kind = WatchRegexKind::character;
  capital_e_acute.character = U'É';
  EXPECT_TRUE(node_accepts(capital_e_acute, U'é', true));
  EXPECT_FALSE(node_accepts(capital_e_acute, U'é', false));
  WatchRegexNode class_of_e_acute;
  class_of_e_acute.kind = WatchRegexKind::char_class;
  class_of_e_acute.ranges = {{U'É', U'É'}};
  EXPECT_FALSE(node_accepts(class_of_e_acute, U'é', true));  // classes fold ASCII only
  WatchRegexNode upper;
  upper.kind = WatchRegexKind::char_class;
  upper.ranges = {{U'A', U'Z'}};
  // The range holds capitals only. With folding on, q is accepted through Q; with it off, it falls
  // outside the range.
  EXPECT_TRUE(node_accepts(upper, U'q', true));
  EXPECT_FALSE(node_accepts(upper, U'q', false));
  WatchRegexNode any;
  any.kind = WatchRegexKind::any;
  EXPECT_FALSE(node_accepts(any, U'\n', false));
  // The letters around ß fold as ASCII, and ß matches itself unchanged in both texts.
  EXPECT_TRUE(watch_regex_matches("(?i)straße", "STRAßE"));
}

// Patterns that take a backtracking matcher exponential time finish at once here.
TEST(WatchRegexMatch, HostilePatternsDoNotBacktrack) {
  const std::string long_a(5000, 'a');
  struct Case {
    std::string pattern, subject;
    bool matches;
  };
  // A run of n letters can be split into groups in 2 to the power n-1 ways, and a backtracking
  // matcher tries them all before failing on the final "!". In the last row the 32 optional
  // letters must all match nothing, since the 32 required ones use up the subject.
  const Case cases[] = {
      {"(a+)+$", long_a + "!", false},
      {"(a|a)*b", long_a, false},
      {"(a*)*b", long_a, false},
      {"^(a|aa)+$", long_a + "b", false},
      {"(x+x+)+y", std::string(3000, 'x'), false},
      {"(.*a){12}", long_a, true},
      {"(a?){32}a{32}", std::string(32, 'a'), true},
  };
  // The steady clock cannot be set back or forward, so a clock change during the run does not
  // disturb the limit. One limit covers the whole table.
  auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) EXPECT_EQ(watch_regex_matches(c.pattern, c.subject), c.matches) << c.pattern;
  // Generous: a backtracking engine needs years for the first case alone.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(WatchRegexMatch, CacheIsBoundedAndSkipsBadPatterns) {
  // Earlier tests may have left entries behind, so this adds distinct patterns until the size
  // reaches 255 or 300 attempts are used up. Stopping short of 256 leaves room to see a wrongly
  // stored bad pattern.
  for (int i = 0; i < 300 && watch_regex_cache_size() < 255; ++i) watch_regex_matches(fmt::format("warm{}", i), "x");
  std::size_t before = watch_regex_cache_size();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(watch_regex_matches("(unclosed", "(unclosed"));
  EXPECT_EQ(watch_regex_cache_size(), before);
  // Fill to exactly 256, then one more distinct pattern empties it first.
  for (int i = 0; watch_regex_cache_size() < 256; ++i) watch_regex_matches(fmt::format("fill{}", i), "x");
  EXPECT_EQ(watch_regex_cache_size(), 256u);
  // A new pattern arriving at 256 entries clears the cache and is then stored itself, which leaves
  // a size of 1.
  EXPECT_TRUE(watch_regex_matches("the-257th", "is the-257th"));
  EXPECT_EQ(watch_regex_cache_size(), 1u);
  EXPECT_TRUE(watch_regex_matches(" the-257th ", "the-257th"));  // the same trimmed key
  EXPECT_EQ(watch_regex_cache_size(), 1u);
}

TEST(WatchRegexMatch, ThreadsShareTheCache) {
  std::vector<std::thread> threads;
  // Each thread adds only to its own slot and the vector never grows meanwhile, so the counters
  // need no lock.
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &hits] {
      // i % 40 gives 40 patterns, each asked for five times per thread, so threads look up and
      // insert the same keys at the same time. Every call should match and add 1, giving 200.
      for (int i = 0; i < 200; ++i) hits[t] += watch_regex_matches(fmt::format("w{}$", i % 40), fmt::format("line w{}", i % 40));
    });
  // The counters may be read only after the joins.
  for (auto& thread : threads) thread.join();
  for (int count : hits) EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace bm::bot
