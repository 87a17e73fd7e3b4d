#include <gtest/gtest.h>

#include "bot/bot_folders.h"
#include "hub_fixture.h"
#include "support/env.h"

namespace bm::app::commands {
namespace {

class BotCommands : public HubCommandsTest {
 protected:
  void own(std::string_view name, std::string_view role = "Watches the shop.") {
    ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), name, role, "claude", false));
  }
  // A shared bot's file as a user's data folder holds it.
  void shared(std::string_view name, std::optional<Json> projects = std::nullopt) {
    Json record = {{"name", name}, {"role", "Helps everyone."}, {"engine", "codex"}, {"created", 1.0e8}};
    if (projects) record["projects"] = *projects;
    write_text(bot::hub_bots_location(hub).shared_bots / bot::bot_file_name(name), record.dump());
  }
  std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b["name"].get<std::string>() + (b.contains("owner") ? "@own" : ""));
    return out;
  }
};

TEST_F(BotCommands, AProjectSeesItsOwnBotsFirstAndTheSharedOnesThatReachIt) {
  own("Scout");
  own("Mira");
  shared("mira");                      // shadowed by the project's own Mira
  shared("Atlas");
  shared("Hidden", Json::array());     // an empty list reaches no project

  auto listed = call("bots", {{"project", key}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Atlas", "Mira", "Scout"}));
  const Json& mira = (*listed)[1];
  // The window's key order, with what the bot does not set left out.
  std::vector<std::string> keys;
  for (auto& [k, v] : mira.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "engine", "created"}));
  EXPECT_EQ((*listed)[0]["everywhere"], true);

  auto all = call("all_bots", Json::object());
  ASSERT_TRUE(all) << all.error();
  // Every bot: shared before a project's own one of the same name, the project's marked.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"Atlas", "Hidden", "mira", "Mira@own", "Scout@own"}));
  EXPECT_EQ((*all)[3]["owner"], key);
}

TEST_F(BotCommands, BadProjectKeysAreRefusedAndAnUnknownKeySeesOnlySharedBots) {
  shared("Atlas");
  for (std::string bad : {"", "a/b", "a\\b", ".hidden"}) {
    auto refused = call("bots", {{"project", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "There is no such project.") << bad;
  }
  auto fresh = call("bots", {{"project", "not-made-yet"}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(names(*fresh), (std::vector<std::string>{"Atlas"}));
  EXPECT_FALSE(call("bots", Json::object()));
}

TEST_F(BotCommands, AWatchIsShownWithItsSourcesEvenWhenItHasNone) {
  own("Scout");
  auto location = bot::hub_bots_location(hub);
  ASSERT_TRUE(bot::set_bot_watch(location, "Scout", Json{{"keywords", {"deploy"}}, {"cooldown", 60}}));
  auto listed = call("bots", {{"project", key}});
  ASSERT_TRUE(listed) << listed.error();
  const Json& watch = (*listed)[0]["watch"];
  ASSERT_TRUE(watch.is_object()) << listed->dump();
  auto first = watch.begin();
  EXPECT_EQ(first.key(), "sources");
  EXPECT_EQ(watch["keywords"], Json::array({"deploy"}));
  EXPECT_EQ(watch["cooldown"], 60);
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class AskBot : public BotCommands {};

TEST_F(AskBot, ANameWithBlanksAndAtSignsReachesTheBotWhichAnswersInGeneral) {
  own("Scout");
  auto answer = call("ask_bot", {{"project", key}, {"name", "  @SCOUT@ "}, {"text", "Fix the checkout button"},
                                 {"reference", "   "}, {"worktree", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["author"], "Scout");
  EXPECT_TRUE((*answer)["text"].is_string());
  // The bot took it on as one of its missions, and the log says so without a reference.
  std::string log = log_text();
  auto at = log.find("ask_bot: Scout took mission ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" in " + key)) << line;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(hub / "missions"))
    if (read_text(entry.path()).find("\"bot\":\"Scout\"") != std::string::npos) found = true;
  EXPECT_TRUE(found) << "no mission of the bot was written";
}

TEST_F(AskBot, AnUnknownBotIsRefusedBeforeAnythingIsPosted) {
  own("Scout");
  auto refused = call("ask_bot", {{"project", key}, {"name", "Ghost"}, {"text", "hello"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no such bot.");
  {
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    auto korean = call("ask_bot", {{"project", key}, {"name", "Ghost"}, {"text", "hello"}});
    ASSERT_FALSE(korean);
    EXPECT_EQ(korean.error(), "그런 봇이 없습니다.");
  }
  EXPECT_FALSE(fs::exists(hub / "channels" / "general.jsonl") &&
               read_text(hub / "channels" / "general.jsonl").find("hello") != std::string::npos);
  auto bad = call("ask_bot", {{"project", "../x"}, {"name", "Scout"}, {"text", "hello"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "There is no such project.");
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class BotWatching : public BotCommands {
 protected:
  Json file_of(const fs::path& folder, std::string_view name) {
    auto read = parse_json(read_text(folder / bot::bot_file_name(name)));
    EXPECT_TRUE(read) << name;
    return read.value_or(Json());
  }
  shell::CommandResult set(std::string_view name, bool on) {
    return call("set_bot_watching", {{"project", key}, {"name", name}, {"on", on}});
  }
};

TEST_F(BotWatching, TheSwitchKeepsIdleMinutesAndOtherwiseUsesAutonomous) {
  own("Scout");
  own("Nightly");
  const auto location = bot::hub_bots_location(hub);
  Json nightly = file_of(location.project_bots, "Nightly");
  nightly["idle"] = 30;
  write_text(location.project_bots / bot::bot_file_name("Nightly"), nightly.dump());

  auto off = set(" @nightly@ ", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["name"], "Nightly") << "the stored name is kept";
  EXPECT_EQ((*off)["idle"], -30);
  EXPECT_FALSE(off->contains("everywhere")) << "a project's own bot";
  EXPECT_EQ(file_of(location.project_bots, "Nightly")["idle"], -30);
  EXPECT_FALSE(file_of(location.project_bots, "Nightly").contains("autonomous"));
  EXPECT_NE(log_text().find("Nightly acts only when named in " + key), std::string::npos) << log_text();
  ASSERT_TRUE(set("Nightly", true));
  EXPECT_EQ(file_of(location.project_bots, "Nightly")["idle"], 30);
  EXPECT_NE(log_text().find("Nightly works after 30 quiet minutes in " + key), std::string::npos);

  ASSERT_TRUE(set("SCOUT", false));
  EXPECT_EQ(file_of(location.project_bots, "Scout")["autonomous"], false);
  ASSERT_TRUE(set("Scout", true));
  EXPECT_FALSE(file_of(location.project_bots, "Scout").contains("autonomous"));
  EXPECT_NE(log_text().find("Scout acts on its own in " + key), std::string::npos);
}

TEST_F(BotWatching, ASharedBotChangesItsOneFileForEveryProject) {
  shared("Atlas");
  auto off = set("atlas", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["everywhere"], true);
  const auto location = bot::hub_bots_location(hub);
  Json stored = file_of(location.shared_bots, "Atlas");
  EXPECT_EQ(stored["autonomous"], false);
  EXPECT_FALSE(stored.contains("everywhere")) << "the folder says it is shared";
  EXPECT_FALSE(fs::exists(location.project_bots / bot::bot_file_name("Atlas")));
  EXPECT_NE(log_text().find("Atlas acts only when named in all projects"), std::string::npos) << log_text();
}

TEST_F(BotWatching, RefusalsChangeNothing) {
  own("Scout");
  const auto location = bot::hub_bots_location(hub);
  const std::string before = read_text(location.project_bots / bot::bot_file_name("Scout"));
  struct Case {
    Json args;
    std::string error;
  };
  for (const auto& [args, error] : std::initializer_list<Case>{
           {{{"project", key}, {"name", "Ghost"}, {"on", false}}, "There is no such bot."},
           {{{"project", "../x"}, {"name", "Scout"}, {"on", false}}, "There is no such project."},
           {{{"project", ".hidden"}, {"name", "Scout"}, {"on", false}}, "There is no such project."},
       }) {
    auto refused = call("set_bot_watching", args);
    ASSERT_FALSE(refused) << args.dump();
    EXPECT_EQ(refused.error(), error) << args.dump();
  }
  for (const Json& args : {Json{{"project", key}, {"name", "Scout"}}, Json{{"project", key}, {"name", "Scout"}, {"on", "no"}}})
    EXPECT_FALSE(call("set_bot_watching", args)) << args.dump();
  EXPECT_EQ(read_text(location.project_bots / bot::bot_file_name("Scout")), before);
}

}  // namespace
}  // namespace bm::app::commands
