/*
 * Checks the filters that decide whether a channel, state, topic, path or text concerns a bot, and
 * the helpers that read a watch's action and targets. Each filter is called directly on a
 * hand-filled BotWatch, without a hub or files. The filters tested with blank entries treat them
 * as if nothing had been set, so they accept everything.
 */
#include "bot/watch_filters.h"

#include <gtest/gtest.h>
#include <optional>

#include "bot/watch_glob.h"

namespace bm::bot {
namespace {

using Words = std::vector<std::string>;

TEST(WatchFilters, Channels) {
  BotWatch watch;
  EXPECT_TRUE(watch_covers_channel(watch, "anything"));
  // A lone "#" has no name left once the mark is stripped, so it does not narrow the watch.
  watch.channels = Words{"#"};
  EXPECT_TRUE(watch_covers_channel(watch, "ops"));
  watch.channels = Words{"#Ops"};
  EXPECT_TRUE(watch_covers_channel(watch, "ops"));
  EXPECT_TRUE(watch_covers_channel(watch, " #OPS "));
  EXPECT_FALSE(watch_covers_channel(watch, "ops-2"));
}

TEST(WatchFilters, StatesAndTopics) {
  BotWatch watch;
  watch.states = Words{" ", ""};
  EXPECT_TRUE(watch_accepts_state(watch, "done"));
  watch.states = Words{"Stalled"};
  EXPECT_TRUE(watch_accepts_state(watch, " stalled "));
  EXPECT_TRUE(watch_accepts_state(watch, "STALLED"));
  EXPECT_FALSE(watch_accepts_state(watch, "blocked"));

  watch.topics = Words{"deploy.*"};
  EXPECT_TRUE(watch_accepts_topic(watch, "Deploy.Failed"));
  EXPECT_FALSE(watch_accepts_topic(watch, "ci.failed"));
  // Without a wildcard the topic must match as a whole, though still in either case.
  watch.topics = Words{"deploy"};
  EXPECT_FALSE(watch_accepts_topic(watch, "deploy.failed"));
  EXPECT_TRUE(watch_accepts_topic(watch, "DEPLOY"));
  watch.topics = Words{" "};
  EXPECT_TRUE(watch_accepts_topic(watch, "x"));
}

TEST(WatchFilters, Paths) {
  struct Case {
    std::string entry, path;
    bool matches;
  };
  // A trailing slash means a folder at the project's root, so "./src/" misses "tests/src/a.rs". A
  // plain word matches anywhere in the path, as "docs" does in "mydocs.txt". With an inner slash
  // the entry is that path or something below it, so "src/app" misses "src/apple". In globs a star
  // also crosses slashes, while a question mark stands for one character.
  const Case cases[] = {
      {"./src/", "src/main.rs", true},       {"./src/", "./src/lib/a.rs", true},  {"./src/", "tests/src/a.rs", false},
      {"docs", "docs/a.md", true},           {"docs", "mydocs.txt", true},       {"src/app", "src/app", true},
      {"src/app", "src/app/x", true},        {"src/app", "src/apple", false},    {"?ettings.toml", "tools/app/Settings.toml", true},
      {"*.sql", "db/m/001.SQL", true},       {"db/*.sql", "db/m/1.sql", true},   {"db/?.sql", "db/m/1.sql", false},
      {"SRC/", "src/x", true},
  };
  for (const auto& c : cases) {
    BotWatch watch;
    watch.paths = Words{c.entry};
    EXPECT_EQ(watch_matches_path(watch, c.path), c.matches) << c.entry << " / " << c.path;
  }
  BotWatch blank;
  blank.paths = Words{" ./ ", ""};
  EXPECT_TRUE(watch_matches_path(blank, "anything"));
}

TEST(WatchFilters, GlobKeepsCaseAndFallsBackToTheLastPart) {
  EXPECT_TRUE(watch_glob_match("?ettings.toml", "tools/app/Settings.toml"));
  // A pattern with a slash is held against the whole path only; without one, as above, the last
  // part may match alone.
  EXPECT_FALSE(watch_glob_match("a/?ettings.toml", "tools/app/Settings.toml"));
  EXPECT_FALSE(watch_glob_match("*.MD", "a.md"));
  EXPECT_TRUE(watch_glob_match("*", ""));
  EXPECT_TRUE(watch_glob_match("a*b*c", "a/x/b/y/c"));
  // The question mark takes one whole letter, not one of its UTF-8 bytes.
  EXPECT_TRUE(watch_glob_match("배?", "배포"));
  // Forty stars before a letter that never occurs would keep a matcher that tries every split busy
  // practically forever, so this case also guards the running time.
  std::string stars(40, '*');
  stars.push_back('b');
  EXPECT_FALSE(watch_glob_match(stars, std::string(10000, 'a')));
}

// Every filter that is set must agree. An excluded word rejects even when a keyword matches, one
// of the keywords is enough, and match_all needs each of its words. Words ignore case and match
// inside longer ones, as "deploy" does in "Redeployed".
TEST(WatchFilters, TextWordsThenRegex) {
  struct Case {
    Words exclude, keywords, all;
    std::optional<std::string> regex;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {{"wip"}, {"deploy"}, {}, {}, "deploy WIP build", false},
      {{}, {"deploy"}, {}, {}, "Redeployed prod", true},
      {{}, {"deploy"}, {}, {}, "nothing here", false},
      {{}, {" ", ""}, {}, {}, "nothing here", true},
      {{}, {}, {"a", "b"}, {}, "only a", false},
      {{}, {}, {"a", "b"}, {}, "A and B", true},
      {{}, {}, {}, std::string("Error"), "an error", false},  // the regex sees the text as given
      {{}, {}, {}, std::string("Error"), "an Error", true},
      {{}, {}, {}, std::string("  "), "anything", true},
      {{}, {"prod"}, {}, std::string("fail"), "fail on staging", false},
  };
  for (const auto& c : cases) {
    BotWatch watch;
    // Empty lists stay unset, so each case exercises only the filters it names.
    if (!c.exclude.empty()) watch.exclude_keywords = c.exclude;
    if (!c.keywords.empty()) watch.keywords = c.keywords;
    if (!c.all.empty()) watch.match_all = c.all;
    watch.regex = c.regex;
    EXPECT_EQ(watch_matches_text(watch, c.text), c.matches) << c.text;
  }
}

TEST(WatchFilters, EmitTopicTargetChannelAndActions) {
  BotWatch watch;
  EXPECT_EQ(watch_emit_topic(watch, "scout"), "bot.scout");
  watch.emit_topic = " deploy.alert ";
  EXPECT_EQ(watch_emit_topic(watch, "scout"), "deploy.alert");
  EXPECT_EQ(watch_target_channel(watch), std::nullopt);
  watch.target_channel = "##ops ";
  EXPECT_EQ(watch_target_channel(watch), "ops");
  // An @ name is a person and not a channel, so there is no target channel.
  watch.target_channel = "@kim";
  EXPECT_EQ(watch_target_channel(watch), std::nullopt);

  EXPECT_EQ(step_kind(std::nullopt), "judge");
  EXPECT_EQ(step_kind("EMIT"), "emit");
  // An unknown action falls back to judging instead of being refused.
  EXPECT_EQ(step_kind("run"), "judge");
  watch.action = "Workflow";
  EXPECT_TRUE(watch_action_is_workflow(watch));
  EXPECT_FALSE(watch_action_is_mission(watch));
  watch.action = "emit";
  EXPECT_TRUE(watch_action_is_emit(watch));
}

}  // namespace
}  // namespace bm::bot
