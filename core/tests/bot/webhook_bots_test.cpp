// The webhook routes that ask a project's bots and wake their watches, through the
// receiver's one entry point against a real hub with a bot.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bot/bot_mind.h"
#include "bot/trigger_request.h"
#include "bot/webhook.h"
#include "bot/webhook_reads.h"
#include "bot/webhook_token.h"
#include "hub/mission_files.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// The static value is shared by all tests in the process, so each fixture starts 100'000 after the
// one before. The first gets 3'500'100'000. Requests advance a test's own clock by just 1.5, which
// keeps the time ranges of the tests apart.
double fresh_clock() {
  static double next = 3'500'000'000;
  return next += 100'000;
}

// Each test gets its own temporary data folder with one hub, one bot named Reviewer and a webhook
// token. Requests go straight to the handler without a network. Privileged routes stay closed
// until a test calls allow().
class WebhookBots : public ::testing::Test {
 protected:
  // Must stay the first member: data, hub and project are built from it, and members are
  // initialized in the order they are declared.
  bm::testing::TempDir root{"bm-webhook-bots"};
  fs::path data = root / "data";
  fs::path hub = data / "hub" / "shop-1a2b3c4d";
  fs::path project = root / "shop";
  // The tests compare whole English sentences, so the language is fixed.
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  // Filled in SetUp and used by post and get as the second part of the request path. If issuing
  // fails it stays empty.
  std::string token;
  double now = fresh_clock();

  // The hub has to exist on disk with its folder.json and bot before requests are made. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    fs::create_directories(project);
    bm::testing::write_file(hub / "folder.json", Json::object({{"path", project.string()}}).dump());
    ASSERT_TRUE(write_bot(hub_bots_location(hub), "Reviewer", "Reviews changes", "claude", false).has_value());
    token = issue_webhook_token(hub, false).value_or("");
  }
  // Sends the body with the given content type. The clock moves first, so no two requests of a
  // test carry the same time.
  WebhookReply post(const std::string& route, const std::string& body, const std::string& type = "application/json") {
    now += 1.5;
    return handle_webhook_request(
        WebhookRequest{
            data.string(), "POST", fmt::format("shop-1a2b3c4d/{}/{}", token, route), {{"Content-Type", type}}, body},
        now);
  }
  // Like post, but without headers or body; a query string is passed as part of the route.
  WebhookReply get(const std::string& route) {
    now += 1.5;
    return handle_webhook_request(
        WebhookRequest{data.string(), "GET", fmt::format("shop-1a2b3c4d/{}/{}", token, route), {}, ""}, now);
  }
  // Turns on the privileged routes by writing a file into the hub. The tests call it partway
  // through, so the same fixture shows both the closed and the open state.
  void allow() { bm::testing::write_file(hub / "webhook-allow-privileged", "1\n"); }
};

TEST_F(WebhookBots, AsksAreRefusedWithTheirReasonsAndWriteNothing) {
  bm::testing::LogSince log;
  // No bot is called nobody, yet the answer is 403 and not 404: the switch is checked before the
  // mention is looked up.
  auto closed = post("ask", R"({"text":"@nobody hi"})");
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.body["error"],
            "External webhook /ask is disabled by default; opt in via project settings to enable.");
  EXPECT_TRUE(
      log.has("webhook: refused universal ask for shop-1a2b3c4d: privileged webhook routes disabled by default"));
  EXPECT_EQ(post("ask/reviewer", R"({"request":"x"})").status, 403);

  allow();
  struct Case {
    const char* route;
    const char* body;
    int status;
    std::string error;
  };
  // With the switch on, each request gets past the 403 for closed routes and fails for its own
  // reason. When no mention matches, the error names the first one, @ghost. A private channel
  // gives 400 on the general ask route but 403 on the route of one bot, with different wording.
  const Case cases[] = {
      {"ask", R"({"text":"no mention here"})", 400,
       "Include @<bot> in the text/request body, e.g. \"@reviewer check the latest diff\"."},
      {"ask", R"({"text":"@ghost look and @phantom too"})", 404, "There is no bot named @ghost."},
      {"ask", R"({"text":"@reviewer"})", 400, "Provide a non-empty request after @<bot>."},
      {"ask", R"({"text":"@reviewer check it","channel":"@ana"})", 400,
       "Webhooks cannot post to private direct-message (@) channels."},
      {"ask", R"({"text":"@reviewer check it","ref":".env"})", 400,
       "The reference names a file that may hold secrets, so it is not passed to bots."},
      {"ask/ghost", R"({"request":"x"})", 404, "There is no bot named @ghost."},
      {"ask/reviewer", R"({"text":"only text"})", 400, "Provide a non-empty \"request\" field."},
      {"ask/reviewer", R"({"request":"check","channel":"@ana"})", 403, "Webhooks cannot post to private DM channels."},
      {"trigger/ghost", "{}", 404, "There is no bot named @ghost."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.route, c.body));
    auto reply = post(c.route, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.dump();
    EXPECT_EQ(reply.body["error"], c.error);
  }
  // Checked after all the refusals, so a single one that left a mission or a queued trigger behind
  // would fail here.
  EXPECT_FALSE(hub::read_mission_file(hub, 1).has_value());
  EXPECT_FALSE(fs::exists(trigger_request_path(hub)));
}

TEST_F(WebhookBots, ASlackCommandAsksTheMentionedBotAndAnswersOnlyTheSender) {
  allow();
  bm::testing::LogSince log;
  // The form body decodes to channel "##ops" and text "@ghost and @reviewer check the latest
  // diff". The unknown @ghost is passed over because a later mention names a real bot.
  auto reply = post("ask", "command=%2Fask&channel_name=%23%23ops&text=%40ghost+and+%40reviewer+check+the+latest+diff",
                    "application/x-www-form-urlencoded");
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["ok"], true);
  EXPECT_EQ(reply.body["bot"], "Reviewer");
  std::int64_t mission = reply.body["mission"].get<std::int64_t>();
  // In Slack, an ephemeral response is shown only to the user who sent the command.
  EXPECT_EQ(reply.body["response_type"], "ephemeral");
  // The bot appears under its stored name, not as typed, and the two # signs of the channel shrink
  // to one.
  EXPECT_EQ(reply.body["text"], fmt::format("@Reviewer took this on as mission #{} in #ops.", mission));
  // Json keeps keys in the order they were inserted, so this fixes the order of the reply's fields
  // as well as their names.
  std::vector<std::string> keys;
  for (auto it = reply.body.begin(); it != reply.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "bot", "mission", "issue", "response_type", "text"}));
  // Reads the mission back from the hub, to show that the number in the reply belongs to a stored
  // record.
  auto record = hub::read_mission_file(hub, mission);
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->goal.find("check the latest diff"), std::string::npos) << record->goal;
  EXPECT_TRUE(
      log.has(fmt::format("webhook: universal ask routed to @Reviewer in shop-1a2b3c4d: mission {} (issue ", mission)));

  // The bot name in the path may carry an @ and any letter case. A channel of nothing but # signs
  // has no name left, so the mission goes to #general.
  auto one = post("ask/@REVIEWER", R"({"request":"look at the login","channel":"###"})");
  ASSERT_EQ(one.status, 200) << one.body.dump();
  EXPECT_NE(one.body["text"].get<std::string>().find(" in #general."), std::string::npos);
  EXPECT_TRUE(log.has("webhook: asked @Reviewer in shop-1a2b3c4d: mission "));
}

TEST_F(WebhookBots, ATriggerQueuesTheWatchesAndOnlyAForcedOneIsPrivileged) {
  bm::testing::LogSince log;
  // Only the JSON value true forces a trigger. The string "true" and the number 1 count as
  // unforced, so these requests pass while the privileged switch is still off.
  for (const char* body : {R"({"force":"true"})", R"({"force":1})", "{}"}) {
    auto reply = post("trigger", body);
    ASSERT_EQ(reply.status, 200) << body << reply.body.dump();
    EXPECT_EQ(reply.body.dump(), R"({"ok":true,"queued":true})");
    // Taking the request also removes it from the hub. The check further down that no request file
    // exists depends on this.
    auto queued = take_trigger_request(hub);
    ASSERT_TRUE(queued);
    EXPECT_FALSE(queued->bot);
    EXPECT_FALSE(queued->force) << body;
    EXPECT_EQ(queued->by, "webhook");
  }
  EXPECT_TRUE(log.has("(bot: all, force: false)"));

  auto forced = post("trigger/reviewer", R"({"force":true})");
  EXPECT_EQ(forced.status, 403);
  EXPECT_EQ(forced.body["error"], "External webhook /trigger with force=true is disabled by default.");
  // The refused request must not be queued in a weaker, unforced form either.
  EXPECT_FALSE(fs::exists(trigger_request_path(hub)));

  allow();
  ASSERT_EQ(post("trigger/reviewer", R"({"force":true})").status, 200);
  auto queued = take_trigger_request(hub);
  ASSERT_TRUE(queued);
  // The queue holds the bot's stored name, although the route said "reviewer".
  EXPECT_EQ(queued->bot, "Reviewer");
  EXPECT_TRUE(queued->force);
  EXPECT_TRUE(log.has("(bot: Reviewer, force: true)"));
}

TEST_F(WebhookBots, TheEventListKeepsTheNewestMatchingEvents) {
  // Odd numbers become build.done and even ones deploy, so events 1 and 3 belong to the first
  // topic and 0, 2 and 4 to the second.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(append_bot_event(hub, i % 2 ? "build.done" : "deploy", fmt::format("event {}", i), std::nullopt, "ci"));
  struct Case {
    const char* query;
    std::vector<std::string> messages;
  };
  // A limit of 0 still returns one event, -1 returns all five here, and %2B2 decodes to "+2" and
  // counts as 2. The topic is trimmed and ignores case, but without the star "build" does not
  // match build.done. The last case filters before it limits: the newest two of 0, 2 and 4 are 2
  // and 4, while limiting first would leave only 4.
  const Case cases[] = {
      {"", {"event 0", "event 1", "event 2", "event 3", "event 4"}},
      {"?limit=0", {"event 4"}},
      {"?limit=%2B2", {"event 3", "event 4"}},
      {"?limit=-1", {"event 0", "event 1", "event 2", "event 3", "event 4"}},
      {"?topic=+Build.*+", {"event 1", "event 3"}},
      {"?topic=build", {}},
      {"?topic=deploy&limit=2", {"event 2", "event 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = get(std::string("events") + c.query);
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    // The project field holds the path of the hub folder, not that of the project folder.
    EXPECT_EQ(reply.body["project"], hub.string());
    std::vector<std::string> messages;
    for (const auto& event : reply.body["events"]) messages.push_back(event["message"].get<std::string>());
    EXPECT_EQ(messages, c.messages);
  }
  // All five events are still there after the requests, so reading them does not use them up.
  EXPECT_EQ(list_bot_events(hub, std::nullopt, 500).size(), 5u);
}

TEST_F(WebhookBots, BotsAreListedOpenlyAndInspectedOnlyWithThePrivilegedSwitch) {
  auto listed = get("bots");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  ASSERT_EQ(listed.body["bots"].size(), 1u);
  const Json& entry = listed.body["bots"][0];
  // Comparing the dumped text fixes key order and defaults too. A bot written without a watch is
  // listed with watches true, action judge and no sources.
  EXPECT_EQ(entry.dump(), R"({"name":"Reviewer","engine":"claude","role":"Reviews changes","watches":true,)"
                          R"("action":"judge","sources":[],"open_missions":0,"last":null})");

  auto closed = get("bots/reviewer");
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.body["error"],
            "Bot inspection via webhook is disabled by default. Enable privileged webhooks for this project first.");
  allow();
  EXPECT_EQ(get("bots/ghost").body["error"], "There is no bot named @ghost.");
  // The saved mind supplies the history in the view: last stays last, looked becomes last_at and
  // memory becomes recent_judgments.
  BotMind mind;
  mind.last = "looked at 3 issues";
  mind.looked = 800'000'000;
  mind.memory = std::vector<std::string>{"issue 4 is stale"};
  ASSERT_TRUE(save_bot_mind(hub, "Reviewer", mind));
  auto one = get("bots/REVIEWER");
  ASSERT_EQ(one.status, 200) << one.body.dump();
  const Json& view = one.body["bot"];
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  // The view of one bot adds watch_summary, last_at, trigger and recent_judgments to the fields of
  // the list.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "engine", "role", "watches", "action", "sources", "watch_summary",
                                            "open_missions", "last", "last_at", "trigger", "recent_judgments"}));
  EXPECT_EQ(view["last"], "looked at 3 issues");
  EXPECT_EQ(view["last_at"], 800'000'000);
  EXPECT_EQ(view["trigger"], nullptr);
  EXPECT_EQ(view["recent_judgments"], Json::array({"issue 4 is stale"}));
  EXPECT_EQ(view["watch_summary"], "");

  // POST on the one-bot path is no read route.
  EXPECT_EQ(post("bots/reviewer", "{}").status, 404);
}

TEST_F(WebhookBots, AWatchIsDescribedByItsSourcesAndDetails) {
  // Builds a bot in memory, so these cases need neither the hub nor a request. Leaving autonomous
  // unset is a case of its own, different from false.
  auto described = [&](Json watch, std::optional<bool> autonomous = std::nullopt, bool idle = false) {
    Bot bot;
    bot.name = "Scout";
    bot.watch = std::move(watch);
    bot.autonomous = autonomous;
    if (idle) bot.idle = 1;
    return describe_bot_watch(bot);
  };
  EXPECT_EQ(described(Json(nullptr)), "");
  // With autonomous false the sources are not listed. The note "named only" stands in their place,
  // and it goes away as well once idle is set.
  EXPECT_EQ(described(Json{{"sources", {"issues"}}}, false), " [named only]");
  EXPECT_EQ(described(Json{{"sources", {"issues"}}}, false, true), "");
  EXPECT_EQ(described(Json{{"sources", {"issues"}}}), " [watches: issues]");
  // Values outside the allowed range are shown as the limits that apply: debounce 2 becomes 5,
  // every 30 becomes 60 and min_matches 80 becomes 50. For emit, the summary names the topic, made
  // from "bot." and the bot's name.
  EXPECT_EQ(described(Json{{"sources", {"channels"}},
                           {"channels", {"##ops"}},
                           {"debounce", 2},
                           {"every", 30},
                           {"min_matches", 80},
                           {"action", "emit"}}),
            " [watches: channels (channels: #ops; debounce: 5s; every: 60s; min: 50; emit -> bot.Scout)]");
  // The web interval is raised from 120 to 300 and the debounce lowered from 7200 to 3600. A
  // min_matches of 1 is left out. The address appears without its login and token value.
  EXPECT_EQ(described(Json{{"sources", {"web"}},
                           {"urls", {"https://user:pw@example.com/feed?token=x"}},
                           {"web_every", 120},
                           {"debounce", 7200},
                           {"min_matches", 1}}),
            " [watches: web (urls: example.com/feed?token; every 300s; debounce: 3600s)]");
}

}  // namespace
}  // namespace bm::bot

namespace bm::bot {
namespace {

TEST_F(WebhookBots, TheDryRunCheckAnswersOnlyWhenPrivilegedAndForAKnownBot) {
  bm::testing::LogSince log;
  auto closed = post("bots/reviewer/check", "");
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.body["error"],
            "Bot dry-run checks via webhook are disabled by default. Enable privileged webhooks for this project first.");
  // The refusal is logged with the name as typed in the route, while the successful check below
  // logs the stored name.
  EXPECT_TRUE(log.has("refused check for shop-1a2b3c4d/@reviewer: privileged webhook routes disabled by default"));

  allow();
  auto unknown = post("bots/ghost/check", "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"], "There is no bot named @ghost.");

  // Taken just before the check that succeeds, so the comparison at the end covers that run alone.
  auto before = bm::testing::tree_snapshot(hub / "bots");
  auto checked = post("bots/@Reviewer/check", "");
  ASSERT_EQ(checked.status, 200) << checked.body.dump();
  std::vector<std::string> keys;
  // The expected list also fixes the order of the fields in the reply.
  for (const auto& [key, value] : checked.body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "project", "bot", "lines", "filtered", "probed", "first", "held",
                                            "direct", "next_check"}));
  EXPECT_EQ(checked.body["bot"], "Reviewer");
  EXPECT_EQ(checked.body["project"], hub.string());
  EXPECT_TRUE(checked.body["lines"].is_array());
  EXPECT_EQ(checked.body["direct"], false) << "a bot without a watch does not take missions directly";
  // The counts in the log line must agree with the lines and the filtered number in the reply.
  EXPECT_TRUE(log.has(fmt::format("checked bot @Reviewer in shop-1a2b3c4d: {} line(s), {} filtered",
                                  checked.body["lines"].size(), checked.body["filtered"].get<std::uint64_t>())));
  EXPECT_EQ(bm::testing::tree_snapshot(hub / "bots"), before) << "a dry run saves nothing";
}

}  // namespace
}  // namespace bm::bot
