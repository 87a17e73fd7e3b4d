/*
 * Checks the decoder that reduces an issue's JSON to a summary, both for the usual object and for
 * an array with one fixed place per key. The object tests add keys or comments to a minimal record
 * and state whether the whole text is accepted and what the summary then holds. The array tests
 * check that a value reads the same by place as by key. The remaining ones cover unusual status
 * text, the summary's weight and text after the end of the record.
 */
#include "hub/issue_wire.h"

#include <gtest/gtest.h>

#include "record_test_support.h"
#include "system/json_reader.h"

namespace bm::hub {
namespace {

// Takes bare key and value text without a leading comma, which is added here unless extra is
// empty. A key the base already has, such as title, ends up in the text twice.
std::string with(std::string_view extra) {
  return std::string(
             R"({"id":1,"title":"T","body":"b","status":"todo","assignee":"a","created":1,"updated":2,"comments":[])") +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

TEST(IssueWire, ReadsTheSummaryKeysOfAFullFile) {
  auto s = decode_issue_summary(bm::testing::fixture("hub", "issue_full.json"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, 12);
  EXPECT_EQ(s->status(), "doing");
  EXPECT_EQ(s->status_code(), BoardStatus::Code::doing);
  EXPECT_EQ(s->comment_count, 2u);
  EXPECT_EQ(s->author(), "alice");
  EXPECT_EQ(s->mission(), 7);
  EXPECT_EQ(s->labels(), (std::vector<std::string>{"bug", "ui"}));
  EXPECT_FALSE(s->waiting_on());  // a number is not text
  EXPECT_FALSE(s->goal_loop());
}

TEST(IssueWire, LooseTextFollowsAndDueFollowTheirRules) {
  // Any follows value except null counts as true, even false. A waitingOn that is not text is
  // ignored, while a wrong type in goalLoop, mission or labels refuses the whole record, as does a
  // repeated title. A nullptr column means the value must be absent.
  struct {
    const char* extra;
    bool ok;
    bool follows;
    const char* waiting_on;
    const char* due;
  } cases[] = {
      {R"("follows":false)", true, true, nullptr, nullptr},
      {R"("follows":null)", true, false, nullptr, nullptr},
      {R"("follows":{"id":3})", true, true, nullptr, nullptr},
      {R"("waitingOn":12)", true, false, nullptr, nullptr},
      {R"("waitingOn":"BRI-3")", true, false, "BRI-3", nullptr},
      {R"("due":"2026-03-01")", true, false, nullptr, R"("2026-03-01")"},
      {R"("due":812345678.5)", true, false, nullptr, "812345678.5"},
      {R"("due":null)", true, false, nullptr, nullptr},
      {R"("goalLoop":"yes")", false, false, nullptr, nullptr},
      {R"("mission":1.5)", false, false, nullptr, nullptr},
      {R"("body":7)", false, false, nullptr, nullptr},
      {R"("labels":[1])", false, false, nullptr, nullptr},
      {R"("unknown":{"deep":[1,{"x":null}]},"unknown2":[])", true, false, nullptr, nullptr},
      {R"("title":"again")", false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string text = with(c.extra);
    SCOPED_TRACE(text);
    auto s = decode_issue_summary(text);
    ASSERT_EQ(s.has_value(), c.ok) << (s ? "" : s.error());
    // A refused record has no summary to look into, so the remaining checks apply to accepted rows
    // alone.
    if (!s) continue;
    EXPECT_EQ(s->follows(), c.follows);
    EXPECT_EQ(s->waiting_on().has_value(), c.waiting_on != nullptr);
    if (c.waiting_on) {
      EXPECT_EQ(*s->waiting_on(), c.waiting_on);
    }
    EXPECT_EQ(s->due().has_value(), c.due != nullptr);
    if (c.due) {
      // Compared as JSON text, so a date keeps its quotes and a number stays bare.
      EXPECT_EQ(s->due()->dump(), c.due);
    }
  }
}

TEST(IssueWire, CommentShapes) {
  // A comment is either an object or an array of author, text and time. The author may be null and
  // unknown keys are passed over, but a missing text or time refuses the whole issue.
  struct {
    const char* comments;
    bool ok;
    const char* author;
  } cases[] = {
      {R"([{"author":null,"text":"t","time":5}])", true, nullptr},
      {R"([{"author":"carol","text":"t","time":5,"app":true,"x":1}])", true, "carol"},
      {R"([["dave","t",5.5]])", true, "dave"},
      {R"([{"author":"a","time":5}])", false, nullptr},
      {R"([{"author":"a","text":1,"time":5}])", false, nullptr},
      {R"([["a","t"]])", false, nullptr},
      {R"(null)", false, nullptr},
  };
  for (const auto& c : cases) {
    // Built by hand because with() already fixes the comments to an empty list.
    std::string text =
        std::string(
            R"({"id":1,"title":"T","body":"b","status":"todo","assignee":"a","created":1,"updated":2,"comments":)") +
        c.comments + "}";
    SCOPED_TRACE(text);
    auto s = decode_issue_summary(text);
    ASSERT_EQ(s.has_value(), c.ok) << (s ? "" : s.error());
    if (!s) continue;
    EXPECT_EQ(s->comment_count, 1u);
    EXPECT_EQ(s->author().has_value(), c.author != nullptr);
    if (c.author) {
      EXPECT_EQ(*s->author(), c.author);
    }
  }
}

TEST(IssueWire, ArrayOfNineteenValuesReadsLikeTheObject) {
  auto s = decode_issue_summary(bm::testing::fixture("hub", "issue_wire_array.json"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, 9);
  EXPECT_EQ(s->status(), "waiting");
  EXPECT_EQ(s->author(), "dave");
  EXPECT_EQ(s->comment_count, 2u);
  EXPECT_EQ(s->mission(), 11);
  EXPECT_TRUE(s->follows());
  EXPECT_EQ(s->waiting_on(), "BRI-2");
  EXPECT_EQ(s->starting(), "soon");
  EXPECT_EQ(s->start_failed(), false);
  EXPECT_EQ(s->retried(), "once");
  EXPECT_EQ(s->goal_loop(), true);
  // An array that stops after two values is refused rather than filled up with defaults.
  EXPECT_FALSE(decode_issue_summary(R"([9,"Array"])"));
}

TEST(IssueWire, EachArrayPlaceReadsAsItsKey) {
  // The order of the rows is the order of places in the array, so a row must not be moved. The
  // values differ from those of the base record, so that a value read from the wrong place can
  // show.
  const bm::testing::KeyValue places[] = {
      {"id", "5"},
      {"title", R"("t2")"},
      {"body", R"("b2")"},
      {"status", R"("doing")"},
      {"assignee", R"("x")"},
      {"created", "3.5"},
      {"updated", "4.5"},
      {"comments", R"([["c","t",1.5]])"},
      {"author", R"("au")"},
      {"unseen", "true"},
      {"mission", "4"},
      {"labels", R"(["l"])"},
      {"follows", "false"},
      {"waitingOn", R"("w")"},
      {"due", R"("2026-01-02")"},
      {"starting", R"("st")"},
      {"startFailed", "true"},
      {"retried", R"("r")"},
      {"goalLoop", "true"},
  };
  const std::string base_object = with("");
  Json base_array = Json::array();
  const Json base_document = Json::parse(base_object);
  // Copies the eight base values in the order they are iterated, which has to match the first
  // eight rows above.
  for (const Json& value : base_document) base_array.push_back(value);
  // Fills the other eleven places with null to reach all nineteen.
  for (std::size_t i = base_array.size(); i < std::size(places); ++i) base_array.push_back(nullptr);
  // The body is only checked to be text.
  bm::testing::expect_array_places_read_as_keys(places, base_array, base_object, decode_issue_wire, "body");
}

TEST(IssueWire, OtherStatusTextIsKeptAndPlainIssuesHaveNoExtraBlock) {
  auto custom = decode_issue_summary(with(R"("x":1)").replace(41, 4, "Done"));
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ(custom->status(), "Done");
  EXPECT_EQ(custom->status_code(), BoardStatus::Code::other);
  auto plain = decode_issue_summary(with(""));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->rare, nullptr);
  // A plain issue has no block for its rare keys and weighs 136; the one with unusual status text
  // weighs more.
  EXPECT_EQ(issue_summary_weight(*plain), 120u + 16u);
  EXPECT_GT(issue_summary_weight(*custom), issue_summary_weight(*plain));
}

TEST(IssueWire, TrailingTextIsRefusedByBothReadings) {
  // The record is complete before the extra brace. Both parsers must refuse it, or the same file
  // would be good for one reading and bad for the other.
  std::string text = with("") + " }";
  EXPECT_FALSE(decode_issue_summary(text));
  EXPECT_FALSE(system::parse_json_lenient(text));
}

}  // namespace
}  // namespace bm::hub
