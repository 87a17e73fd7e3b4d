/*
 * Exercises the bot commands by name: listing, asking, switching, removing, saving, events,
 * guests, watches and activity, along with turning workflows into bots or triggers. Bots are JSON
 * files in a project folder or a shared one, and the fixtures write such files directly or through
 * the bot functions. Tests then compare the command's answer with the stored file and the log.
 * BotCommands supplies the bot helpers, and WatchHints adds workflow files on top for the later
 * fixtures. A rule running through the tests is that a project's own bot hides a shared one of the
 * same name.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/watch_hints.h"
#include "bot/watch_lease.h"
#include "hub_fixture.h"
#include "support/env.h"

namespace bm::app::commands {
namespace {

class BotCommands : public HubCommandsTest {
 protected:
  // Uses the bot library instead of a command, so a fault in save_bot cannot break the setup of
  // other tests. The assertion ends only this helper, not the test that called it.
  void own(std::string_view name, std::string_view role = "Watches the shop.") {
    ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), name, role, "claude", false));
  }
  // A shared bot's file as a user's data folder holds it.
  void shared(std::string_view name, std::optional<Json> projects = std::nullopt) {
    // The projects key decides the reach: left out, the bot is everywhere; an empty list reaches
    // no project; a list of keys is meant for those projects. Nothing in the record itself says
    // that the bot is shared, as that follows from the folder.
    Json record = {{"name", name}, {"role", "Helps everyone."}, {"engine", "codex"}, {"created", 1.0e8}};
    if (projects) record["projects"] = *projects;
    write_text(bot::hub_bots_location(hub).shared_bots / bot::bot_file_name(name), record.dump());
  }
  std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    // The owner key is turned into a suffix, so one comparison checks the order, the stored
    // spelling and whose bot it is.
    for (const auto& b : list) out.push_back(b["name"].get<std::string>() + (b.contains("owner") ? "@own" : ""));
    return out;
  }
};

// Although own bots win over shared ones, the list is sorted by name: the shared Atlas stands
// before Mira. The shared mira is missing because the project's Mira hides it, with letter case
// ignored.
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
  // Comparing two Json objects would not show a changed key order, so the keys are collected in
  // the order in which they are iterated.
  for (auto& [k, v] : mira.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "engine", "created"}));
  EXPECT_EQ((*listed)[0]["everywhere"], true);

  auto all = call("all_bots", Json::object());
  ASSERT_TRUE(all) << all.error();
  // Every bot: shared before a project's own one of the same name, the project's marked.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"Atlas", "Hidden", "mira", "Mira@own", "Scout@own"}));
  // Here the hidden bot and the shadowed mira do appear, since this list spans projects. The owner
  // key holds the project's key and is what tells Mira from mira.
  EXPECT_EQ((*all)[3]["owner"], key);
}

TEST_F(BotCommands, BadProjectKeysAreRefusedAndAnUnknownKeySeesOnlySharedBots) {
  shared("Atlas");
  // An empty key, either kind of slash and a leading dot are refused. A well formed key that has
  // no hub yet is no error and simply has no bots of its own.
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
  // The watch is stored without any sources. The window still gets the key, and as the first one,
  // so it can read the sources without testing for them.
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
  // Blanks and at signs around the name are dropped, a reference of blanks counts as none, and a
  // null worktree is accepted.
  auto answer = call("ask_bot", {{"project", key}, {"name", "  @SCOUT@ "}, {"text", "Fix the checkout button"},
                                 {"reference", "   "}, {"worktree", nullptr}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["author"], "Scout");
  EXPECT_TRUE((*answer)["text"].is_string());
  // The bot took it on as one of its missions, and the log says so without a reference.
  std::string log = log_text();
  auto at = log.find("ask_bot: Scout took mission ");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts one line out of the log, from the match up to the newline. The line must end with the
  // project key, so a reference added after it would fail the check.
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" in " + key)) << line;
  bool found = false;
  // The mission's number is not known here, so the folder is searched for a record that names the
  // bot. The search is on raw text and relies on the files being written without blanks after the
  // colon.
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
    // The language holds only within this block. The refusals checked after it are expected in
    // English again.
    bm::testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    auto korean = call("ask_bot", {{"project", key}, {"name", "Ghost"}, {"text", "hello"}});
    ASSERT_FALSE(korean);
    EXPECT_EQ(korean.error(), "그런 봇이 없습니다.");
  }
  // The channel file may not exist at all, which also proves that nothing was posted. The
  // existence test comes first so that a missing file is not read.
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
  // Reads the stored record instead of trusting the command's answer, since the two differ: the
  // answer may carry everywhere, which the file must not hold.
  Json file_of(const fs::path& folder, std::string_view name) {
    auto read = parse_json(read_text(folder / bot::bot_file_name(name)));
    EXPECT_TRUE(read) << name;
    return read.value_or(Json());
  }
  shell::CommandResult set(std::string_view name, bool on) {
    return call("set_bot_watching", {{"project", key}, {"name", name}, {"on", on}});
  }
};

// A bot with idle minutes is switched by their sign, so 30 becomes -30 and comes back as 30 with
// the length kept. A bot without them gets autonomous set to false, and switching it on removes
// the key instead of storing true.
TEST_F(BotWatching, TheSwitchKeepsIdleMinutesAndOtherwiseUsesAutonomous) {
  own("Scout");
  own("Nightly");
  const auto location = bot::hub_bots_location(hub);
  // write_bot is given no idle minutes, so the record is read back, extended and written again.
  Json nightly = file_of(location.project_bots, "Nightly");
  nightly["idle"] = 30;
  write_text(location.project_bots / bot::bot_file_name("Nightly"), nightly.dump());

  // The name is sent in another letter case with blanks and at signs. The bot is still found, and
  // both the answer and the log use the stored spelling.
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
  // The switch is sent from one project, but the change goes into the shared file, so it holds
  // wherever the bot reaches. No copy for the project may appear, as that would hide the shared
  // bot from then on.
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
  // The raw text is kept instead of the parsed record, so even a rewrite with equal content but
  // another layout would be noticed.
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
  // The on argument has to be present and a real boolean. The word no is refused, not read as
  // false.
  for (const Json& args : {Json{{"project", key}, {"name", "Scout"}}, Json{{"project", key}, {"name", "Scout"}, {"on", "no"}}})
    EXPECT_FALSE(call("set_bot_watching", args)) << args.dump();
  EXPECT_EQ(read_text(location.project_bots / bot::bot_file_name("Scout")), before);
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class RemoveBot : public BotCommands {};

// Both bots are stored as mira.json in different folders, so the same name has to be removed twice
// before it is gone. A third call answers false and logs that it was ignored, and does not fail.
TEST_F(RemoveBot, TheProjectsOwnBotGoesFirstThenTheSharedOneAndThenNothing) {
  own("Mira");
  shared("mira");
  const auto location = bot::hub_bots_location(hub);
  auto first = call("remove_bot", {{"project", key}, {"name", "  @MIRA@ "}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, true);
  EXPECT_FALSE(fs::exists(location.project_bots / "mira.json"));
  EXPECT_TRUE(fs::exists(location.shared_bots / "mira.json"));
  // The log names the stored spelling, Mira for the project's bot and mira for the shared one,
  // which shows which file was removed.
  EXPECT_NE(log_text().find("Mira removed from " + key), std::string::npos);

  EXPECT_EQ(*call("remove_bot", {{"project", key}, {"name", "mira"}}), true);
  EXPECT_FALSE(fs::exists(location.shared_bots / "mira.json"));
  EXPECT_NE(log_text().find("mira removed from all projects"), std::string::npos);

  EXPECT_EQ(*call("remove_bot", {{"project", key}, {"name", "mira"}}), false);
  EXPECT_NE(log_text().find("remove of mira in " + key + " ignored: no such bot"), std::string::npos);
}

TEST_F(RemoveBot, ASharedBotThatDoesNotReachTheProjectAndBadKeysRemoveNothing) {
  // This bot is limited to another project. Removing it from here would take it away from a
  // project that still uses it, so the answer is false and the file stays.
  shared("Atlas", Json::array({"elsewhere"}));
  EXPECT_EQ(*call("remove_bot", {{"project", key}, {"name", "atlas"}}), false);
  EXPECT_TRUE(fs::exists(bot::hub_bots_location(hub).shared_bots / "atlas.json"));
  for (std::string bad : {"a/b", "a\\b", ".hidden"})
    EXPECT_EQ(call("remove_bot", {{"project", bad}, {"name", "atlas"}}).error(), "There is no such project.") << bad;
  EXPECT_FALSE(call("remove_bot", {{"project", key}}));
}

class EventBus : public BotCommands {
 protected:
  // Extra arguments are merged over the defaults, so a test can add or replace any of them. A
  // refused event is reported and gives a null Json, so refusals are tested with a direct call
  // instead.
  Json emit(std::string topic, std::string message = "it happened", Json extra = Json::object()) {
    Json args = {{"project", key}, {"topic", topic}, {"message", message}};
    args.update(extra);
    auto stored = call("emit_bot_event", args);
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : Json();
  }
  // The arguments come by value because the project key is written into them. Topics are returned
  // in the order of the answer, which is oldest first.
  std::vector<std::string> topics(Json args) {
    args["project"] = key;
    auto listed = call("bot_events", args);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> out;
    if (listed)
      for (const auto& e : *listed) out.push_back(e["topic"]);
    return out;
  }
};

TEST_F(EventBus, TopicPatternsAreGlobsWithoutLetterCaseAndTheLimitKeepsTheNewest) {
  for (std::string t : {"deploy.failed", "Deploy.Done", "predeploy.x", "DEPLOY.FAILED"}) emit(t);
  // The pattern has to cover the whole topic: predeploy.x contains deploy. but is left out. Letter
  // case is ignored in matching and kept in the answer.
  EXPECT_EQ(topics({{"topic", "deploy.*"}}), (std::vector<std::string>{"deploy.failed", "Deploy.Done", "DEPLOY.FAILED"}));
  EXPECT_EQ(topics({{"topic", " deploy.failed "}}), (std::vector<std::string>{"deploy.failed", "DEPLOY.FAILED"}));
  EXPECT_EQ(topics({{"topic", "d?ploy.done"}}), (std::vector<std::string>{"Deploy.Done"}));
  // A topic of blanks filters nothing, as if it had not been given.
  EXPECT_EQ(topics({{"topic", "  "}}).size(), 4u);
  // The limit picks from the new end, yet the picked events stay oldest first. Of the four, the
  // last two remain, while a limit of 0 gives none and one above the count gives all four.
  EXPECT_EQ(topics({{"limit", 2}}), (std::vector<std::string>{"predeploy.x", "DEPLOY.FAILED"}));
  EXPECT_TRUE(topics({{"limit", 0}}).empty());
  EXPECT_EQ(topics({{"limit", 99}}).size(), 4u);
}

TEST_F(EventBus, AStoredEventComesBackInTheWindowsFormAndTheBusKeepsTheNewest200) {
  // A blank source becomes desktop, and the reference is trimmed and stored under the shorter key
  // ref. An event without a reference has no such key.
  Json first = emit("ci.red", "build 42 is red", {{"reference", " url:https://ci.example/42 "}, {"source", "  "}});
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "time", "topic", "source", "message", "ref"}));
  EXPECT_EQ(first["source"], "desktop");
  EXPECT_EQ(first["ref"], "url:https://ci.example/42");
  EXPECT_EQ(first["id"], 1);
  EXPECT_FALSE(emit("ci.green").contains("ref"));

  // A bus written by many publishers: the window reads its newest 200, oldest first.
  std::string lines;
  // With 250 events and room for 200, the first 50 fall away, so the answer runs from t51 to t250.
  for (int i = 1; i <= 250; ++i)
    lines += Json({{"id", i}, {"time", 1.0e9 + i}, {"topic", "t" + std::to_string(i)}, {"source", "script"},
                   {"message", "m"}})
                 .dump() +
             "\n";
  // The last line is not JSON. It is skipped without using up one of the 200 places, otherwise the
  // answer would begin at t52 or hold only 199 events.
  write_text(hub / "events" / "events.jsonl", lines + "not json\n");
  auto all = topics(Json::object());
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front(), "t51");
  EXPECT_EQ(all.back(), "t250");
}

TEST_F(EventBus, RefusedEventsKeepTheirSentencesAndAreNotStored) {
  struct Case {
    Json args;
    std::string sentence;
  };
  // The reference of 513 characters is one over the limit and is refused, not cut. A topic that is
  // too long is treated differently below: it is shortened and kept.
  const std::vector<Case> cases = {
      {{{"topic", "two words"}},
       "The topic is one word of at most 64 letters, digits, '.', '_', '-', ':' or '/', such as deploy.failed."},
      {{{"topic", "ok"}, {"reference", std::string(513, 'r')}}, "The reference is at most 512 characters."},
      {{{"topic", "ok"}, {"reference", "file:.env"}}, "The reference names a file that may hold secrets, so it is not passed to bots."},
  };
  for (const auto& c : cases) {
    Json args = {{"project", key}, {"message", "m"}};
    args.update(c.args);
    auto refused = call("emit_bot_event", args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_EQ(refused.error(), c.sentence) << c.args.dump();
  }
  EXPECT_TRUE(topics(Json::object()).empty());

  // A topic of 80 allowed characters is kept as its first 64; an "app" event twice in a
  // minute is kept once.
  EXPECT_EQ(emit(std::string(80, 'a'))["topic"], std::string(64, 'a'));
  // The first publication succeeds and the one right after it, with the same source, topic and
  // reference, is refused with its own sentence.
  emit("mission.merged", "m", {{"source", "app"}, {"reference", "mission:3"}});
  auto again = call("emit_bot_event", {{"project", key}, {"topic", "mission.merged"}, {"message", "m"},
                                       {"source", "app"}, {"reference", "mission:3"}});
  EXPECT_EQ(again.error(), "The same event was published a moment ago.");
  EXPECT_EQ(call("bot_events", {{"project", "a/b"}}).error(), "There is no such project.");
}

class BotGuests : public BotCommands {
 protected:
  fs::path shares() const { return system::data_dir() / "mobile" / "bot-shares.json"; }
  // A guest belongs to a project by its folder path, not by the project key. Without a folder the
  // test project's own path is used; another path makes a guest of some other project.
  Json guest(std::string id, std::string bot, std::string seen, Json requests = Json::array(),
             std::optional<std::string> folder = std::nullopt) {
    return {{"id", id}, {"name", "Guest " + id}, {"bot", bot}, {"project", folder.value_or(project.path().string())},
            {"joined", "2026-01-01T00:00:00Z"}, {"seen", seen}, {"requests", requests}};
  }
};

TEST_F(BotGuests, GuestsOfTheBotAreListedLastSeenFirstWithTheirFiveNewestRequests) {
  write_text(hub / "missions" / "1.json", Json({{"id", 1}, {"title", "Fix login"}, {"status", "merged"}}).dump());
  write_text(hub / "missions" / "2.json",
             Json({{"id", 2}, {"title", "Plain"}, {"displayTitle", "Shown title"}, {"blocked", "review"}}).dump());
  Json requests = Json::array();
  for (int i = 1; i <= 7; ++i)
    requests.push_back({{"mission", i}, {"asked", "2026-02-0" + std::to_string(i) + "T00:00:00Z"}});
  // Requests are ordered by when they were asked, not by mission number. Moving mission 2 to March
  // puts it ahead of 7, so the five newest are 2, 7, 6, 5, 4, and missions 3 and 1 drop out.
  requests[1]["asked"] = "2026-03-01T00:00:00Z";  // mission 2 asked last
  // Guests a and b belong here, with the bot's name in different letter case. Guest c has the same
  // bot in another folder and d another bot, so neither is listed. The key other checks that
  // unrelated content survives a rewrite.
  Json file = {{"other", 1},
               {"guests",
                Json::array({guest("a", "Reviewer", "2026-02-01T00:00:00Z", requests),
                             guest("b", "reviewer", "2026-04-01T00:00:00Z"),
                             guest("c", "reviewer", "2026-05-01T00:00:00Z", Json::array(), "/elsewhere/demo"),
                             guest("d", "scout", "2026-05-01T00:00:00Z")})}};
  write_text(shares(), file.dump());

  auto listed = call("bot_guests", {{"project", key}, {"name", "reviewer"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], "b");
  const Json& a = (*listed)[1];
  ASSERT_EQ(a["requests"].size(), 5u);
  std::vector<std::int64_t> order;
  for (const auto& r : a["requests"]) order.push_back(r["mission"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 7, 6, 5, 4}));
  // The display title wins over the plain one, and a mission with a blocked reason is shown as
  // blocked. Mission 7 has no record, so it stays in the list as gone with an empty title.
  EXPECT_EQ(a["requests"][0]["title"], "Shown title");
  EXPECT_EQ(a["requests"][0]["state"], "blocked");
  EXPECT_EQ(a["requests"][1]["state"], "gone");
  EXPECT_EQ(a["requests"][1]["title"], "");

  // Stopping: 1 the first time, 0 after; other keys and guests stay.
  auto stopped = call("stop_bot_share", {{"project", key}, {"name", "REVIEWER"}, {"guest", "a"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, 1);
  // Stopping the same share again finds nothing and answers 0. Three of the four guests are left
  // in the file, including those of the other folder and the other bot.
  EXPECT_EQ(*call("stop_bot_share", {{"project", key}, {"name", "reviewer"}, {"guest", "a"}}), 0);
  Json kept = Json::parse(read_text(shares()));
  EXPECT_EQ(kept["other"], 1);
  EXPECT_EQ(kept["guests"].size(), 3u);
  EXPECT_NE(log_text().find("sharing of bot REVIEWER of " + project.path().filename().string() +
                            " stopped for teammate a: 1 teammate(s) lost it"),
            std::string::npos);
}

TEST_F(BotGuests, AShareFileThatIsNotJsonGivesNoGuestsAndIsLeftAsItIs) {
  write_text(shares(), "{not json");
  EXPECT_EQ(*call("bot_guests", {{"project", key}, {"name", "reviewer"}}), Json::array());
  // An unreadable file counts as having no guests, so nothing is stopped. It must not be replaced
  // by an empty list either, since that would destroy what may still be recovered by hand.
  EXPECT_EQ(*call("stop_bot_share", {{"project", key}, {"name", "reviewer"}, {"guest", "a"}}), 0);
  EXPECT_EQ(read_text(shares()), "{not json");
  EXPECT_EQ(call("bot_guests", {{"project", "no-such-project"}, {"name", "x"}}).error(),
            "This project's folder could not be found.");
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class TriggerBotWatch : public BotCommands {
 protected:
  // The record is written by hand because it needs a former name and a watch on events, which the
  // own helper does not take.
  void SetUp() override {
    BotCommands::SetUp();
    Json scout = {{"name", "Scout"},   {"role", "Watches the bus."},        {"engine", "claude"},
                  {"created", 1.0e8},  {"watch", {{"sources", {"events"}}}}, {"formerly", {"scout-old"}}};
    write_text(bot::hub_bots_location(hub).project_bots / "scout.json", scout.dump());
  }
};

// The current name is cleaned of blanks, at signs and letter case, and a former name leads to the
// same bot. Either way the pass covers just this one bot and reports it under its present name.
TEST_F(TriggerBotWatch, ANameInAnyFormOrAFormerNameRunsThePassForThatBot) {
  for (std::string sent : {"  @SCOUT@@ ", "scout-old"}) {
    auto ran = call("trigger_bot_watch", {{"project", key}, {"name", sent}});
    ASSERT_TRUE(ran) << sent << ": " << ran.error();
    EXPECT_EQ((*ran)["held"], false) << sent;
    ASSERT_EQ((*ran)["outcomes"].size(), 1u) << ran->dump();
    EXPECT_EQ((*ran)["outcomes"][0]["name"], "Scout");
    EXPECT_TRUE((*ran)["outcomes"][0]["outcome"].is_string());
  }
  EXPECT_NE(log_text().find("trigger_bot_watch: Scout in " + key), std::string::npos);
  EXPECT_EQ(call("trigger_bot_watch", {{"project", key}, {"name", "nobody"}}).error(), "There is no bot nobody.");
  EXPECT_EQ(call("trigger_bot_watch", {{"project", "a/b"}, {"name", "scout"}}).error(), "There is no such project.");
}

TEST_F(TriggerBotWatch, WhileAnotherProgramHoldsTheWatchNoPassRunsHere) {
  // The lease time is in seconds since 1970 with a fraction. It has to be current, because the
  // lease is meant to count as fresh.
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // This process's id under another holder's name: alive, fresh and not this caller's.
  write_text(bot::watch_lease_path(hub),
             Json({{"owner", "companion"}, {"pid", static_cast<std::int64_t>(::getpid())}, {"at", now}}).dump());
  auto ran = call("trigger_bot_watch", {{"project", key}, {"name", "scout"}});
  ASSERT_TRUE(ran) << ran.error();
  // A watch held elsewhere is a normal answer, not an error: held is true and the outcomes are an
  // empty list, so the window can tell it from a pass that ran.
  EXPECT_EQ(*ran, Json({{"held", true}, {"outcomes", Json::array()}}));
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class WatchHints : public BotCommands {
 protected:
  fs::path flows() const { return system::data_dir() / "workflows" / key; }
  // Writes the workflow file directly, named after its id. Extra keys are merged last, so a test
  // can add a trigger or replace a default.
  void flow(std::int64_t id, std::string name, Json routine, Json steps, Json extra = Json::object()) {
    Json record = {{"id", id}, {"name", name}, {"steps", steps}, {"routine", routine}, {"created", 1.0}};
    record.update(extra);
    write_text(flows() / (std::to_string(id) + ".json"), record.dump());
  }
  static Json every(int minutes) { return {{"kind", "every"}, {"minutes", minutes}}; }
  static Json shell(std::string command) { return Json::array({{{"kind", "shell"}, {"command", command}}}); }
  Json hints() {
    auto listed = call("workflow_watch_hints", {{"project", key}});
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : Json();
  }
};

// Sixty minutes still counts as a short clock and 61 does not. A daily routine, a manual one and a
// workflow that already has a trigger get no hint, which leaves 1 to 5 of the nine.
TEST_F(WatchHints, ShortClocksGetTheWatchTheirStepsSuggest) {
  // The step mentions both a pull request and git pull, and the hint is github, so that source
  // goes before the plain files one.
  flow(1, "Triage", every(60), shell("check GitHub for a new Pull Request; git pull"));
  // The branches come from the workflow's name, not from its steps. The same kind of step under
  // the name Sync, which names no branch, suggests files.
  flow(2, "origin into main, release", every(30), shell("git pull --ff-only"));
  flow(3, "Sync", every(15), shell("git fetch"));
  flow(4, "Check", every(10),
       Json::array({{{"kind", "agent"}, {"prompt", "fix it"}, {"unless", "  test -f ok  "}}}));
  // A check made of blanks is no check. Workflow 4 has a real one and gets a probe with the blanks
  // trimmed, while this one falls back to files.
  flow(5, "Blank check", every(10), Json::array({{{"kind", "agent"}, {"prompt", "x"}, {"unless", "   "}}}));
  flow(6, "Slow", every(61), shell("git pull"));
  flow(7, "Daily", {{"kind", "daily"}, {"hour", 9}, {"minute", 0}}, shell("git pull"));
  flow(8, "Triggered", every(5), shell("git pull"), {{"trigger", {{"sources", {"files"}}}}});
  flow(9, "Manual", {{"kind", "none"}}, shell("git pull"));

  Json listed = hints();
  std::vector<std::string> got;
  for (const auto& h : listed) got.push_back(fmt::format("{}:{}", h["workflow"].get<int>(), h["source"].get<std::string>()));
  EXPECT_EQ(got, (std::vector<std::string>{"1:github", "2:refs", "3:files", "4:probe", "5:files"}));
  EXPECT_EQ(listed[0], Json({{"workflow", 1}, {"source", "github"}, {"minutes", 60}, {"watch", {{"sources", {"github"}}}}}));
  EXPECT_EQ(listed[1]["refs"], Json({"origin/main", "origin/release"}));
  // The hint holds a complete watch beside the plain fields. For refs it carries the branch list
  // too, since the source alone would not say which branches to look at.
  EXPECT_EQ(listed[1]["watch"], Json({{"sources", {"refs"}}, {"refs", {"origin/main", "origin/release"}}}));
  EXPECT_FALSE(listed[2].contains("refs"));
  EXPECT_EQ(listed[3]["watch"], Json({{"sources", {"probe"}}, {"probe", "test -f ok"}}));
  EXPECT_NE(log_text().find("watch hints of " + key +
                            ": 5 workflow(s) poll on the clock (wf:1 -> github, wf:2 -> refs, wf:3 -> files, "
                            "wf:4 -> probe, wf:5 -> files)"),
            std::string::npos);
}

TEST_F(WatchHints, ABotThatRunsTheWorkflowOnItsOwnTakesTheHintAway) {
  flow(4, "Poll", every(20), shell("make check"));
  // The action is spelled with blanks and a capital letter to show that it is still read as
  // workflow. Its workflow number matches the one made above, so polling on the clock has nothing
  // left to suggest.
  Json runner = {{"name", "Runner"}, {"role", "Runs it."}, {"engine", "claude"}, {"created", 1.0},
                 {"watch", {{"sources", {"files"}}, {"action", " Workflow "}, {"workflow", 4}}}};
  const fs::path file = bot::hub_bots_location(hub).project_bots / "runner.json";
  write_text(file, runner.dump());
  EXPECT_EQ(hints(), Json::array());
  // With quiet minutes or its own watching off, it no longer runs the workflow by itself.
  for (Json change : {Json({{"idle", 30}}), Json({{"autonomous", false}})}) {
    // Starts from the unchanged runner in both rounds, so the idle minutes of the first are not
    // still set when the second turns autonomous off.
    Json changed = runner;
    changed.update(change);
    write_text(file, changed.dump());
    ASSERT_EQ(hints().size(), 1u) << change.dump();
  }
  EXPECT_EQ(call("workflow_watch_hints", {{"project", "a/b"}}).error(), "There is no such project.");
  // A project without a workflows folder answers an empty list; only a malformed key is refused.
  EXPECT_EQ(*call("workflow_watch_hints", {{"project", "no-workflows-yet"}}), Json::array());
}

TEST(WorkflowNameRefs, BranchesNamedByAWorkflowsName) {
  struct Case {
    std::string name;
    std::vector<std::string> refs;
  };
  // A source named origin is joined with the listed branches, split at commas, & and the word and,
  // with local skipped. Another single word is itself the branch, so release to main gives
  // release. Two words before into, or a branch such as ..bad, give nothing.
  const std::vector<Case> cases = {
      {"origin into main, dev", {"origin/main", "origin/dev"}},
      {"ORIGIN into local main & dev and qa", {"origin/main", "origin/dev", "origin/qa"}},
      {"release to main", {"release"}},
      {"nightly build", {}},
      {"two words into main", {}},
      {"origin into ..bad", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bot::refs_from_workflow_name(c.name), c.refs) << c.name;
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class WorkflowToBot : public WatchHints {
 protected:
  Json stored_flow(std::int64_t id) { return Json::parse(read_text(flows() / (std::to_string(id) + ".json"))); }
  // One agent step with a check is the form that can become a bot. The blanks around the check let
  // the tests see that it is trimmed.
  static Json checked_agent() {
    return Json::array({{{"kind", "agent"}, {"engine", "codex"}, {"prompt", "fix the build"}, {"unless", " make check "}}});
  }
};

// A workflow of several shell steps is not made into a bot. It gets the watch as its trigger, the
// watcher's name, and a routine of kind none so that the clock does not start it as well.
TEST_F(WorkflowToBot, AHintsWatchBecomesTheWorkflowsTriggerAndASecondOneIsRefused) {
  Json steps = shell("git pull");
  steps.push_back({{"kind", "shell"}, {"command", "make"}});
  flow(2, "Nightly Sync!", every(30), steps);
  auto made = call("workflow_to_bot", {{"project", key}, {"workflowId", 2}, {"name", nullptr},
                                       {"watch", {{"sources", {"files"}}}}});
  ASSERT_TRUE(made) << made.error();
  // No name was given, so it is made from the workflow's: Nightly Sync! becomes nightly-sync, in
  // lower case with the blank as a hyphen and the mark dropped.
  EXPECT_EQ((*made)["name"], "nightly-sync");
  Json stored = stored_flow(2);
  EXPECT_EQ(stored["watcher"], "nightly-sync");
  EXPECT_EQ(stored["trigger"], Json({{"sources", {"files"}}}));
  EXPECT_EQ(stored["routine"]["kind"], "none");
  EXPECT_FALSE(fs::exists(bot::hub_bots_location(hub).project_bots / "nightly-sync.json"));

  auto again = call("workflow_to_bot", {{"project", key}, {"workflowId", 2}, {"watch", {{"sources", {"files"}}}}});
  // The watcher stored by the first call is what refuses the second one, and the sentence names
  // it.
  EXPECT_EQ(again.error(),
            "Workflow 2 is already watched by @nightly-sync. Edit that bot instead of creating a duplicate watcher.");
}

TEST_F(WorkflowToBot, AOneStepCheckedWorkflowBecomesABotOnceAndAJudgeWatchAlwaysMakesABot) {
  flow(3, "Fix Build", every(20), checked_agent());
  auto made = call("workflow_to_bot", {{"project", key}, {"workflowId", 3}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["name"], "fix-build");
  auto bot = bot::find_bot(bot::hub_bots_location(hub), "fix-build");
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->engine, "codex");
  // The role refers to the workflow by number instead of copying its prompt, so later edits of the
  // steps still take effect.
  EXPECT_EQ(bot->role, "Works on workflow #3 Fix Build: reads its current steps each time.");
  EXPECT_EQ((*bot->watch)["action"], "mission");
  EXPECT_EQ((*bot->watch)["probe"], "make check");
  // The routine's 20 minutes become the probe's interval in seconds: 20 * 60 = 1200.
  EXPECT_EQ((*bot->watch)["probe_every"], 1200);
  EXPECT_EQ(bot->extra.find("workflow")->get<std::int64_t>(), 3);
  EXPECT_EQ(stored_flow(3)["routine"]["kind"], "none");
  // The first call turned the routine off, so the workflow no longer meets the condition. This is
  // what keeps a second bot from being made of it.
  EXPECT_EQ(call("workflow_to_bot", {{"project", key}, {"workflowId", 3}}).error(),
            "Only a workflow with a routine and an agent step that has a check (unless) can become a bot.");

  Json steps = shell("make a");
  steps.push_back({{"kind", "shell"}, {"command", "make b"}});
  // The same workflow name leads to fix-build, which is taken by now, so the new bot gets the
  // suffix -2.
  flow(4, "Fix Build", every(20), steps);
  auto judged = call("workflow_to_bot", {{"project", key}, {"workflowId", 4},
                                         {"watch", {{"sources", {"files"}}, {"action", " JUDGE "}}}});
  ASSERT_TRUE(judged) << judged.error();
  EXPECT_EQ((*judged)["name"], "fix-build-2");
  // A judge decides for itself what to do and so needs a bot, even for plain shell steps. The
  // watch goes to that bot and must not become a trigger on the workflow as well.
  EXPECT_FALSE(stored_flow(4).contains("trigger"));
}

TEST_F(WorkflowToBot, RefusalsLeaveEverythingAsItWas) {
  flow(5, "Poll", every(20), checked_agent());
  // The stored name is scout while the case below asks for @Scout, so the clash has to be found
  // after the at sign and letter case are dealt with.
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "scout", "Watches.", "claude", false));
  const std::string before = read_text(flows() / "5.json");
  struct Case {
    Json args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{{"workflowId", 9}}, "There is no workflow 9."},
      {{{"workflowId", 5}, {"watch", Json::array()}}, "watch is an object, such as"},
      {{{"workflowId", 5}, {"name", "@Scout"}}, "There is already a bot named @scout. Pick another name."},
      {{{"workflowId", 5}, {"name", "no spaces allowed"}}, "A bot's name is 1 to 32 letters, digits, - or _"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["project"] = key;
    auto refused = call("workflow_to_bot", args);
    ASSERT_FALSE(refused) << c.args.dump();
    // Only the beginning is compared, because some of these sentences go on with examples or
    // further rules.
    EXPECT_TRUE(refused.error().starts_with(c.starts)) << refused.error();
  }
  EXPECT_EQ(read_text(flows() / "5.json"), before);
  EXPECT_EQ(bot::list_bots(bot::hub_bots_location(hub)).size(), 1u);
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

class BotActivityCommands : public WatchHints {};

TEST_F(BotActivityCommands, ActivityIsKeyedByLowerCaseNameAndProjectBotsShadowShared) {
  own("Reviewer");
  shared("reviewer");
  shared("Atlas");
  // The looked time counts seconds from the start of 2001, while the answer is in milliseconds
  // since 1970: (757382400.5 + 978307200) * 1000 = 1735689600500. The text of the last judgment is
  // trimmed.
  write_text(hub / "minds" / "Reviewer.json", R"({"looked": 757382400.5, "last": " Looked at the diff. "})");
  auto activity = call("bot_activity", {{"project", key}});
  ASSERT_TRUE(activity) << activity.error();
  ASSERT_TRUE(activity->contains("reviewer")) << activity->dump();
  EXPECT_EQ((*activity)["reviewer"]["last"], "Looked at the diff.");
  EXPECT_EQ((*activity)["reviewer"]["looked"], 1735689600500);
  EXPECT_EQ(activity->size(), 1u) << "Atlas has no mind and no missions: " << activity->dump();
  // The total is 2 and not 3, because the shared reviewer is hidden by the project's own. Atlas
  // counts as a bot but has no judgment.
  EXPECT_NE(log_text().find("bot activity of " + key + ": 1 of 2 bots with a judgment"), std::string::npos) << log_text();
  EXPECT_EQ(call("bot_activity", {{"project", "a/b"}}).error(), "There is no such project.");

  auto all = call("all_bot_activity", Json::object());
  ASSERT_TRUE(all) << all.error();
  // Across projects a bare name would be ambiguous, so a project's bot is keyed as project:name. A
  // bare reviewer would stand for the shared bot.
  EXPECT_TRUE(all->contains(key + ":reviewer")) << all->dump();
  EXPECT_FALSE(all->contains("reviewer")) << "the shared reviewer has no activity of its own";
  // A null project is the same as none, while a number is refused as a wrong type.
  EXPECT_TRUE(call("all_bot_activity", {{"project", nullptr}}));
  EXPECT_FALSE(call("all_bot_activity", {{"project", 3}}));
}

TEST_F(BotActivityCommands, CheckNowIsADryRunThatSaysWhatTheWindowNeeds) {
  own("Prober");
  auto location = bot::hub_bots_location(hub);
  // The probe prints a word and fails, so both the exit code and the output must show up in the
  // resulting line.
  ASSERT_TRUE(bot::set_bot_watch(location, "Prober",
                                 Json{{"sources", {"probe"}}, {"probe", "echo red; exit 1"}, {"action", "mission"}}));
  own("Plain");
  auto checked = call("check_bot_watch", {{"project", key}, {"name", "@prober"}});
  ASSERT_TRUE(checked) << checked.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : checked->items()) keys.push_back(k);
  // These are all the keys of this answer, in the window's order. A bot that runs no workflow has
  // no such key, and skipped ticks are left out too.
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "filtered", "probed", "first", "direct", "action"}));
  EXPECT_EQ((*checked)["lines"], Json::array({"probe exited 1: red"}));
  EXPECT_EQ((*checked)["probed"], 1);
  EXPECT_EQ((*checked)["first"], true);
  EXPECT_EQ((*checked)["direct"], true);
  EXPECT_FALSE(fs::exists(hub / "minds" / "prober.json")) << "the check wakes nothing and saves no mind";
  EXPECT_NE(log_text().find("check of Prober in " + key + " from its card: 1 lines, 0 filtered"), std::string::npos);

  auto plain = call("check_bot_watch", {{"project", key}, {"name", "plain"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["action"], "judge");
  // A bot without a probe answers null here and not 0, so the window can tell no probe from a
  // probe that did not run. The action falls back to judge.
  EXPECT_EQ((*plain)["probed"], nullptr);
  EXPECT_FALSE(plain->contains("workflow"));
  EXPECT_FALSE(plain->contains("skipped_ticks"));
  EXPECT_EQ(call("check_bot_watch", {{"project", key}, {"name", "nobody"}}).error(), "There is no bot nobody.");
  EXPECT_EQ(call("check_bot_watch", {{"project", ".x"}, {"name", "plain"}}).error(), "There is no such project.");
}

// Fills in the full argument set of save_bot. A null watch means that none was given, which is
// different from an empty object: the first keeps the stored watch and the second clears it.
Json save(const std::string& project, const std::string& name, const std::string& role, const std::string& engine,
          bool everywhere, Json watch = nullptr, Json disable = nullptr) {
  return {{"project", project}, {"name", name},       {"role", role},
          {"engine", engine},   {"everywhere", everywhere}, {"watch", watch}, {"disableRoutine", disable}};
}

TEST_F(BotActivityCommands, SaveBotWritesTheBotAndItsWatchAndKeepsThePlaceholderlessProbeAuthor) {
  // The name loses its blanks and at signs and the role its blanks before they are stored, and the
  // answer already shows the cleaned form.
  auto made = call("save_bot", save(key, " @Scout@ ", " Looks around. ", "codex", false, {{"sources", {"issues"}}}));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["name"], "Scout");
  EXPECT_EQ((*made)["watch"]["sources"], Json::array({"issues"}));
  auto stored = bot::find_bot(bot::hub_bots_location(hub), "scout");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->role, "Looks around.");

  // The probe's author survives a save that keeps the probe, and goes when it changes.
  Json probed = {{"sources", {"probe"}}, {"probe", "make check"}, {"probe_by", "agent"}};
  ASSERT_TRUE(bot::set_bot_watch(bot::hub_bots_location(hub), "Scout", probed));
  // The probe differs from the stored one only by blanks around it, so it counts as unchanged and
  // its author is carried over, although the sent watch does not mention one.
  auto kept = call("save_bot", save(key, "scout", "Looks.", "codex", false, {{"sources", {"probe"}}, {"probe", " make check "}}));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*bot::find_bot(bot::hub_bots_location(hub), "scout")->watch)["probe_by"], "agent");
  auto changed = call("save_bot", save(key, "scout", "Looks.", "codex", false, {{"sources", {"probe"}}, {"probe", "make"}}));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_FALSE(bot::find_bot(bot::hub_bots_location(hub), "scout")->watch->contains("probe_by"));

  // No watch given keeps the watch; a watch that watches nothing clears it.
  ASSERT_TRUE(call("save_bot", save(key, "scout", "Looks.", "claude", false)));
  EXPECT_TRUE(bot::find_bot(bot::hub_bots_location(hub), "scout")->watch);
  ASSERT_TRUE(call("save_bot", save(key, "scout", "Looks.", "claude", false, Json::object())));
  EXPECT_FALSE(bot::find_bot(bot::hub_bots_location(hub), "scout")->watch);
}

TEST_F(BotActivityCommands, SaveBotRefusalsKeepTheirSentencesAndWriteNothing) {
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {save(key, "bad name", "r", "claude", false), "A bot's name is 1 to 32 letters, digits, - or _, such as \"reviewer\"."},
      {save(key, "ok", "  ", "claude", false), "A bot needs a role: what it is for, in a sentence or two."},
      {save(key, "ok", "r", " claude", false), "The agent must be one of: claude, codex, antigravity, grok, dadi, tav"},
      {save("", "ok", "r", "claude", true), "There is no such project."},
  };
  for (const auto& c : cases) {
    auto refused = call("save_bot", c.args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_EQ(refused.error(), c.error) << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(bot::hub_bots_location(hub).project_bots / "ok.json"));
  // The role and the agent are missing here, which is refused like a bad value.
  EXPECT_FALSE(call("save_bot", {{"project", key}, {"name", "ok"}}));
}

TEST_F(BotActivityCommands, AWatchThatRunsAWorkflowBecomesItsTriggerAndTheRoutineCanBeTurnedOff) {
  flow(5, "Deploy", every(30), shell("make deploy"));
  Json watch = {{"sources", {"events"}}, {"topics", {"deploy.*"}}, {"action", "workflow"}, {"workflow", 5}};
  // The last argument asks for the routine to be turned off, and the stored kind is none
  // afterwards. The answer still looks like a saved bot, although only the workflow changed.
  auto made = call("save_bot", save(key, "deployer", "Deploys on events.", "claude", false, watch, true));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["name"], "deployer");
  EXPECT_EQ((*made)["engine"], "claude");
  EXPECT_FALSE(fs::exists(bot::hub_bots_location(hub).project_bots / "deployer.json")) << "no bot file";
  Json stored = Json::parse(read_text(flows() / "5.json"));
  EXPECT_EQ(stored["watcher"], "deployer");
  EXPECT_EQ(stored["trigger"]["topics"], Json::array({"deploy.*"}));
  // The action and workflow number only said where the watch should go. In the workflow's own file
  // they would be redundant, so the trigger keeps just what is to be watched.
  EXPECT_FALSE(stored["trigger"].contains("action"));
  EXPECT_EQ(stored["routine"]["kind"], "none");
  EXPECT_NE(log_text().find("save_bot: deployer in " + key + " saved as the trigger of workflow 5, not as a bot"),
            std::string::npos);

  // A shared bot reaches several projects but the workflow belongs to one, so this combination is
  // refused.
  auto shared_one = call("save_bot", save(key, "other", "Deploys.", "claude", true, watch));
  ASSERT_FALSE(shared_one);
  EXPECT_TRUE(shared_one.error().starts_with("A shared bot cannot run workflow #5 of one project on its own.")) << shared_one.error();
  Json missing = watch;
  // The workflow has to exist before the watch can be stored in it. The sentence here writes the
  // number with a # sign.
  missing["workflow"] = 9;
  EXPECT_EQ(call("save_bot", save(key, "other", "Deploys.", "claude", false, missing)).error(), "There is no workflow #9.");
}

}  // namespace
}  // namespace bm::app::commands
