/*
 * Drives handle_hq_order with a scripted engine in a temporary data folder, then checks both the
 * returned Order and what the call left on disk: chat model, appearance, issues and memos. The
 * scripted engine counts its calls and keeps the last prompt, so a test can tell an order settled
 * on the spot from one the engine was asked about. Calls within a test share that folder and
 * counter, so later expectations rest on earlier calls. Three tests skip the handler and call the
 * model command, hold reply and status reply functions directly.
 */
#include "bot/hq/hq_handler.h"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "agent/limit_records.h"
#include "bot/hq/hq_change.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_model_command.h"
#include "bot/hq_model.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/app_settings.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

// GoogleTest builds a fresh fixture for each test, so asked starts at 0 and nothing stored by one
// test reaches the next. The language is pinned to English because replies are compared word for
// word.
class HqHandler : public ::testing::Test {
 protected:
  bm::testing::TempDir data;
  ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  int asked = 0;
  std::string last_prompt;

  // Returns the name of the hub folder, which the tests use as the project id in the engine's JSON
  // and as the folder name under data/hub.
  std::string project(const std::string& name) {
    fs::path folder = data.path() / "repos" / name;
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub.filename().string();
  }
  // The commander engine's answer, or its failure.
  CommanderEngine engine(std::expected<std::string, std::string> answer) {
    // The answer is copied into the lambda, but the counter and prompt are reached through this,
    // so the engine must not outlive the fixture.
    return [this, answer](const Bot&, const std::string& prompt, const fs::path&) {
      ++asked;
      last_prompt = prompt;
      return answer;
    };
  }
  CommanderEngine failing(std::string error = "claude failed: boom") { return engine(std::unexpected(error)); }
  // The kind starts as "thinking" so that a test can see handling replace it. Calls that keep the
  // default id 10 reuse it within one test, and each is still handled afresh.
  Order order(std::string text, std::int64_t id = 10, bool agent = false) {
    Order o;
    o.id = id;
    o.at = 1;
    o.text = std::move(text);
    o.kind = "thinking";
    o.agent = agent;
    return o;
  }
};

TEST_F(HqHandler, ModelCommandsAreAnsweredOnTheSpotForTheUserOnly) {
  bm::testing::LogSince log;
  // The engine is set to fail, so a good reply together with asked == 0 shows the command never
  // depended on it.
  Order listed = handle_hq_order(data.path(), order("/model"), failing());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(listed.kind, "reply");
  EXPECT_EQ(listed.line, "Current Zoderiz UD chat model: Auto (priority)");
  // The newlines on both sides make this match the complete Claude line, so an extra model at its
  // end would fail the test.
  EXPECT_NE(listed.reply.find("\n- **Claude**: fable, opus, sonnet, haiku\n"), std::string::npos) << listed.reply;
  EXPECT_TRUE(listed.reply.ends_with("effort: `/effort <level>`"));
  EXPECT_FALSE(listed.fallback);
  EXPECT_GT(listed.updated_at, 0);
  EXPECT_TRUE(log.has("hq: order 10: slash command handled synchronously"));

  // Padding and upper case are accepted, and "openai" is stored as the codex engine.
  Order set = handle_hq_order(data.path(), order("  /MODEL openai gpt-5.4 high "), failing());
  EXPECT_EQ(set.reply,
            "Zoderiz UD chat model updated: Codex / gpt-5.4 (high) (effort: high)\n"
            "Supported effort levels (`/effort <level>`): default, low, medium, high, xhigh, max");
  EXPECT_EQ(set.model, "gpt-5.4");
  EXPECT_EQ(set.effort, "high");
  EXPECT_EQ(read_chat_model(data.path()), (ChatModelChoice{"codex", "gpt-5.4", "high"}));

  Order agents = handle_hq_order(data.path(), order("/model auto", 11, true), failing());
  EXPECT_EQ(asked, 1) << "an agent's slash text goes to the engine like any other";
  // Had the agent's "/model auto" been obeyed, the stored engine would now be empty; codex from
  // the user's command is still there.
  EXPECT_EQ(read_chat_model(data.path()).engine, "codex");
  // Even with the engine failing, the order leaves the "thinking" state.
  EXPECT_NE(agents.kind, "thinking");
}

// The rows are one running story over a single data folder: stored is what must be on disk after
// that row, including what earlier rows left. Reordering or removing a row changes what the later
// ones should expect.
TEST_F(HqHandler, ModelCommandsCheckWhatTheyStore) {
  struct Case {
    const char* text;
    const char* reply_start;
    ChatModelChoice stored;
  };
  // Effort survives when the model stays the same and is cleared when it changes: after "/effort
  // HIGH" the choice is fable with high, "/model claude: " keeps high, and "/model Claude Opus"
  // drops it. Refused rows must leave the choice untouched, so "/model muse" still shows claude
  // and opus. An unlisted name such as my-model-2 is accepted when the engine is named, while
  // gpt*5 is refused for its form.
  const Case cases[] = {
      {"/model claude", "Zoderiz UD chat model updated: Claude / fable", {"claude", "fable", ""}},
      {"/effort HIGH",
       "Zoderiz UD chat effort updated: Claude / fable (high) (effort: high)",
       {"claude", "fable", "high"}},
      {"/model claude: ", "Zoderiz UD chat model updated: Claude / fable (high)", {"claude", "fable", "high"}},
      {"/model Claude Opus", "Zoderiz UD chat model updated: Claude / opus", {"claude", "opus", ""}},
      {"/model auto:opus", "Unknown agent \"auto\".", {"claude", "opus", ""}},
      {"/model muse", "Unknown model \"muse\".", {"claude", "opus", ""}},
      {"/model codex gpt*5", "\"gpt*5\" is not a valid model name.", {"claude", "opus", ""}},
      {"/model codex my-model-2", "Zoderiz UD chat model updated: Codex / my-model-2", {"codex", "my-model-2", ""}},
      {"/effort turbo",
       "Unknown effort \"turbo\". Pick one of: default, low, medium, high, xhigh, max.",
       {"codex", "my-model-2", ""}},
      {"/model xai", "Zoderiz UD chat model updated: Grok / grok-4.7", {"grok", "grok-4.7", ""}},
      {"/model Reset", "Zoderiz UD chat model reset to automatic priority.", {"", "", ""}},
      {"/effort", "Current model: Auto (priority)\nCurrent effort: default\n", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = answer_model_command(data.path(), c.text);
    ASSERT_TRUE(reply);
    // Only the start is compared, because a reply may go on with the supported effort levels or
    // other help.
    EXPECT_TRUE(reply->starts_with(c.reply_start)) << *reply;
    EXPECT_EQ(read_chat_model(data.path()), c.stored);
  }
  // The command word has to stand alone: a longer word, a missing slash or a colon straight after
  // "/model" does not count.
  for (const char* text : {"/models", "model", "/model:x", ""}) EXPECT_FALSE(is_model_command(text)) << text;
}

TEST_F(HqHandler, AShortAppearanceOrderSwitchesWithoutTheEngine) {
  Order o = handle_hq_order(data.path(), order("switch to dark mode"), failing());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(o.kind, "reply");
  EXPECT_EQ(o.reply, "Switched appearance to dark mode.");
  EXPECT_FALSE(o.fallback);
  EXPECT_EQ(system::load_settings(data.path()).appearance, "dark");

  // An agent's order is decided by the engine; the change it asks for is refused.
  Order agents = handle_hq_order(data.path(), order("switch to light mode", 11, true),
                                 engine(R"({"act":"setting","name":"appearance","value":"light"})"));
  EXPECT_EQ(asked, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(agents.reply.rfind("Only the user can change the HQs", 0), 0u);
  // The refused change must not reach the settings; dark is what the user's order stored above.
  EXPECT_EQ(system::load_settings(data.path()).appearance, "dark");
}

TEST_F(HqHandler, TheEnginesDecisionIsCarriedOutAndItsFactsKept) {
  std::string shop = project("shop");
  ASSERT_TRUE(remember_hq_memo(data.path(), "likes tea"));
  // Ids 5 and 20 lie on either side of the handled order's id 10, which lets the prompt checks
  // below tell earlier chat from later chat.
  Order earlier = order("older", 5);
  earlier.kind = "reply";
  earlier.reply = "older answer";
  save_hq_order(data.path(), earlier);
  Order later = order("a later order", 20);
  later.kind = "reply";
  later.reply = "LATER-ANSWER";
  save_hq_order(data.path(), later);

  bm::testing::LogSince log;
  // The doubled braces are fmt escapes for single ones in the JSON; the remaining {} takes the hub
  // folder name.
  Order o = handle_hq_order(
      data.path(), order("fix the checkout"),
      engine(fmt::format(
          R"({{"act":"route","missions":[{{"project":"{}","request":"Fix the checkout"}}],"remember":["works late"]}})",
          shop)));
  EXPECT_EQ(asked, 1);
  EXPECT_NE(last_prompt.find("older answer"), std::string::npos) << "earlier chat is shown";
  EXPECT_EQ(last_prompt.find("LATER-ANSWER"), std::string::npos) << "later orders are not its chat";
  EXPECT_EQ(o.kind, "route");
  ASSERT_EQ(o.routes.size(), 1u);
  // The mission number is optional and is dereferenced in the log check below, so the test must
  // stop here if it is absent.
  ASSERT_TRUE(o.routes[0].mission);
  EXPECT_FALSE(o.fallback);
  EXPECT_EQ(o.remembered, std::vector<std::string>{"works late"});
  EXPECT_EQ(hub::read_issues(data.path() / "hub" / shop).size(), 1u);
  EXPECT_TRUE(log.has(fmt::format("hq: order 10 done in ")));
  EXPECT_TRUE(log.has(fmt::format("ms: route -> {}:{}\n", shop, *o.routes[0].mission)));

  // An agent's facts are dropped.
  Order agents = handle_hq_order(data.path(), order("note it", 12, true),
                                 engine(R"({"act":"reply","text":"Noted.","remember":["agent fact"]})"));
  EXPECT_EQ(agents.reply, "Noted.");
  EXPECT_TRUE(agents.remembered.empty());
  // The two memos are "likes tea" from the setup and "works late" from the user's order; "agent
  // fact" would have made three.
  EXPECT_EQ(read_hq_memos(data.path()).size(), 2u);
}

TEST_F(HqHandler, WhenTheEngineFailsTheRulesDecide) {
  // No project at all: a status question says so, anything else gets no action.
  Order empty_status = handle_hq_order(data.path(), order("How is it going?"), failing());
  EXPECT_EQ(empty_status.reply, "There is no project yet.");
  bm::testing::LogSince log;
  Order nothing = handle_hq_order(data.path(), order("do the thing"), failing());
  EXPECT_EQ(nothing.line, "There is no project to send it to. Add a project first.");
  EXPECT_TRUE(log.has("hq: order 10: fallback used: nothing"));

  std::string shop = project("shop"), blog = project("blog");
  ASSERT_TRUE(create_hq(data.path(), "Growth", "", {"shop"}));
  // The mixed case shows that the status words are recognised whatever their case. The engine
  // fails here, so the rules build this reply and fallback is set, but the question is settled and
  // not held.
  Order status = handle_hq_order(data.path(), order("HOW IS the shop doing, any PROGRESS?"), failing());
  EXPECT_EQ(status.kind, "reply");
  EXPECT_EQ(status.reply,
            "Growth\n- shop: running 0 · waiting 0 · blocked 0\nUnder the Zoderiz UD\n"
            "- blog: running 0 · waiting 0 · blocked 0");
  EXPECT_TRUE(status.fallback);
  EXPECT_FALSE(status.held);
  EXPECT_TRUE(hub::read_issues(data.path() / "hub" / shop).empty()) << "a status question files nothing";

  // The engine does answer this time, but without a decision in it, and that leads to the rules
  // just as a failure does. The rules can read the disband order from its text.
  Order managed = handle_hq_order(data.path(), order("disband Growth HQ"), engine("I cannot decide."));
  EXPECT_EQ(managed.kind, "manage");
  EXPECT_EQ(managed.line, "HQ disbanded: Growth");
  EXPECT_TRUE(managed.fallback);

  // Nothing in "hmm" gives the rules something to act on while projects exist, so the order is
  // held to be decided again; fallback and held are then both true.
  Order held = handle_hq_order(data.path(), order("hmm"), engine("I cannot decide."));
  EXPECT_EQ(held.kind, "reply");
  EXPECT_EQ(held.reply, "No agent answered to decide it. I will decide it again and answer here.");
  EXPECT_TRUE(held.fallback);
  EXPECT_TRUE(held.held);
  EXPECT_TRUE(log.has("hq: order 10: fallback used: held for an engine"));
  // The two spaces after the arrow are where a route's target would stand; a held reply has none.
  EXPECT_TRUE(log.has("ms: reply ->  (rules) (held)"));
}

TEST_F(HqHandler, TheHoldNamesWhenUsageComesBack) {
  // The limit sentence depends on the lower-case words "usage limit" in the error. "rate limit"
  // and the upper-case form both get the general sentence.
  EXPECT_EQ(hq_hold_reply(data.path(), "claude hit a rate limit"),
            "No agent answered to decide it. I will decide it again and answer here.");
  EXPECT_EQ(hq_hold_reply(data.path(), "USAGE LIMIT reached"),
            "No agent answered to decide it. I will decide it again and answer here.");
  const std::string no_time =
      "Every agent that could decide this is at its usage limit. As soon as usage comes back, I will decide it again "
      "and answer here.";
  // The error matches, but no engine has a recorded return time yet, so the sentence names none.
  EXPECT_EQ(hq_hold_reply(data.path(), "codex: usage limit"), no_time);

  // The expected time below is built with gmtime_r, so the reply's local time has to be UTC as
  // well.
  ScopedEnv utc{"TZ", "UTC"};
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Whole minutes a day ahead, so the test does not straddle a minute.
  double soon = std::floor(now / 60) * 60 + 86400, later = soon + 7200;
  agent::EngineLimitsStore store(data.path());
  // The later time is recorded first, so the reply has to pick the earliest return and not the
  // first one recorded.
  agent::mark_engine_spent_from_reading(store, "grok", later);
  agent::mark_engine_spent_from_reading(store, "codex", soon);
  std::time_t t = static_cast<std::time_t>(soon);
  std::tm calendar{};
  gmtime_r(&t, &calendar);
  char expected[32];
  std::strftime(expected, sizeof expected, "%m-%d %H:%M", &calendar);
  EXPECT_EQ(hq_hold_reply(data.path(), "codex: usage limit"),
            fmt::format("Every agent that could decide this is at its usage limit. When usage comes back at {}, I will "
                        "decide it again and answer here.",
                        expected));
  ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(hq_hold_reply(data.path(), "usage limit"),
            fmt::format("지금은 판단할 에이전트가 모두 사용 한도에 걸려 있습니다. 한도가 풀리는 {}에 이 말을 다시 "
                        "판단해 이 자리에 답하겠습니다.",
                        expected));
}

TEST_F(HqHandler, TheStatusReplyListsEveryProjectUnderItsHqs) {
  // After the optional first field come the project's id, its shown name, and the running, waiting
  // and blocked counts. HQs refer to the id, while the reply prints the name.
  std::vector<ProjectMissionCounts> counts = {{std::nullopt, "a", "alpha", 1, 2, 3},
                                              {std::nullopt, "b", "beta", 0, 1, 0},
                                              {std::nullopt, "c", "gamma", 4, 0, 0}};
  std::vector<Hq> hqs = {{"1", "Empty", "", {"nohub"}, "hq1", 0},
                         {"2", "Ops", "", {"c", "a"}, "hq2", 0},
                         {"3", "Also", "", {"a"}, "hq3", 0}};
  // Ops names c before a, yet alpha comes first because projects follow the order of counts. Alpha
  // is repeated under Also, Empty is left out since its one project is unknown, and beta, in no
  // HQ, goes under the closing heading.
  EXPECT_EQ(hq_status_reply(hqs, counts),
            "Ops\n- alpha: running 1 · waiting 2 · blocked 3\n- gamma: running 4 · waiting 0 · blocked 0\n"
            "Also\n- alpha: running 1 · waiting 2 · blocked 3\n"
            "Under the Zoderiz UD\n- beta: running 0 · waiting 1 · blocked 0");
  ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  // With no HQs the heading for unassigned projects is still printed; with no projects either, a
  // sentence replaces the list.
  EXPECT_EQ(hq_status_reply({}, {counts[1]}), "총사령부 직할\n- beta: 진행 0 · 대기 1 · 막힘 0");
  EXPECT_EQ(hq_status_reply({}, {}), "아직 프로젝트가 없습니다.");
}

}  // namespace
}  // namespace bm::bot
