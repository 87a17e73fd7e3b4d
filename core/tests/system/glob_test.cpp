#include "system/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace bm::system {
namespace {

constexpr GlobSyntax kPlain{};
constexpr GlobSyntax kClasses{.question_mark = true, .classes = true};
constexpr GlobSyntax kStarOnly{.question_mark = false, .classes = false};

TEST(Glob, MatchesTheWholeText) {
  struct {
    const char* pattern;
    const char* text;
    GlobSyntax syntax;
    bool match;
  } cases[] = {
      {"docs/*", "docs/a/b.md", kPlain, true},  // "*" crosses "/"
      {"*", "", kPlain, true},
      {"?", "", kPlain, false},
      {"README", "readme", kPlain, false},  // letter case counts
      {"a*", "a", kPlain, true},
      {"a*a", "a", kPlain, false},
      {"a*b*c", "a/x/b/y/c", kPlain, true},
      {"a*c*b", "abc", kPlain, false},
      {"*.rs", "main.rsx", kPlain, false},
      {"**", "x", kPlain, true},
      {"배?", "배포", kPlain, true},  // "?" is one character, not one byte
      {"?", "배", kPlain, true},
      {"??", "배", kPlain, false},
      {"\xff", "\xfe", kPlain, false},  // stray bytes equal only themselves
      {"?", "\xff", kPlain, true},
      {"ma?n", "main", kPlain, true},
      {"[a-m]ain", "[a-m]ain", kPlain, true},  // classes only where asked for
      // Star-only patterns: "?" is an ordinary character.
      {"what?", "what?", kStarOnly, true},
      {"what?", "whats", kStarOnly, false},
      {"docs/*.md", "docs/a/b.md", kStarOnly, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.syntax), c.match) << c.pattern << " / " << c.text;
}

TEST(Glob, ClassesRangesNegationAndEscapes) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"m*", "main", true},
      {"[a-m]ain", "main", true},
      {"[n-z]ain", "main", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[가-힣]", "한", true},
      // A "-" first or last is itself.
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      // The first character after "[" or "[!" belongs to the class: "]" can be matched.
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      // Wildcards inside a class are plain characters: the way to match them literally.
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[?]", "x", false},
      {"[[]", "[", true},
      {"a[*]b*", "a*bcd", true},
      // A class left open matches nothing.
      {"[m", "m", false},
      {"[", "[", false},
      {"[]", "]", false},
      {"[!]", "!", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, kClasses), c.match) << c.pattern << " / " << c.text;
  EXPECT_TRUE(glob_well_formed("main", kClasses));
  EXPECT_TRUE(glob_well_formed("[]]x[!a-z]", kClasses));
  EXPECT_FALSE(glob_well_formed("ma[in", kClasses));
  EXPECT_FALSE(glob_well_formed("[]", kClasses));
  EXPECT_TRUE(glob_well_formed("[", kPlain));
}

// A matcher that tries every split for every star takes exponential time here (this
// case never ends with one); the matcher must answer in a bounded number of steps.
TEST(Glob, PathologicalPatternsStayBounded) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += "b";
  std::string text(20000, 'a');
  EXPECT_FALSE(glob_match(pattern, text, kPlain));
  EXPECT_FALSE(glob_match(pattern, text, kClasses));
  EXPECT_FALSE(glob_match(pattern, text, kStarOnly));
  EXPECT_TRUE(glob_match(pattern, text + "b", kClasses));
  std::string classes;
  for (int i = 0; i < 30; ++i) classes += "[a]*";
  EXPECT_FALSE(glob_match(classes + "[!a]", text, kClasses));
}

}  // namespace
}  // namespace bm::system
