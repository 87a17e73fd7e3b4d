#include "merge/conflict_settle.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "git/git_fixture.h"

namespace bm::merge {
namespace {

std::string new_log(const std::string& before) { return git::testing::log_text().substr(before.size()); }

TEST(ThreeWayText, RegionRules) {
  struct Case {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    std::optional<std::string> settled;
  } cases[] = {
      {"same edit once", "a\nb\nc\n", "a\nB\nc\n", "a\nB\nc\n", "a\nB\nc\n"},
      {"ours only", "a\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nc\nd\n", "a\nB\nc\nd\n"},
      {"theirs only", "a\nb\nc\nd\n", "a\nb\nc\nd\n", "a\nb\nC\nd\n", "a\nb\nC\nd\n"},
      {"both sides edit apart", "a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\n", "a\nb\nc\nD\ne\n", "a\nB\nc\nD\ne\n"},
      {"appends: theirs first", "a\n", "a\nours\n", "a\ntheirs\n", "a\ntheirs\nours\n"},
      {"shared balanced leading line once", "a\n", "a\n\nours\n", "a\n\ntheirs\n", "a\n\ntheirs\nours\n"},
      {"unbalanced shared lines placed whole", "x\n", "x\nf {\nours\n", "x\nf {\ntheirs\n",
       "x\nf {\ntheirs\nf {\nours\n"},
      {"no line glued to another", "a\n", "a\nours\n", "a\ntheirs", std::nullopt},
      {"adjacent code edits decline", "a\nb\nc\n", "a\nb1 + x\nc\n", "a\nb2 - y\nc\n", std::nullopt},
      {"CRLF lines count as changed", "a\nb\n", "a\r\nb\r\n", "a\nb\nc\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settle_three_way_text(c.base, c.ours, c.theirs), c.settled) << c.name;
}

TEST(ThreeWayText, KeyValueHunksMergeKeyByKey) {
  auto before = git::testing::log_text();
  // Both sides added a key at the same spot of a JSON object.
  auto json = settle_three_way_text("{\n  \"a\": 1\n}\n", "{\n  \"a\": 1,\n  \"ours\": 2\n}\n",
                                    "{\n  \"a\": 1,\n  \"theirs\": 3\n}\n");
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\n  \"a\": 1,\n  \"theirs\": 3,\n  \"ours\": 2\n}\n");
  EXPECT_NE(new_log(before).find("key-value hunk merged per key: 3 entries kept"), std::string::npos)
      << new_log(before);

  // One side changed a key, the other another key next to it.
  EXPECT_EQ(settle_three_way_text("x = 1\ny = 2\n", "x = 10\ny = 2\n", "x = 1\ny = 20\n"), "x = 10\ny = 20\n");
  // Ours removed a key theirs left alone: removed.
  EXPECT_EQ(settle_three_way_text("x: 1\ny: 2\n", "y: 2\n", "x: 1\ny: 3\n"), "y: 3\n");

  before = git::testing::log_text();
  EXPECT_EQ(settle_three_way_text("k: 1\n", "k: 2\n", "k: 3\n"), std::nullopt);
  EXPECT_NE(new_log(before).find("key-value hunk left for the agent: key k changed on both sides"), std::string::npos);
  EXPECT_EQ(settle_three_way_text("a\nk: 1\nb\n", "a\nb\n", "a\nk: 5\nb\n"), std::nullopt);  // deleted vs changed
  EXPECT_EQ(settle_three_way_text("k: 1\n", "k: 2\nk: 4\n", "k: 1\nj: 3\n"), std::nullopt);  // key twice
  // A changed line that opens a nested object is refused by the line reader.
  EXPECT_EQ(settle_three_way_text("\"a\": 1,\n", "\"a\": {\n", "\"a\": 2,\n"), std::nullopt);
}

TEST(ThreeWayText, BracketCheck) {
  auto before = git::testing::log_text();
  // Both sides balanced, each adds a key whose value opens a group: the lines join but the
  // brackets of the result no longer balance.
  EXPECT_EQ(settle_three_way_text("a\n", "a\nx = f(\n)\n", "a\ny = g(\n)\n"), "a\ny = g(\n)\nx = f(\n)\n");
  // Only ours has an extra "{": the tallies differ, so no check is made.
  EXPECT_EQ(settle_three_way_text("a\n", "a\nx: {\n", "a\ny: 1\n"), "a\ny: 1\nx: {\n");
  // The three tallies agree; the settled text drops ours' "# }" lines (the base's region
  // has one) but keeps its "# {", so its tally no longer does.
  auto settled = settle_three_way_text("{\nk: 1\n# }\nz: 0\n}\n", "{\nk: 2\n# }\n# {\n# }\nz: 0\n}\n",
                                       "{\nk: 1\nj: 3\n# )}(\nz: 0\n}\n");
  if (settled) ADD_FAILURE() << *settled;
  EXPECT_NE(new_log(before).find("settled text left for the agent: its brackets no longer balance as on both sides"),
            std::string::npos);
}

TEST(LineMatching, PrefixSuffixMiddleAndCellBound) {
  auto base = split_lines("a\nb\nc\nd\n");
  auto side = split_lines("a\nx\nc\nd\n");
  auto match = match_lines(base, side);
  EXPECT_EQ(match, (std::vector<std::optional<std::size_t>>{0, std::nullopt, 2, 3}));
  // A tie skips the base line.
  auto tie = match_lines(split_lines("p\nq\n"), split_lines("q\np\n"));
  EXPECT_EQ(tie, (std::vector<std::optional<std::size_t>>{std::nullopt, 0}));

  std::string big_base, big_side;
  for (int i = 0; i < 5000; ++i) big_base += fmt::format("b{}\n", i);
  for (int i = 0; i < 4000; ++i) big_side += fmt::format("{}\n", i % 2 ? fmt::format("b{}", i) : "s");
  auto big = match_lines(split_lines(big_base), split_lines(big_side));
  EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](const auto& m) { return !m; }));
  auto small = match_lines(split_lines(big_base.substr(0, big_base.find("b3200\n"))), split_lines(big_side));
  EXPECT_TRUE(std::any_of(small.begin(), small.end(), [](const auto& m) { return m.has_value(); }));
}

TEST(KeyValueLines, ReaderAndCommaRewrite) {
  EXPECT_TRUE(std::holds_alternative<PassiveLine>(read_key_value_line("   \n")));
  EXPECT_TRUE(std::holds_alternative<PassiveLine>(read_key_value_line("  // note\r\n")));
  auto quoted = std::get<KeyedLine>(read_key_value_line("  \"a\\\"b\": 12,\n"));
  EXPECT_EQ(quoted.key, "  \"a\\\"b\"");
  EXPECT_EQ(quoted.value, "12");
  EXPECT_EQ(quoted.style, KeyValueStyle::quoted_comma);
  EXPECT_EQ(std::get<KeyedLine>(read_key_value_line("\"k\" = \"v\";")).style, KeyValueStyle::quoted_equals);
  auto bare = std::get<KeyedLine>(read_key_value_line("name_2.x = 값 \n"));
  EXPECT_EQ(bare.key, "name_2.x");
  EXPECT_EQ(bare.value, "값");
  for (const char* refused : {"}\n", "\"a\": [\n", "\"a\": {", "f(x);\n", "\"k\" = v\n", "a b: c\n"})
    EXPECT_TRUE(std::holds_alternative<RefusedLine>(read_key_value_line(refused))) << refused;

  EXPECT_EQ(with_trailing_comma("  \"a\": 1 ,  \r\n", true), "  \"a\": 1 ,\r\n");
  EXPECT_EQ(with_trailing_comma("  \"a\": 1,\n", false), "  \"a\": 1\n");
  EXPECT_EQ(with_trailing_comma("x", true), "x,");

  auto lines = split_lines("a: 1\n# c\nb = 2\n");
  auto hunk = read_key_value_hunk(lines);
  ASSERT_TRUE(hunk);
  EXPECT_EQ(hunk->key_count(), 2u);
  auto twice = split_lines("a: 1\na: 2\n");
  EXPECT_FALSE(read_key_value_hunk(twice));
  EXPECT_EQ(bracket_tally(split_lines("{[(\n)]\n")), (BracketTally{1, 0, 0}));
}

}  // namespace
}  // namespace bm::merge
