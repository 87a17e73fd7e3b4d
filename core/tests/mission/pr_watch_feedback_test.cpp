// Which review feedback of GitHub's three shapes becomes an item, and with what key.
#include "mission/pr_watch/feedback.h"

#include <gtest/gtest.h>
#include <optional>

#include "support/app_log.h"

namespace bm::mission {
namespace {

// Names pull request 7, so the calls checked against it have to pass that number.
const char* const kIgnored = "pr-watch: feedback on PR #7 ignored: its author is not an owner, member or collaborator";

// Gives a review that is kept as it stands when the login is an ordinary one and the association
// is accepted. Values in extra replace the defaults of the same key, so each case changes only
// what it is about.
Json review(const char* login, const char* association, Json extra = Json::object()) {
  Json r = {{"state", "CHANGES_REQUESTED"}, {"author", {{"login", login}}}, {"authorAssociation", association},
            {"body", "Please rename."}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// Silence and refusal are kept apart: an outsider's feedback is logged as ignored, while bots, the
// author, empty logins and approvals are dropped without that line.
TEST(PrFeedback, BotsTheAuthorAndOutsidersGiveNoItem) {
  struct {
    const char* name;
    Json element;
    bool kept;
    bool logged;
  } cases[] = {
      {"a member", review("carol", "MEMBER"), true, false},
      {"an owner, spelled loosely", review("carol", " owner "), true, false},
      {"a collaborator by the REST key", [] {
         // The default key has to be erased, so that the item can only be kept by reading
         // author_association.
         Json r = review("carol", "x");
         r.erase("authorAssociation");
         r["author_association"] = "COLLABORATOR";
         return r;
       }(), true, false},
      {"dependabot", review("dependabot[bot]", "MEMBER"), false, false},
      {"Renovate", review("Renovate", "MEMBER"), false, false},
      {"ci_bot", review("ci_bot", "MEMBER"), false, false},
      {"deploy-bot", review("deploy-bot", "MEMBER"), false, false},
      {"the author in other letters", review("ALICE", "MEMBER"), false, false},
      {"no login", review("", "MEMBER"), false, false},
      {"a contributor", review("dave", "CONTRIBUTOR"), false, true},
      {"no association", review("dave", "NONE"), false, true},
      {"approved", review("carol", "MEMBER", {{"state", "APPROVED"}}), false, false},
      {"lower-case state", review("carol", "MEMBER", {{"state", " changes_requested "}}), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew before each call, so a line logged by an earlier case cannot count for this
    // one.
    bm::testing::LogSince log;
    auto items = review_items(7, "alice", Json::array({c.element}));
    EXPECT_EQ(items.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(log.has(kIgnored), c.logged) << log.text();
  }
  EXPECT_TRUE(review_items(7, "alice", Json::object()).empty());
  EXPECT_EQ(pr_author_login(Json{{"author", " plain "}}), "plain");
  EXPECT_EQ(pr_author_login(Json{{"user", {{"login", "rest"}}}}), "rest");
  EXPECT_EQ(pr_author_login(Json{{"author", 5}}), "");
  // A separator has to stand before "bot". "robot" merely ends in those letters and is an ordinary
  // login.
  EXPECT_TRUE(is_bot_or_self("brindlemor-bot", ""));
  EXPECT_FALSE(is_bot_or_self("robot", ""));
}

TEST(PrFeedback, ReviewsAndCommentsBecomeItemsWithStableKeys) {
  Json reviews = Json::array({review("carol", "MEMBER", {{"body", "  "}, {"id", "PRR_kw1"}}),
                              review("carol", "MEMBER", {{"id", nullptr}})});
  auto items = review_items(7, "alice", reviews);
  ASSERT_EQ(items.size(), 2u);
  // The blank body is replaced by a standard sentence, so the item still tells what is wanted.
  EXPECT_EQ(items[0], (FeedbackItem{std::nullopt, "pr:7:review:PRR_kw1", "PRR_kw1", "carol", "CHANGES_REQUESTED",
                                    "Reviewer requested changes on this pull request.", std::nullopt}));
  // Positions count from zero, so the second review is review-1.
  EXPECT_EQ(items[1].key, "pr:7:review:review-1") << "no usable id: its position";

  auto comment = [](Json extra) {
    Json c = {{"user", {{"login", "carol"}}}, {"author_association", "MEMBER"}, {"body", " Use a constant. "}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    return c;
  };
  // By position, 1 and 3 are resolved and 4 has no text, which leaves 0, 2, 5 and 6 as items.
  Json comments = Json::array({
      comment({{"id", 912}, {"path", "src/a.rs"}, {"line", nullptr}, {"original_line", 40}}),
      comment({{"isResolved", true}}),
      comment({{"isResolved", false}, {"resolved", true}, {"databaseId", 5}}),
      comment({{"resolved", true}}),
      comment({{"body", "   "}}),
      comment({{"path", " "}, {"line", -3}, {"id", -1}}),
      comment({{"path", "b.rs"}, {"line", 8}, {"id", "  "}}),
  });
  auto found = comment_items(7, "alice", comments);
  ASSERT_EQ(found.size(), 4u);
  // line is null, so original_line supplies the 40. The numeric id becomes text in the key.
  EXPECT_EQ(found[0], (FeedbackItem{40, "pr:7:comment:912", "912", "carol", "COMMENT", "Use a constant.", "src/a.rs"}));
  EXPECT_EQ(found[1].key, "pr:7:comment:5") << "isResolved false is final";
  // A blank path, a negative line and a negative id all count as absent. The key uses position 5
  // in the input, not the place among the kept items, so skipped comments still count.
  EXPECT_EQ(found[2], (FeedbackItem{std::nullopt, "pr:7:comment:comment-5", "comment-5", "carol", "COMMENT",
                                    "Use a constant.", std::nullopt}));
  // An id of blanks is no id either, so position 6 takes over.
  EXPECT_EQ(found[3], (FeedbackItem{8, "pr:7:comment:comment-6", "comment-6", "carol", "COMMENT", "Use a constant.",
                                    "b.rs"}));
  // Only whole numbers can be ids.
  EXPECT_EQ(feedback_id(Json{{"id", 3.5}}), std::nullopt);
  EXPECT_EQ(feedback_id(Json{{"id", " x "}}), " x ") << "a usable string stays as it is";
}

}  // namespace
}  // namespace bm::mission
