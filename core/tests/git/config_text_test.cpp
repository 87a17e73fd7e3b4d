/*
 * Checks that parse_config turns git config text into an ordered list of dotted names with
 * optional values. Two kinds of nullopt must be kept apart: inside an entry it means a name
 * without "=", while in place of the list it means that the whole text was refused.
 */
#include "git/config_text.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::git {
namespace {

using Entries = std::vector<ConfigEntry>;

// Section and variable names are lowercased, but a quoted subsection keeps its case. The dotted
// form has no such exception, so [branch.Main] gives branch.main. Repeated keys stay as separate
// entries in text order.
TEST(ParseConfig, ReadsSectionsSubsectionsAndNames) {
  struct {
    const char* name;
    const char* text;
    Entries entries;
  } cases[] = {
      {"plain", "[core]\n\tbare = false\n", {{"core.bare", "false"}}},
      {"subsection kept", "[Remote \"Origin\"]\n\tURL = x\n", {{"remote.Origin.url", "x"}}},
      {"dotted header", "[branch.Main]\n\tremote = o\n", {{"branch.main.remote", "o"}}},
      {"implicit true",
       "[core]\n\tbare\n\tfilemode ; note\n",
       {{"core.bare", std::nullopt}, {"core.filemode", std::nullopt}}},
      {"comments and crlf", "# top\r\n; also\r\n[core] # after\r\n  x = 1\r\n\r\n", {{"core.x", "1"}}},
      {"repeated key", "[a]\nk = 1\n[a]\nk = 2\n", {{"a.k", "1"}, {"a.k", "2"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_config(c.text), c.entries) << c.name;
}

// "\b" removes the decoded character before it, so ab\bc gives "ac"; at the start of a value it
// removes nothing. Quotes protect "#" and blanks, while unquoted blanks at the end are cut.
TEST(ParseConfig, DecodesValuesAsGitDoes) {
  struct {
    const char* raw;
    std::optional<std::string> value;
  } cases[] = {
      {"  \"a # b\"  #c", "a # b"},
      {"x  y  ", "x  y"},
      {"ab\\bc", "ac"},
      {"\\bx", "x"},
      {"a\\tb\\nc\\\\d\\\"e", "a\tb\nc\\d\"e"},
      {"a;b", "a"},
      {"", ""},
      {"\"open", std::nullopt},
      {"bad\\q", std::nullopt},
  };
  for (const auto& c : cases) {
    auto entries = parse_config(std::string("[s]\nk =") + c.raw + "\n");
    // One bad value refuses the whole text, not just its own entry.
    if (!c.value) {
      EXPECT_EQ(entries, std::nullopt) << c.raw;
    } else {
      EXPECT_EQ(entries, (Entries{{"s.k", c.value}})) << c.raw;
    }
  }
}

TEST(ParseConfig, JoinsContinuationLines) {
  EXPECT_EQ(parse_config("[s]\nk = a\\\nb\n"), (Entries{{"s.k", "ab"}}));
  // Inside quotes the blank before the backslash and the one that opens the next line both count,
  // hence two blanks.
  EXPECT_EQ(parse_config("[s]\nk = \"a \\\n b\"\n"), (Entries{{"s.k", "a  b"}}));
  EXPECT_EQ(parse_config("[s]\nk = a\\"), std::nullopt);
}

TEST(ParseConfig, RefusesWhatItDoesNotFullyUnderstand) {
  const char* refused[] = {
      "k = v\n",                     // a variable before any header
      "[core] bare = true\n",        // text after a header
      "[remote \"a\\b\"]\nx = 1\n",  // a backslash in a subsection
      "[remote \"a\" ]\nx = 1\n",    // a blank before the closing bracket
      "[include]\npath = other\n",   // includes are never followed
      "[includeIf \"gitdir:/x/\"]\npath = y\n",
      "[core\nx = 1\n",    // no closing bracket
      "[core]\n1x = 1\n",  // a name must start with a letter
      "[core]\nna_me = 1\n",
      "[core]\nname x\n",  // neither "=" nor the line end after the name
      "[]\n",
  };
  for (const char* text : refused) EXPECT_EQ(parse_config(text), std::nullopt) << text;
}

}  // namespace
}  // namespace bm::git
