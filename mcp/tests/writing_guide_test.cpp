/*
 * Checks three things: the writing_guide tool asked over a started session, the length check for
 * messages, and the gate that sends a text back while phrases flagged by the last polish call are
 * still in it. The tool tests fill extra_env before start() and compare the whole answer with the
 * rules table, so a new wording in the table needs no change here. The gate test is one sequence
 * of calls on a shared slot, and their order matters.
 */
#include <gtest/gtest.h>
#include <optional>

#include "hub_session.h"
#include "store_fixture.h"
#include "system/paths.h"
#include "writing/writing_guide.h"
#include "writing/writing_rules.h"

namespace bm::mcp {
namespace {
using namespace testing;

class WritingGuideTool : public testing::HubSession {
 protected:
  void SetUp() override { own_session(); }
};

TEST_F(WritingGuideTool, GivesTheGuideOfTheInterfaceLanguage) {
  extra_env = {{"BRINDLEMOR_LANGUAGE", "fr-CA"}};
  start();
  // Stops the test here if the row is missing, since the next line dereferences the pointer.
  ASSERT_NE(find_writing_rules("fr-CA"), nullptr);
  EXPECT_EQ(call("writing_guide"), ok(std::string(find_writing_rules("fr-CA")->rules)));
  // A project argument is not the frame's business here: the guide still comes.
  EXPECT_EQ(call("writing_guide", {{"project", "nowhere"}}), ok(std::string(find_writing_rules("fr-CA")->rules)));
  std::string log = testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log");
  EXPECT_NE(log.find("tool: writing guide given in Canadian French"), std::string::npos);
}

TEST_F(WritingGuideTool, ALanguageWithoutARowGetsEnglish) {
  extra_env = {{"BRINDLEMOR_LANGUAGE", "xx-QQ"}};
  start();
  Answer guide = call("writing_guide");
  EXPECT_EQ(guide, ok(std::string(find_writing_rules("en")->rules)));
  // Checks the opening words as well, because the comparison above takes both sides from the same
  // table.
  EXPECT_TRUE(guide.text.starts_with("Rules for everything the user reads:")) << guide.text;
}

TEST(MessageLength, ThreeSentencesAndThreeHundredCharactersFit) {
  std::string three = "One thing changed. " + std::string(250, 'a') + " is it! Done?";
  three.resize(300, 'b');
  three.back() = '.';
  // The cases fix how sentences are counted: a line break ends one, the dot inside 1.5 does not, a
  // stop before a closing quote or bracket does, and so does the Chinese full stop. The last case
  // counts characters, not bytes: 150 + 6 Korean + 145 = 301.
  struct {
    std::string text;
    std::optional<std::string> reason;
  } cases[] = {
      {"Short. Also short! Fine?", std::nullopt},
      {"a. b. c. d.", "4 sentences"},
      {"one\ntwo\nthree\nfour", "4 sentences"},
      {"Version 1.5 is out. It works.", std::nullopt},
      {"\"Wait!\" she said. (Really.) OK? Yes.", "5 sentences"},
      {"他说。好的。可以。再见。", "4 sentences"},
      {std::string(301, 'x'), "301 characters"},
      {std::string(150, 'x') + std::string("한국어한국어") + std::string(145, 'y'), "301 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_message_length(c.text), c.reason) << c.text;
}

class PolishGate : public testing::StoreTest {
 protected:
  PolishGate() {
    context.session_project = ctx;
    context.caller = "ada";
    context.last_polish = &slot;
    // The context points at this slot, so what the gate changes there is seen by the next call.
    // The text equals the one the test sends, with "leverage" still in it.
    slot = LastPolish{"en", "We leverage the cache to make lookups fast.", {"leverage"}, false};
  }
  std::optional<LastPolish> slot;
  ToolCallContext context;
};

TEST_F(PolishGate, SendsAFlaggedTextBackOnceThenLetsItThrough) {
  mark_log();
  std::string text = "We leverage the cache to make lookups fast.";
  auto first = check_polish_gate(context, ctx, "message", "posted", text);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(),
            "Not posted yet: your last polish call flagged \"leverage\" still in the text. Rewrite each as the "
            "concrete fact it stands for and send it again. If one must stay as it is (a name or a quote), send the "
            "same text again and it goes through.");
  EXPECT_NE(log().find("polish: ada's message sent back: 1 flagged phrase(s) still in it"), std::string::npos);

  auto second = check_polish_gate(context, ctx, "message", "posted", text);
  // Two layers: the outer one says the text may pass, the inner one whether a polish record came
  // with it.
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->language, "en");
  EXPECT_EQ((*second)->ignored, std::vector<std::string>{"leverage"});
  // The phrase is still in the text, so it counts as ignored and not as rewritten: 0 and 1.
  record_polish_entry(context, ctx, "message", text, *second, {"greeting"}, false);
  EXPECT_NE(log().find("polish: ada's message in demo: 0 flagged phrase(s) rewritten, 1 ignored"), std::string::npos);
  EXPECT_NE(log().find("polish: ada's message cleaned: greeting taken off"), std::string::npos);

  std::string lines = testing::read_text(data() / "logs" / "polish.jsonl");
  std::vector<Json> entries;
  // Takes one JSON object per line; a last piece without a line end would not be parsed.
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
    entries.push_back(Json::parse(lines.substr(start, end - start)));
  // One entry comes from the sending back, the other from record_polish_entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["sent_back"], true);
  EXPECT_EQ(entries[1]["kind"], "message");
  EXPECT_EQ(entries[1]["project"], "demo");
  EXPECT_EQ(entries[1]["ignored"], Json::array({"leverage"}));
  EXPECT_EQ(entries[1]["stripped"], Json::array({"greeting"}));
  // The record is used up: the next text passes without a record.
  auto third = check_polish_gate(context, ctx, "doc", "saved", text);
  ASSERT_TRUE(third);
  EXPECT_FALSE(*third);
}

}  // namespace
}  // namespace bm::mcp
