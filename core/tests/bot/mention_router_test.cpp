// Mentions in issue comments reach the named bot through the hub's hook, and requests
// handed straight to a bot follow its rules.
#include "bot/mention_router.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/direct_request.h"
#include "hub/app_events.h"
#include "hub/channel_messages.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh data root holding one hub, whose folder.json points at the project, and
// one bot, Scout, in the hub's own bot folder. The hub and project paths are built from the temp
// folder, so it has to be declared before them. The language is pinned because the refusals are
// compared word for word.
class Requests : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-requests"};
  fs::path hub = data.path() / "hub" / "shop-1a2b3c4d";
  fs::path project = data.path() / "shop";
  bm::testing::ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};

  void SetUp() override {
    fs::create_directories(project);
    bm::testing::write_file(hub / "folder.json", Json::object({{"path", project.string()}}).dump());
    ASSERT_TRUE(write_bot(hub_bots_location(hub), "Scout", "Looks after logins", "claude", false).has_value());
  }
  // An installed router would outlive the temp folder, so it is cleared even for tests that set
  // none.
  void TearDown() override { hub::set_mention_router(nullptr); }
  DirectRequest request(std::string bot, std::string text, std::string asker = "ana") {
    DirectRequest r;
    r.bot = std::move(bot);
    r.request = std::move(text);
    r.asker = std::move(asker);
    return r;
  }
};

TEST_F(Requests, AnIssueCommentNamingABotBecomesItsMission) {
  install_mention_router();
  auto issue = hub::create_issue(hub, "Login fails", "Safari only", "ana");
  ASSERT_TRUE(issue.has_value()) << issue.error();
  bm::testing::LogSince log;
  ASSERT_TRUE(hub::add_issue_comment(hub, issue->id, "ana", "@scout please look at the Safari login", false));
  // The hub starts without missions, so the comment's mission must be number 1. The comment says
  // @scout, yet the mission stores the bot's own spelling, Scout.
  auto mission = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(mission.has_value()) << log.text();
  EXPECT_EQ(mission->extra.find("bot")->get<std::string>(), "Scout");
  EXPECT_NE(mission->goal.find("please look at the Safari login"), std::string::npos) << mission->goal;
  EXPECT_TRUE(log.has("bot reach via issue: @Scout in shop-1a2b3c4d by ana"));

  // The bot's own comment naming itself is no request.
  ASSERT_TRUE(hub::add_issue_comment(hub, issue->id, "Scout", "@scout noted", false));
  EXPECT_FALSE(hub::read_mission_file(hub, 2).has_value());
}

TEST_F(Requests, RefusalsNameTheReason) {
  EXPECT_EQ(hand_request_to_bot(hub, data.path(), request("nobody", "x")).error(),
            "There is no bot nobody. Bots: @Scout.");
  // Asker and bot are compared without regard to case, so SCOUT asking scout is refused.
  EXPECT_EQ(hand_request_to_bot(hub, data.path(), request("scout", "x", "SCOUT")).error(), "@Scout cannot ask itself.");

  // A shared bot that names other projects does not work here.
  bm::testing::write_file(data.path() / "bots" / "Roamer.json",
                          R"({"name":"Roamer","role":"r","engine":"claude","created":1,"projects":["blog-00000000"]})");
  // Roamer sits in the shared folder but lists only blog-00000000, so it is missing from the
  // suggested bots as well.
  EXPECT_EQ(hand_request_to_bot(hub, data.path(), request("roamer", "x")).error(),
            "There is no bot roamer. Bots: @Scout.");

  fs::path empty = data.path() / "hub" / "blog-00000000";
  fs::create_directories(empty);
  bm::testing::write_file(empty / "folder.json", Json::object({{"path", project.string()}}).dump());
  // This second hub is the very project Roamer names. Without removing the shared folder, Roamer
  // would be offered here and the text for a hub without bots would not appear.
  fs::remove_all(data.path() / "bots");
  EXPECT_EQ(hand_request_to_bot(empty, data.path(), request("x", "y")).error(),
            "There is no bot x. Make one with bot_create.");
}

TEST_F(Requests, ANameThatIsAWorkflowTriggerRunsTheWorkflow) {
  bm::testing::write_file(data.path() / "workflows" / "shop-1a2b3c4d" / "3.json",
                          R"({"id":3,"name":"Deploy","steps":[],"routine":{"kind":"none"},"created":1,)"
                          R"("watcher":"deployer","trigger":{"sources":["events"]}})");
  std::string started_with;
  // The stub captures a local by reference, so it is unset before the test ends. Its return value,
  // 12, is the run number quoted in the outcome.
  set_trigger_starter([&](const fs::path&, const fs::path&, std::int64_t number, std::string_view text,
                          std::string_view, std::string_view) -> std::optional<std::int64_t> {
    started_with = fmt::format("{} {}", number, text);
    return 12;
  });
  // The leading @ and the capital still match the watcher "deployer", and the request is trimmed
  // before being joined to the name. The workflow runs, yet the caller gets an error, since there
  // is no mission to return.
  auto outcome = hand_request_to_bot(hub, data.path(), request("@Deployer", " ship it "));
  set_trigger_starter(nullptr);
  EXPECT_EQ(started_with, "3 @Deployer ship it");
  EXPECT_EQ(outcome.error(), "@Deployer is workflow #3's trigger: it ran as run 12, no mission.");
}

}  // namespace
}  // namespace bm::bot
