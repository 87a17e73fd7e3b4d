/*
 * Checks the store's text helpers by feeding each one fixed inputs and comparing the result with a
 * literal. Ticket keys, suggestion labels, criteria lists, decimals, bigrams and summaries are
 * covered separately. The tests share no state and need no order. Most are tables whose failure
 * message prints the input, so a new rule is best added as one more row.
 */
#include "store/store_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace bm::mcp {
namespace {

// At most one numeric suffix may follow the key and it is dropped: BRI-12-3 gives BRI-12, while
// BRI-12-3-4 gives nothing. The Ä literal is split because a hex escape would otherwise take in
// the B after it as one more digit.
TEST(TicketKeys, RecogniseOnlyPrefixDashDigits) {
  struct {
    const char* text;
    const char* key;  // nullptr: none
  } cases[] = {
      {"BRI-12", "BRI-12"},   {"A1B-007", "A1B-007"}, {"BRI-12-3", "BRI-12"}, {"BRI-12-3-4", nullptr},
      {"BRI-", nullptr},      {"BRI-1x", nullptr},    {"bri-12", nullptr},    {"1BR-12", nullptr},
      {"\xc3\x84" "B-1", nullptr}, {" BRI-12", nullptr}, {"BRI", nullptr},     {"BRI-12-", nullptr},
  };
  for (const auto& c : cases) {
    auto key = parse_ticket_key(c.text);
    if (c.key)
      EXPECT_EQ(key, c.key) << c.text;
    else
      EXPECT_FALSE(key) << c.text;
  }
}

TEST(SuggestedTickets, LabelsMatchByteForByte) {
  EXPECT_TRUE(is_suggested_label("Suggested"));
  EXPECT_TRUE(is_suggested_label("추천"));
  EXPECT_TRUE(is_suggested_label("सुझाया गया"));
  EXPECT_FALSE(is_suggested_label("suggested"));
  EXPECT_FALSE(is_suggested_label("Suggested "));
}

// The presence of a mission key counts, not its value: "mission":null already rules the issue out.
// Labels must be a list, in which entries that are not text, such as 3, are skipped.
TEST(SuggestedTickets, IssuesHeldByAMissionAreNotSuggestions) {
  struct {
    const char* issue;
    bool suggested;
  } cases[] = {
      {R"({"status":"todo","labels":["Vorgeschlagen"]})", true},
      {R"({"status":"todo","labels":["Vorgeschlagen"],"mission":null})", false},
      {R"({"status":"todo","follows":0})", true},
      {R"({"status":"doing","follows":0})", false},
      {R"({"status":"todo","labels":[3,"Suggested"],"workflow":"w"})", false},
      {R"({"status":"todo","labels":[3,"Suggested"]})", true},
      {R"({"status":"todo","labels":"Suggested","github":1})", false},
      {R"({"status":"todo","labels":"Suggested"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_suggested_issue(Json::parse(c.issue)), c.suggested) << c.issue;
}

// A quiet flag turns into a number, true to 1.0 and false to 0.0, while 2.5 stays. A check that is
// not text is dropped but its entry stays; entries without text vanish.
TEST(CriteriaArgument, KeepsTextsAndObjectsWithText) {
  Json arg = Json::parse(R"(["tests pass", {"text": "lint", "check": "make lint", "quiet": true}, 5,
                             {"check": "x"}, {"text": "slow", "quiet": 2.5}, {"text": "t", "check": 3, "quiet": false}])");
  auto got = parse_criteria_arg(&arg);
  std::vector<CriterionInput> want = {
      {"tests pass", std::nullopt, std::nullopt},
      {"lint", "make lint", 1.0},
      {"slow", std::nullopt, 2.5},
      {"t", std::nullopt, 0.0},
  };
  EXPECT_EQ(got, want);
  Json text = "tests pass";
  EXPECT_TRUE(parse_criteria_arg(&text).empty());
  EXPECT_TRUE(parse_criteria_arg(nullptr).empty());
}

// Two decimals, then trailing zeros go: 2.499 rounds to 2.50 and prints 2.5.
TEST(MissionTexts, FormatDecimal) {
  struct {
    double in;
    const char* out;
  } cases[] = {{0.5, "0.5"}, {2, "2"}, {1.25, "1.25"}, {-3, "-3"}, {0, "0"}, {10, "10"}, {1.005, "1"}, {2.499, "2.5"}};
  for (const auto& c : cases) EXPECT_EQ(format_decimal(c.in), c.out) << c.in;
  EXPECT_EQ(format_decimal(NAN), "nan");
}

// Pairs are counted in characters, not bytes, after lower-casing; a one-letter word stands for
// itself.
TEST(MissionTexts, Bigrams) {
  EXPECT_EQ(text_bigrams("A b-CD"), (std::set<std::string>{"a", "b", "cd"}));
  EXPECT_EQ(text_bigrams("build"), (std::set<std::string>{"bu", "ui", "il", "ld"}));
  EXPECT_TRUE(text_bigrams("").empty());
  EXPECT_EQ(text_bigrams("ÄÖ 한국"), (std::set<std::string>{"äö", "한국"}));
}

TEST(MissionTexts, Labels) {
  EXPECT_EQ(mission_label(7, "ABC-12"), "ABC-12 (mission 7)");
  EXPECT_EQ(mission_label(-2, std::nullopt), "mission -2");
}

// Leading newlines are skipped, but a line of blanks or a lone carriage return counts as the first
// line and trims to nothing.
TEST(MissionTexts, FirstLineSummary) {
  EXPECT_EQ(first_line_summary("\n\n  fix the login  \nmore\n"), "fix the login");
  EXPECT_EQ(first_line_summary("   \nsecond"), "");
  EXPECT_EQ(first_line_summary("\r\nsecond"), "");
  EXPECT_EQ(first_line_summary(""), "");
  std::string long_line(250, 'e');
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(first_line_summary(long_line).size(), 200u);
  // The limit is 200 characters, and é takes two bytes, hence 400.
  EXPECT_EQ(first_line_summary(accented).size(), 400u);
}

TEST(MissionTexts, TicketNumber) {
  EXPECT_EQ(ticket_number("ABC-12", "ABC"), 12);
  EXPECT_EQ(ticket_number("ABC-012-3", "ABC"), 12);
  EXPECT_FALSE(ticket_number("ABC-12", "AB"));
  EXPECT_FALSE(ticket_number("abc-12", "ABC"));
  // Twenty nines do not fit in 64 bits, so there is no number.
  EXPECT_FALSE(ticket_number("ABC-99999999999999999999", "ABC"));
}

}  // namespace
}  // namespace bm::mcp
