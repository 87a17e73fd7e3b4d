/*
 * Checks the polishing of text from its rule table up to the finished report. The first tests call
 * the parts directly: the lookup of rules by language, the tidying of line ends and Korean
 * particles, and the gate that holds a flagged text back once. The gate works on an optional slot
 * that holds the last polish, and the fixture tests show the tool filling that same kind of slot
 * in the server state. They also read the two logs a polish writes, inside a temporary home
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "agent/ipc_owner.h"
#include "writing/polish_gate.h"
#include "writing/polish_tool.h"
#include "server/server.h"
#include "store_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/log.h"
#include "system/paths.h"
#include "writing/writing_rules.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;

using testing::read_text;

// The fixed index pins the order of the table, and comparing addresses shows that the lookup hands
// out the table's own row. A new row placed before en-GB breaks both checks.
TEST(WritingRules, RowsFollowTheLanguageTable) {
  EXPECT_EQ(writing_rules_table()[8].code, "en-GB");
  EXPECT_EQ(&writing_rules_entry("en-GB"), &writing_rules_table()[8]);
  EXPECT_EQ(writing_rules_entry("").code, "en");
  // A full locale name is accepted: region and encoding do not keep de_DE.UTF-8 from finding the
  // German row.
  EXPECT_EQ(writing_rules_entry("de_DE.UTF-8").name, "German");
  EXPECT_EQ(language_entry("zh-HK").name, "Traditional Chinese (Hong Kong)");
  for (const auto& row : writing_rules_table()) {
    // The opening line, eight numbered rules and the closing line, in every language.
    EXPECT_NE(row.rules.find("\n\n1. "), std::string_view::npos) << row.code;
    // Searching for the line start as well as the number keeps an "8. " in the middle of a
    // sentence from counting as the eighth rule.
    EXPECT_NE(row.rules.find("\n8. "), std::string_view::npos) << row.code;
  }
  const auto& gb = writing_rules_entry("en-GB").rules;
  EXPECT_NE(gb.find("\"optimised\""), std::string_view::npos);
  EXPECT_NE(gb.find("\"programme\" except for software. Write dates day first: 18 November."), std::string_view::npos);
  EXPECT_TRUE(writing_rules_entry("en").rules.ends_with(
      "When it is written, read it once and delete every word the meaning survives without."));
}

TEST(TidyPolishedText, DropsSpacesAndTabsAtLineEndsOnly) {
  EXPECT_EQ(tidy_polished_text("a  \nb\t\n"), "a\nb\n");
  // The space is followed by a carriage return, not by the line feed, so it does not count as
  // standing at the line end and is kept.
  EXPECT_EQ(tidy_polished_text("a \r\nb"), "a \r\nb");
  // Here the blanks come after the carriage return and end the text, so they go while the carriage
  // return stays.
  EXPECT_EQ(tidy_polished_text("x\r \t"), "x\r");
  // The pair offers both forms of the object particle. "API" is read in Korean with a vowel at its
  // end, which takes 를, so that form is kept and the brackets go.
  EXPECT_EQ(tidy_polished_text("API을(를) 봅니다  "), "API를 봅니다");
  EXPECT_EQ(tidy_polished_text(""), "");
}

TEST(PolishGate, SendsBackOnceThenClears) {
  std::optional<LastPolish> slot = LastPolish{"en", "We leverage the cache to be robust.", {"leverage", "robust"}};
  // The new text differs from the polished one in capitals and a few words, yet it is still taken
  // as the same text, and "LEVERAGE" still counts as the flagged "leverage".
  auto first = polish_gate(slot, "We LEVERAGE the cache, robust enough now.");
  EXPECT_EQ(first.kind, PolishGateOutcome::Kind::sent_back);
  EXPECT_EQ(first.still_in, (std::vector<std::string>{"leverage", "robust"}));
  ASSERT_TRUE(slot);
  // This mark in the slot is what lets the second attempt through. Without it the same text would
  // be sent back forever.
  EXPECT_TRUE(slot->sent_back);

  auto second = polish_gate(slot, "We LEVERAGE the cache, robust enough now.");
  EXPECT_EQ(second.kind, PolishGateOutcome::Kind::cleared);
  // Clearing empties the slot, so the details survive only in the returned record. Phrases still
  // present are reported as ignored, not as rewritten.
  EXPECT_FALSE(slot);
  ASSERT_TRUE(second.record);
  EXPECT_TRUE(second.record->sent_back);
  EXPECT_EQ(second.ignored, (std::vector<std::string>{"leverage", "robust"}));
  EXPECT_TRUE(second.rewritten.empty());
}

TEST(PolishGate, RewrittenTextClearsAndUnrelatedTextPasses) {
  std::optional<LastPolish> slot = LastPolish{"en", "We leverage the cache for the build step.", {"leverage"}};
  // A text that does not resemble the polished one passes and leaves the slot untouched, so the
  // one refusal is still there for the text it was meant for.
  EXPECT_EQ(polish_gate(slot, "Totally different words here").kind, PolishGateOutcome::Kind::pass);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->sent_back);
  // Similar to the polished text but without the flagged word, so it clears at the first attempt
  // and the word is listed as rewritten.
  auto cleared = polish_gate(slot, "We use the cache for the build step.");
  EXPECT_EQ(cleared.kind, PolishGateOutcome::Kind::cleared);
  EXPECT_EQ(cleared.rewritten, (std::vector<std::string>{"leverage"}));
  EXPECT_FALSE(cleared.record->sent_back);

  // With punctuation alone there are no character pairs to compare, so the text passes although
  // the flagged phrase is in it.
  std::optional<LastPolish> tiny = LastPolish{"en", "!", {"!!"}};
  EXPECT_EQ(polish_gate(tiny, "!!").kind, PolishGateOutcome::Kind::pass);
  std::optional<LastPolish> none;
  EXPECT_EQ(polish_gate(none, "anything").kind, PolishGateOutcome::Kind::pass);
}

TEST(PolishGate, SimilarityIgnoresSpacesPunctuationAndCapitals) {
  EXPECT_TRUE(similar_texts("Build is GREEN, ship it.", "build is green ship it"));
  // Even equal texts are not similar when they are a single letter long, because one letter forms
  // no pair.
  EXPECT_FALSE(similar_texts("a", "a"));
  // The hyphen is dropped and the capital lowered before pairing, so "Ab-c" becomes "abc" with the
  // pairs "ab" and "bc".
  EXPECT_EQ(char_pairs("Ab-c").size(), 2u);
  // The flagged phrase is stored with spaces around it, and the message quotes it trimmed.
  EXPECT_EQ(sent_back_text("posted", {" delve ", "robust"}),
            "Not posted yet: your last polish call flagged \"delve\", \"robust\" still in the text. Rewrite each as the "
            "concrete fact it stands for and send it again. If one must stay as it is (a name or a quote), send the "
            "same text again and it goes through.");
}

class PolishTool : public ::testing::Test {
 protected:
  bm::testing::TempDir home;
  // Must stay declared after home, because members are built in order and this one reads the
  // folder's path.
  bm::testing::ScopedEnv home_env{"BRINDLEMOR_HOME", home.path().c_str()};
  bm::testing::ScopedEnv language_env{"BRINDLEMOR_LANGUAGE", "en"};
  ServerState state;

  // Left out, the client is empty, which stands for a call outside any session. The log then says
  // "no project" and "an agent".
  std::expected<std::string, std::string> polish(const Json& args, const std::optional<IpcClient>& client = {}) {
    return polish_tool(state, args, client);
  }
  std::string polish_log() const { return read_text(system::data_dir() / "logs" / "polish.jsonl"); }
  std::string app_log() const { return read_text(system::log_dir() / "brindlemor.log"); }
};

TEST_F(PolishTool, ReportsTheFixedTextThePhrasesAndTheRules) {
  auto report = polish({{"text", "  We leverage it.  \nIt is robust.\t\n"}});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with(
      "Polished text (English; particle pairs and trailing spaces fixed, nothing else changed):\n"
      "We leverage it.\nIt is robust.\n\n"
      "Rewrite these 2 phrase(s):\n"
      "- \"leverage\" x1: Write 'use'.\n"
      "- \"robust\" x1: Say what it withstands, with a number if there is one.\n"
      "A text you then post or save with one of these still in it is sent back once.\n\n"
      "Polish rules: Keep names,"))
      << *report;
  EXPECT_NE(report->find("\n\nWriting rules for English:\nRules for everything the user reads"), std::string::npos);
  EXPECT_NE(report->find("\nOpen-source writing tools for English (permissive licenses, refreshed nightly), for a "
                         "long text:\n- amperser/proselint (BSD-3-Clause): https://github.com/amperser/proselint\n"),
            std::string::npos);
  EXPECT_TRUE(state.polish_called);
  ASSERT_TRUE(state.last_polish);
  EXPECT_EQ(state.last_polish->label, "en");
  // The slot keeps the tidied text, not the raw input, so the gate later compares against what the
  // report showed.
  EXPECT_EQ(state.last_polish->text, "We leverage it.\nIt is robust.");
  EXPECT_EQ(state.last_polish->flagged, (std::vector<std::string>{"leverage", "robust"}));

  // The count is of the raw input. The first line is 2 spaces, 15 characters, 2 spaces and a line
  // break, so 20. The second is 13 characters, a tab and a line break, so 15. Together they make
  // 35.
  EXPECT_NE(app_log().find("tool: polish: 35 chars in English for no project by an agent, 2 phrase(s) flagged, "
                           "fixed true"),
            std::string::npos);
  // Parsing the whole file as one value works because this test polishes once and so leaves a
  // single record.
  Json logged = Json::parse(polish_log());
  EXPECT_EQ(logged["kind"], "polish");
  EXPECT_EQ(logged["lang"], "en");
  EXPECT_EQ(logged["chars"], 35);
  EXPECT_EQ(logged["flagged"], 2);
  EXPECT_EQ(logged["fixed"], true);
}

TEST_F(PolishTool, LanguageComesFromTheArgumentElseTheSettings) {
  auto german = polish({{"text", "Das ist nahtlos."}, {"language", "de_AT"}});
  ASSERT_TRUE(german);
  EXPECT_TRUE(german->starts_with("Polished text (German;"));
  EXPECT_NE(german->find("- \"nahtlos\" x1: Sagen, welcher Schritt wegfällt.\n"), std::string::npos);
  // German has no tools of its own: the ones for any language stand in.
  EXPECT_NE(german->find("Open-source writing tools for German (permissive licenses, refreshed nightly), for a long "
                         "text:\n- errata-ai/vale (MIT)"),
            std::string::npos);

  auto unknown = polish({{"text", "x"}, {"language", "klingon"}});
  EXPECT_TRUE(unknown->starts_with("Polished text (English;"));

  // Replaces the fixture's English setting for the rest of this test. The language argument below
  // is only spaces, which counts as not given, so the setting decides.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto fallback = polish({{"text", "API을(를) 봅니다"}, {"language", "  "}});
  EXPECT_TRUE(fallback->starts_with("Polished text (Korean; particle pairs and trailing spaces fixed, nothing else "
                                    "changed):\nAPI를 봅니다\n\nNo stock phrase found.\n\n"))
      << *fallback;
  // A polish that flags nothing still fills the slot, replacing the one from the call before.
  EXPECT_TRUE(state.last_polish->flagged.empty());
  EXPECT_EQ(state.last_polish->label, "ko");
}

TEST_F(PolishTool, BlankTextIsPolishedEmptyAndNotFixed) {
  // The text is trimmed to nothing, but trimming its ends is not counted as a fix. The log leaves
  // "fixed" out in that case instead of writing false, and still counts the 4 raw characters.
  ASSERT_TRUE(polish({{"text", "    "}}));
  EXPECT_EQ(state.last_polish->text, "");
  Json logged = Json::parse(polish_log());
  EXPECT_EQ(logged["chars"], 4);
  EXPECT_FALSE(logged.contains("fixed"));
}

TEST_F(PolishTool, MissingTextChangesNothing) {
  // A null counts as missing, while a value of the wrong type is named in the words a reader would
  // use.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "Missing argument \"text\"."},
      {Json{{"text", nullptr}}, "Missing argument \"text\"."},
      {Json{{"text", 3}}, "Argument \"text\" must be text, not a number."},
      {Json{{"text", Json::array({"a"})}}, "Argument \"text\" must be text, not a list."},
      {Json{{"text", true}}, "Argument \"text\" must be text, not true or false."},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(polish(args), std::unexpected(error)) << args.dump();
  // The arguments are checked before anything is recorded, so a refused call leaves no flag, no
  // slot and no log file.
  EXPECT_FALSE(state.polish_called);
  EXPECT_FALSE(state.last_polish);
  EXPECT_FALSE(fs::exists(system::data_dir() / "logs" / "polish.jsonl"));
}

TEST_F(PolishTool, InsideASessionTheLogNamesProjectAndAuthor) {
  bm::testing::TempDir ipc;
  auto owner = agent::ipc_owner_path(system::data_dir(), ipc.path());
  fs::create_directories(owner.parent_path());
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the polish below reads it. The folder name ends in a suffix, "-0a1b2c3d", which the
  // logged project name drops.
  std::ofstream(owner) << Json{{"directory", (system::data_dir() / "hub" / "demo-app-0a1b2c3d").string()},
                               {"author", "ada"}}
                              .dump();
  ASSERT_TRUE(polish({{"text", "ok"}}, make_ipc_client(ipc.path(), std::nullopt, std::nullopt)));
  EXPECT_NE(app_log().find("polish: 2 chars in English for demo-app by ada, 0 phrase(s) flagged, fixed false"),
            std::string::npos);
  Json logged = Json::parse(polish_log());
  EXPECT_EQ(logged["project"], "demo-app");
  EXPECT_EQ(logged["agent"], "ada");
}

}  // namespace
}  // namespace bm::mcp
