// Messages posted in a project channel reach the bots they name as missions, once per
// message, and the lookups of where a bot belongs.
#include "bot/channel_bots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "bot/bot_folders.h"
#include "bot/handoff_guard.h"
#include "hub/channel_post.h"
#include "hub/mission_files.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// Sets up one project hub with one bot, Scout, and offers the two steps the tests share: post a
// message and route it, then read back the missions that came of it. Routing is called directly,
// so missions can be checked as soon as the call returns.
class ChannelBots : public ::testing::Test {
 protected:
  // Declared first because hub and project are built from it, and destroyed last, after the
  // members that depend on it.
  bm::testing::TempDir data{"bm-channel-bots"};
  fs::path hub = data.path() / "hub" / "shop-1a2b3c4d";
  fs::path project = data.path() / "shop";
  // Fixes the language for the life of the test and does not leave it to the machine's own
  // setting.
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};

  void SetUp() override {
    fs::create_directories(project);
    bm::testing::write_file(hub / "folder.json", Json::object({{"path", project.string()}}).dump());
    ASSERT_TRUE(write_bot(hub_bots_location(hub), "Scout", "Looks after logins", "claude", false).has_value());
  }
  // Stores the message as the window does, then hands it on.
  hub::ChannelMessage post_and_route(const std::string& channel, const std::string& author, const std::string& text,
                                     bool notice = false) {
    // The post has to come first, since routing needs the id the stored message was given. The
    // line is stored under the routed channel name while routing gets the name as typed, so both
    // must arrive at the same channel.
    hub::ChannelPost options;
    options.notice = notice;
    auto posted = hub::post_channel_line(hub, routed_channel_name(channel), author, text, options);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    route_message_to_bots(hub, data.path(), channel, author, text, posted->id, posted->notice);
    return *posted;
  }
  // Goes from the summaries to the full mission files, because the tests read the goal and the
  // extra fields. A mission whose file cannot be read is left out.
  std::vector<hub::Mission> missions() const {
    std::vector<hub::Mission> out;
    for (const auto& summary : hub::read_missions(hub))
      if (auto full = hub::read_mission_file(hub, summary->id)) out.push_back(std::move(*full));
    // Sorted by id, so that made[0] is the earliest mission whatever order the hub lists them in.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }
};

// Blanks before the mention and its lower case do not matter. The mission records the bot's stored
// name, the channel and the message id; a message is known as taken by bot, channel and id
// together.
TEST_F(ChannelBots, AMentionAtTheStartBecomesTheBotsMissionOnlyOnce) {
  bm::testing::LogSince log;
  auto posted = post_and_route("general", "ana", "  @scout please look at the Safari login");
  auto made = missions();
  ASSERT_EQ(made.size(), 1u) << log.text();
  EXPECT_EQ(made[0].extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_EQ(made[0].extra.find("channel")->get<std::string>(), "general");
  EXPECT_EQ(made[0].extra.find("message")->get<std::uint64_t>(), posted.id);
  EXPECT_NE(made[0].goal.find("please look at the Safari login"), std::string::npos) << made[0].goal;
  EXPECT_TRUE(log.has(fmt::format("Scout woke for message {} in #general as mission {}", posted.id, made[0].id)))
      << log.text();

  // The same message handed on again is not taken twice.
  route_message_to_bots(hub, data.path(), "general", "ana", posted.text, posted.id, false);
  EXPECT_EQ(missions().size(), 1u);
  EXPECT_TRUE(log.has(fmt::format("Scout already took message {} in #general: not asked again", posted.id)));

  // The same number in another channel is another message.
  route_message_to_bots(hub, data.path(), "ops", "ana", posted.text, posted.id, false);
  auto now = missions();
  // The earlier mission is still there, so the one for ops is the second.
  ASSERT_EQ(now.size(), 2u) << log.text();
  EXPECT_EQ(now[1].extra.find("channel")->get<std::string>(), "ops");
}

// The mention does not have to open the message, and its id is recorded on the mission just the
// same.
TEST_F(ChannelBots, AMentionLaterInTheTextAsksTheBotToo) {
  auto posted = post_and_route("general", "ana", "the login breaks, @Scout can you see why?");
  auto made = missions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].extra.find("message")->get<std::uint64_t>(), posted.id);
}

// Each row has a single reason to ask nobody: it is a notice, it has the name without an @, it
// names an unknown bot, or the author is the bot itself.
TEST_F(ChannelBots, NoticesTextsWithoutMentionsAndStrangersAskNoBot) {
  struct Case {
    const char* what;
    std::string author, text;
    bool notice;
  };
  const Case cases[] = {
      {"a notice naming the bot first", "Brindlemor", "@scout the build is green", true},
      {"a text without any mention", "ana", "scout, the build is green", false},
      {"a mention of no bot", "ana", "@nobody is anyone there?", false},
      {"the bot naming itself", "Scout", "@scout noted", false},
  };
  for (const auto& c : cases) {
    // A new log window for each row keeps one row's lines out of the next row's check. The hub is
    // shared, however, so a mission made by one row would also fail the rows after it.
    bm::testing::LogSince log;
    post_and_route("general", c.author, c.text, c.notice);
    EXPECT_TRUE(missions().empty()) << c.what;
    EXPECT_FALSE(log.has("woke for message")) << c.what << "\n" << log.text();
  }
  // Nothing went wrong on the way: a person's next mention still reaches the bot.
  post_and_route("general", "ana", "@scout now please");
  EXPECT_EQ(missions().size(), 1u);
}

// Leading hashes and outer blanks are dropped, and if nothing is left the channel is general:
// "##ops " gives ops, "#" gives general. The post afterwards shows that a mission gets the cleaned
// name too.
TEST_F(ChannelBots, ChannelNamesLoseTheirHashesAndBlanksMeanGeneral) {
  const std::pair<const char*, const char*> cases[] = {
      {"##ops ", "ops"}, {"#", "general"}, {"   ", "general"}, {"", "general"}, {"design", "design"}};
  for (const auto& [given, routed] : cases) EXPECT_EQ(routed_channel_name(given), routed) << "'" << given << "'";
  post_and_route("##ops ", "ana", "@scout check ops");
  auto made = missions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].extra.find("channel")->get<std::string>(), "ops");
}

// The workflow answers to the name in its watcher field, so @deployer finds it. This test sets up
// nothing that could run it, so the mention ends as a log line with channel and message id and
// makes no mission.
TEST_F(ChannelBots, ATriggerMentionWithoutARunnerIsLoggedAsSkipped) {
  bm::testing::write_file(data.path() / "workflows" / "shop-1a2b3c4d" / "3.json",
                          R"({"id":3,"name":"Deploy","steps":[],"routine":{"kind":"none"},"created":1,)"
                          R"("watcher":"deployer","trigger":{"sources":["events"]}})");
  bm::testing::LogSince log;
  auto posted = post_and_route("general", "ana", "@deployer ship it");
  EXPECT_TRUE(log.has(fmt::format("workflow trigger deployer of shop-1a2b3c4d skipped @deployer on msg:#general/{}",
                                  posted.id)))
      << log.text();
  EXPECT_TRUE(missions().empty());
  // A hub bot named first is no trigger: the trigger path leaves it to the bots.
  EXPECT_FALSE(wake_mentioned_bots(hub, data.path(), "@scout then @deployer", "msg:#general/1", "ana"));
}

// Shared bots live in the data folder, not in a hub. Neither file here has an "everywhere" field,
// yet their lists decide: Roamer is kept out of the blog and acts in the shop, Keeper is listed
// for the blog only. Scout belongs to the shop's own hub and acts just there. Names are matched
// without regard to case.
TEST_F(ChannelBots, SharedBotsActWhereTheirListsLetThem) {
  fs::path blog = data.path() / "hub" / "blog-00000000";
  fs::create_directories(blog);
  bm::testing::write_file(data.path() / "bots" / "roamer.json",
                          R"({"name":"Roamer","role":"r","engine":"claude","created":1,"except":["blog-00000000"]})");
  bm::testing::write_file(data.path() / "bots" / "keeper.json",
                          R"({"name":"Keeper","role":"r","engine":"claude","created":1,"projects":["blog-00000000"]})");
  const std::vector<fs::path> hubs{hub, blog};
  EXPECT_EQ(hubs_where_bot_acts(hubs, "roamer"), std::vector<fs::path>{hub});
  EXPECT_EQ(hubs_where_bot_acts(hubs, "Keeper"), std::vector<fs::path>{blog});
  EXPECT_EQ(hubs_where_bot_acts(hubs, "scout"), std::vector<fs::path>{hub});
  // Only a hub's own bots count for this one.
  EXPECT_EQ(hubs_with_bot(hubs, "scout"), std::vector<fs::path>{hub});
  EXPECT_TRUE(hubs_with_bot(hubs, "roamer").empty());
  EXPECT_TRUE(hubs_where_bot_acts(hubs, "nobody").empty());
}

// A message counts when one bot of the pair wrote it, it mentions the other, it is no notice and
// it is not older than the given time. Case is ignored in authors, mentions and the names asked
// for.
TEST(PairCount, CountsOnlyExchangesBetweenTheTwoBots) {
  auto item = [](std::string author, std::string text, double secs, bool notice = false) {
    hub::ChannelMessage m;
    m.author = std::move(author);
    m.text = std::move(text);
    m.secs = secs;
    m.notice = notice;
    return m;
  };
  const std::vector<std::string> names{"Ada", "Bob", "Cy"};
  const std::vector<hub::ChannelMessage> items{
      item("Ada", "over to you @bob", 100),         // counts
      item("bob", "back to @Ada", 101),             // counts
      item("Ada", "@ada and @bob both", 102),       // counts once
      item("Me", "@ada @bob talk", 103),            // the user: never
      item("Ada", "@bob too early", 10),            // before since
      item("Ada", "@bob a notice", 104, true),      // a notice
      item("Ada", "over to @cy", 105),              // another pair
      item("Cy", "@ada @bob", 106),                 // a third bot
  };
  // The messages at 100, 101 and 102 seconds count. The one at 10 is before 50, and the others are
  // a notice or come from or go to someone outside the pair.
  EXPECT_EQ(count_pair_messages(items, 50, "ada", "BOB", names), 3u);
  // Here the message at 105 counts as Ada to Cy and the one at 106 as Cy to Ada.
  EXPECT_EQ(count_pair_messages(items, 50, "ada", "cy", names), 2u);
  EXPECT_EQ(count_pair_messages(items, 200, "ada", "bob", names), 0u);
}

}  // namespace
}  // namespace bm::bot
