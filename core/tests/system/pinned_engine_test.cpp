/*
 * Checks three small pieces of choosing an engine for a task: the route for a task pinned to an
 * engine, the names of the task kinds and the splitting of text into words. The route starts from
 * the pin's health row and searches the candidates in the given order when that engine is limited.
 */
#include "system/pinned_engine.h"

#include <gtest/gtest.h>

#include "system/word_set.h"

namespace bm::system {
namespace {

TEST(RoutePinnedEngine, KeepsHandsOnOrWaits) {
  const std::vector<std::string> order{"claude", "codex", "grok"};
  struct Case {
    const char* what;
    std::string pinned;
    std::vector<EngineHealth> health;
    PinnedRoute want;
  } cases[] = {
      {"a free pin stands though every other engine is limited", "codex",
       {{"claude", true}, {"codex", false}, {"grok", true}},
       {"codex", "codex", std::nullopt, false, false}},
      {"a limited pin goes to the first free candidate", "claude",
       {{"claude", true}, {"codex", true}, {"grok", false}},
       {"grok", "claude", "token_limit_reached", true, false}},
      {"no candidate left: the pin waits", "claude",
       {{"claude", true}, {"codex", true}},  // grok has no health row
       {"claude", "claude", "token_limit_no_stand_in", false, true}},
      {"a pin no row carries stands without a reason", "tav",
       {{"claude", true}, {"codex", false}},
       {"tav", "tav", std::nullopt, false, false}},
      {"names compare exactly", "claude",
       {{"Claude", true}, {"claude", false}},
       {"claude", "claude", std::nullopt, false, false}},
      {"the first row with the name decides", "claude",
       {{"claude", true}, {"claude", false}, {"codex", false}},
       {"codex", "claude", "token_limit_reached", true, false}},
      {"a candidate in an outage is no stand-in", "claude",
       {{"claude", true}, {"codex", false, true}, {"grok", true}},
       {"claude", "claude", "token_limit_no_stand_in", false, true}},
  };
  // A candidate needs a health row that shows neither a limit nor an outage. Without one the route
  // stays on the pin and is marked as waiting, with its own reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(route_pinned_engine(c.pinned, order, c.health), c.want);
  }
}

TEST(TaskKindText, NamesEachKindInOrder) {
  EXPECT_EQ(task_kind_text(TaskKind::CustomerInquiry), "CustomerInquiry");
  EXPECT_EQ(task_kind_text(TaskKind::BugFix), "BugFix");
  EXPECT_EQ(task_kind_text(TaskKind::Feature), "Feature");
  EXPECT_EQ(task_kind_text(TaskKind::Research), "Research");
  EXPECT_EQ(task_kind_text(TaskKind::Review), "Review");
  EXPECT_EQ(task_kind_text(TaskKind::General), "General");
}

TEST(WordSet, SplitsLowerCasesAndDropsShortWords) {
  using Words = std::set<std::string>;
  // Hyphen and underscore stay inside a word while the dot splits, so cli_main.rs gives cli_main
  // and rs. Words under three bytes, such as in and rs, are dropped.
  EXPECT_EQ(word_set("Fix the DB-lock bug in cli_main.rs"), (Words{"fix", "the", "db-lock", "bug", "cli_main"}));
  EXPECT_EQ(word_set(""), Words{});
  EXPECT_EQ(word_set(" .,;!? \t\n"), Words{});
  EXPECT_EQ(word_set("버그 ab"), (Words{"버그"}));  // two Korean letters are six bytes
  // Lower-casing goes beyond ASCII, so three spellings fall into one entry.
  EXPECT_EQ(word_set("ÉTÉ été Été"), (Words{"été"}));
  EXPECT_EQ(word_set("x1 ２３４ v2.0"), (Words{"２３４"}));  // full-width digits are numeric
}

}  // namespace
}  // namespace bm::system
