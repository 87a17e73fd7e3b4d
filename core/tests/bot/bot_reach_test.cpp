/*
 * Checks with two tables whether a bot may act on its own and which projects it covers. Each row
 * builds a fresh Bot with just the fields in question, so an unset field is tested as a case of
 * its own, apart from false or an empty list.
 */
#include "bot/bot_reach.h"

#include <gtest/gtest.h>

namespace bm::bot {
namespace {

// A bot with nothing set is autonomous. A king of JSON true or an hq that is a text excludes it
// even when autonomous is true, but the text "true" as king does not. An hq of another type leaves
// the autonomous field to decide.
TEST(BotIsAutonomous, OnlyTheKingsTrueAndAnHqTextExclude) {
  struct Case {
    const char* what;
    const char* key;
    Json value;
    std::optional<bool> autonomous;
    bool idle;
    bool want;
  } cases[] = {
      {"nothing set", nullptr, Json(), std::nullopt, false, true},
      {"king true", "king", Json(true), true, false, false},
      {"king false", "king", Json(false), std::nullopt, false, true},
      {"king the text true", "king", Json("true"), std::nullopt, false, true},
      {"hq a text", "hq", Json("main"), true, false, false},
      {"hq a number keeps autonomous", "hq", Json(3), false, false, false},
      {"hq an object keeps autonomous", "hq", Json::object({{"a", 1}}), true, false, true},
      {"idle", nullptr, Json(), true, true, false},
      {"autonomous false", nullptr, Json(), false, false, false},
  };
  for (const Case& c : cases) {
    Bot bot;
    bot.name = "Scout";
    if (c.key) bot.extra.set(c.key, c.value);
    bot.autonomous = c.autonomous;
    if (c.idle) bot.idle = 0;  // only whether it is set matters
    EXPECT_EQ(bot_is_autonomous(bot), c.want) << c.what;
  }
}

// Unless everywhere is true, both lists are ignored. With it, a project must be in the project
// list, if there is one, and not in the excepted list. Names are compared with their case, so
// "App" is not "app".
TEST(BotCoversProject, AnEverywhereBotCoversItsListedProjectsBarTheExcepted) {
  using Names = std::optional<std::vector<std::string>>;
  // An absent project list covers everything and an empty one covers nothing. That is why the rows
  // spell out an empty vector: Names{} alone would be an unset optional.
  struct Case {
    const char* what;
    std::optional<bool> everywhere;
    Names projects, except;
    std::vector<std::pair<const char*, bool>> covers;
  } cases[] = {
      {"a project's own bot", std::nullopt, Names{{"web"}}, Names{{"app"}}, {{"app", true}, {"other", true}}},
      {"everywhere false", false, Names{std::vector<std::string>{}}, std::nullopt, {{"app", true}}},
      {"everywhere, no lists", true, std::nullopt, std::nullopt, {{"app", true}, {"web", true}}},
      {"an empty project list", true, Names{std::vector<std::string>{}}, std::nullopt, {{"app", false}, {"", false}}},
      {"both lists", true, Names{{"app", "web", "api"}}, Names{{"web"}},
       {{"app", true}, {"web", false}, {"api", true}, {"docs", false}, {"App", false}}},
      {"except alone", true, std::nullopt, Names{{"web"}}, {{"web", false}, {"app", true}}},
  };
  for (const Case& c : cases) {
    Bot bot;
    bot.everywhere = c.everywhere;
    bot.projects = c.projects;
    bot.except = c.except;
    for (auto [project, want] : c.covers) EXPECT_EQ(bot_covers_project(bot, project), want) << c.what << ": " << project;
  }
}

}  // namespace
}  // namespace bm::bot
