/*
 * Checks how @names in notes and messages are read and then matched to bots. The table tests cover
 * pure text parsing; the routing tests write hubs and bot files into a temp folder and look at the
 * plan built from them. A plan holds one step per distinct name, in text order: a bot to ask, the
 * author's own mention, or an offer when no callable bot has that name. The hub passed in decides
 * which bots are callable, and passing none widens the search to other projects.
 */
#include "bot/mentions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// Names come back in lower case. A mention that opens the text is cut off together with the
// separators after it, while one further in keeps the whole trimmed text as its request, because
// the words before it may matter.
TEST(NoteMentions, ReaderTable) {
  struct Case {
    std::string text;
    std::vector<BotMention> mentions;
  };
  const std::string mid = "Could @ops look at the deploy?";
  // A name may have 32 characters; with 33 there is no mention at all, not a shortened one. Text
  // in backticks is skipped, and a double-backtick span ends only at another double, so the single
  // one inside it does not expose @ops. Repeats in another case count once: @ops gets the rest of
  // the text, @qa the whole.
  const std::vector<Case> cases = {
      {"  @ops: deploy the fix  ", {{"ops", "deploy the fix"}}},
      {"@Ops , - : now", {{"ops", "now"}}},
      {"@ops", {{"ops", ""}}},
      {mid, {{"ops", mid}}},
      {"write to ada@ops.com", {}},
      {"x@ops 1@ops _@ops -@ops .@ops", {}},
      {"run `@ops` later", {}},
      {"``a ` @ops`` @qa", {{"qa", "``a ` @ops`` @qa"}}},
      {"``a`` @qa", {{"qa", "``a`` @qa"}}},
      {"@" + std::string(33, 'a') + " hi", {}},
      {"@" + std::string(32, 'a') + " hi", {{std::string(32, 'a'), "hi"}}},
      {"@ops and @OPS and @qa", {{"ops", "and @OPS and @qa"}, {"qa", "@ops and @OPS and @qa"}}},
      {"(@봇_1) 확인", {{"봇_1", "(@봇_1) 확인"}}},
      {"no mention here", {}},
      {"@ alone", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bot_mentions(c.text), c.mentions) << c.text;
}

TEST(MessageMentions, AFullStopDoesNotPreventAMention) {
  // This reader is looser than the note parser: a full stop before the @ and backticks around it
  // are both accepted. A letter or digit before it still rules the mention out.
  EXPECT_EQ(message_mention_names("done.@Ops and `@qa` x@no 9@no"), (std::vector<std::string>{"ops", "qa"}));
  // Whole names must match, so @opsx selects neither ops nor opsx2.
  EXPECT_EQ(mentioned_names("ping @Ops, not @opsx or x@qa", {"ops", "opsx2", "qa"}), (std::set<std::string>{"ops"}));
}

TEST(NoteKinds, ByTheRefsKind) {
  EXPECT_EQ(note_kind("crm:abc"), "CRM note");
  EXPECT_EQ(note_kind("cal:1"), "calendar event");
  EXPECT_EQ(note_kind("issue:3"), "issue comment");
  EXPECT_EQ(note_kind("doc:Plan"), "document comment");
  EXPECT_EQ(note_kind("issue"), "issue comment");
}

// Two hubs with their own bots, plus Helper in the shared folder, which is limited to the mill
// project.
class MentionRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [hub, project] : {std::pair{shop(), "shop"}, std::pair{mill(), "mill"}}) {
      fs::create_directories(hub);
      // Doubled braces are fmt's escape for literal ones, so the file reads {"path":"/work/shop"}.
      testing::write_file(hub / "folder.json", fmt::format("{{\"path\":\"/work/{}\"}}", project));
    }
    bot(shop() / "bots", "Ops");
    bot(shop() / "bots", "Reviewer", R"(,"formerly":["critic"])");
    bot(mill() / "bots", "Miller");
    bot(root.path() / "bots", "Helper", R"(,"projects":["mill-22222222"])");
  }
  // The extra text is spliced in raw before the closing brace, so it has to start with a comma to
  // keep the JSON valid.
  static void bot(const fs::path& folder, const std::string& name, const std::string& more = "") {
    testing::write_file(folder / (system::to_lower(name) + ".json"),
                        fmt::format(R"({{"name":"{}","role":"r","engine":"claude","created":1{}}})", name, more));
  }
  fs::path shop() const { return root.path() / "hub" / "shop-11111111"; }
  fs::path mill() const { return root.path() / "hub" / "mill-22222222"; }
  testing::TempDir root;
};

TEST_F(MentionRouting, MessagesReachTheBotsTheyName) {
  // Bots follow the order of the text, a repeat is dropped, and an unknown name is passed over
  // without an error.
  auto bots = mentioned_bots(hub_bots_location(shop()), "@reviewer and @ops, again @OPS, and @nobody");
  ASSERT_EQ(bots.size(), 2u);
  EXPECT_EQ(bots[0].name, "Reviewer");
  EXPECT_EQ(bots[1].name, "Ops");
  EXPECT_TRUE(mentioned_bots(hub_bots_location(shop()), "no at sign").empty());
}

TEST_F(MentionRouting, ANoteGoesToTheFirstBotItNames) {
  // An unknown name does not stop the plan; it becomes an offer and the next name is still
  // resolved. Since @critic does not open the note, its request is the full text.
  auto plan = plan_note_mentions(root.path(), shop(), "@ghost @critic", "issue:4", "Me");
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.kind, "issue comment");
  EXPECT_EQ(plan.steps[0].kind, MentionStep::Kind::offer);
  EXPECT_EQ(plan.steps[0].mention.name, "ghost");
  EXPECT_EQ(plan.steps[1].kind, MentionStep::Kind::bot);
  EXPECT_EQ(plan.steps[1].bot->name, "Reviewer");  // by its former name
  EXPECT_EQ(plan.steps[1].hub_folder, shop());
  EXPECT_EQ(plan.steps[1].request, "@ghost @critic");

  auto bare = plan_note_mentions(root.path(), shop(), "@ops", "issue:4", "Me");
  ASSERT_EQ(bare.steps.size(), 1u);
  // A bare mention leaves an empty request, which is filled with a sentence built from the note's
  // kind.
  EXPECT_EQ(bare.steps[0].request, "Handle this issue comment.");
}

TEST_F(MentionRouting, ABotsOwnMentionIsNotHandedBack) {
  testing::LogSince log;
  // The author " OPS " is matched after trimming and lowering. The own step stays in the plan, so
  // Reviewer is still found at index 1.
  auto plan = plan_note_mentions(root.path(), shop(), "@ops: @reviewer please check", "doc:Plan", " OPS ");
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].kind, MentionStep::Kind::own);
  EXPECT_EQ(plan.steps[1].bot->name, "Reviewer");
  EXPECT_TRUE(log.has("bot: document comment on doc:Plan is @ops's own: not handed back to it"));
}

TEST_F(MentionRouting, ABotOfAnotherProjectIsReachedOnlyWithoutAHub) {
  testing::LogSince log;
  // Miller belongs to the mill hub, so from shop nothing is routed and the log says why.
  EXPECT_FALSE(route_mentions(root.path(), shop(), "@miller hi", "crm:9", "Me", {}).has_value());
  EXPECT_TRUE(log.has("bot: CRM note on crm:9 names @miller, which is no bot callable in shop-11111111: ignored"));
  auto anywhere = plan_note_mentions(root.path(), std::nullopt, "@miller hi", "crm:9", "Me");
  ASSERT_EQ(anywhere.steps.size(), 1u);
  EXPECT_EQ(anywhere.steps[0].kind, MentionStep::Kind::bot);
  // The step carries the hub where the bot was found, since the caller gave none.
  EXPECT_EQ(anywhere.steps[0].hub_folder, mill());
}

TEST_F(MentionRouting, ASharedBotLimitedToOneProjectWorksOnlyThere) {
  EXPECT_EQ(plan_note_mentions(root.path(), shop(), "@helper", "cal:1", "Me").steps[0].kind, MentionStep::Kind::offer);
  EXPECT_EQ(plan_note_mentions(root.path(), mill(), "@helper", "cal:1", "Me").steps[0].kind, MentionStep::Kind::bot);
  auto anywhere = plan_note_mentions(root.path(), std::nullopt, "@helper", "cal:1", "Me");
  ASSERT_EQ(anywhere.steps[0].kind, MentionStep::Kind::bot);
  // Helper's file lies outside both hubs, so the folder here comes from its project list.
  EXPECT_EQ(anywhere.steps[0].hub_folder, mill());
}

}  // namespace
}  // namespace bm::bot
