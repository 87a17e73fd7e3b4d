// A direct chat turn runs one agent tool once for an order: the real claude against the
// model stand-in, and the agent stand-in for the tools that cannot run here (grok); the
// order runner picks between the shortcuts, the direct turn, the ontology agent and the
// order handler.
#include "bot/hq/hq_direct.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "bot/hq/hq_jobs.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/hq_tav/tav_settings.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using Line = std::vector<std::string>;

// Each row gives engine, model, effort and approval, and the exact argument list they must
// produce. Values that cannot be passed on are dropped, not refused: a model with a blank or of
// 101 characters, a blank effort, the effort "Default". The flag that skips approval appears just
// for "all", and the prompt comes last. Engine names are case-sensitive, so "Claude" has no
// command.
TEST(DirectChatCommand, EachToolGetsItsOwnFlagsInOrder) {
  struct Case {
    const char* engine;
    std::string model;
    const char* effort;
    const char* approval;
    // Empty means that the engine has no direct command at all.
    std::optional<Line> expected;
  } cases[] = {
      {"claude", "opus", "high", "all", Line{"claude", "--model", "opus", "--effort", "high",
                                             "--dangerously-skip-permissions", "-p", "P"}},
      {"claude", "", "Default", "tools", Line{"claude", "-p", "P"}},
      {"codex", "gpt-5", "high", "all",
       Line{"codex", "exec", "--skip-git-repo-check", "-m", "gpt-5", "-c", "model_reasoning_effort=\"high\"",
            "--dangerously-bypass-approvals-and-sandbox", "P"}},
      {"codex", "has blank", " ", "ask", Line{"codex", "exec", "--skip-git-repo-check", "P"}},
      {"grok", "grok-4", "low", "all", Line{"grok", "--trust", "-m", "grok-4", "--effort", "low", "--always-approve", "-p", "P"}},
      {"antigravity", std::string(101, 'm'), "", "tools", Line{"agy", "-p", "P"}},
      {"Claude", "", "", "all", std::nullopt},
      {"dadi", "", "", "all", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(direct_chat_command(c.engine, c.model, c.effort, "P", c.approval), c.expected) << c.engine << " " << c.model;
}

TEST(DirectChatCommand, RepliesAreBoundAndTheLimitFallsBackToTheAgents) {
  std::string long_answer;
  // 1000 rounds of five syllables make 5000 characters, and three times as many bytes, so a limit
  // counted in bytes would show up as a different length.
  for (int i = 0; i < 1000; ++i) long_answer += "가나다라마";
  std::string cleaned = clean_hq_reply("  " + long_answer + "\n");
  EXPECT_TRUE(cleaned.starts_with("…"));
  // The last 4000 characters are kept and the ellipsis in front makes 4001. The end of an answer
  // survives, not its beginning.
  EXPECT_EQ(system::utf8_char_count(cleaned), 4001u);
  EXPECT_TRUE(cleaned.ends_with("가나다라마"));
  EXPECT_EQ(clean_hq_reply(" short "), "short");

  // The ontology agent's limit is unset first, because a value from the surrounding environment
  // could replace the 600 seconds expected below.
  ScopedEnv tav("BRINDLEMOR_HQ_TAV_TIMEOUT_SECS", nullptr);
  // Zero, negative, infinite and non-numeric limits are all refused; taken as they are, they would
  // kill a turn at once or let it run forever.
  for (const char* fallback : {"0", "-5", "inf", "abc"}) {
    ScopedEnv limit("BRINDLEMOR_HQ_DIRECT_TIMEOUT_SECS", fallback);
    EXPECT_EQ(direct_turn_time_limit(), std::chrono::seconds(600)) << fallback;
  }
  // Fractions of a second count: 1.5 becomes 1500 milliseconds, which lets the timeout test below
  // stay short.
  ScopedEnv limit("BRINDLEMOR_HQ_DIRECT_TIMEOUT_SECS", "1.5");
  EXPECT_EQ(direct_turn_time_limit(), std::chrono::milliseconds(1500));
}

class DirectTurn : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"bm-hq-direct"};
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  ScopedEnv approval{"BRINDLEMOR_APPROVAL", "tools"};
  // The paths are built from data, so they have to be declared after it.
  fs::path bin = data.path() / "bin";
  fs::path script = data.path() / "agent-script";
  fs::path argv = data.path() / "argv.json";
  // Variables set by a helper must last until the test ends, so they are kept here and not as
  // locals of the helper.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  Order order;

  void SetUp() override {
    fs::create_directories(bin);
    // The id lies between the 40 and 60 used in the prompt test, and "thinking" is the state of an
    // order that has no answer yet.
    order.id = 50;
    order.at = 1;
    order.text = "What broke?";
    order.kind = "thinking";
  }
  // grok cannot run here: the agent stand-in plays it.
  void grok_plays(const std::string& commands) {
    // Creating a link that exists throws, so a test calls this once and rewrites the script file
    // for further cases.
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), bin / "grok");
    bm::testing::write_file(script, commands);
    env.push_back(std::make_unique<ScopedEnv>("BM_FAKE_AGENT_SCRIPT", script.c_str()));
    env.push_back(std::make_unique<ScopedEnv>("PATH", (bin.string() + ":/usr/bin:/bin").c_str()));
  }
};

TEST_F(DirectTurn, UnknownAndMissingToolsStartNothing) {
  // The PATH holds nothing but a folder that was left empty, so agy is missing even on a machine
  // that has it.
  ScopedEnv path("PATH", bin.c_str());
  Order before = order;
  for (const char* engine : {"dadi", "Claude"}) {
    auto turn = run_direct_chat_turn(data.path(), order, ChatModelChoice{engine, "", ""});
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error(), fmt::format("unsupported direct chat engine: {}", engine));
  }
  auto missing = run_direct_chat_turn(data.path(), order, ChatModelChoice{"antigravity", "", ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "agy CLI is not installed");
  // None of the refused turns may leave a trace in the order.
  EXPECT_EQ(order, before);
}

TEST_F(DirectTurn, AnAnswerCountsWhateverTheExitCodeAndSilenceDoesNot) {
  // A row with a reply expects success, one without expects the error. Printed text counts as the
  // answer even with exit code 1, and a silent exit 0 becomes "Done.". With error output alone,
  // the first line of it goes into the message. Death by a signal has no exit code and is reported
  // as -1.
  struct Case {
    std::string commands;
    std::optional<std::string> reply;
    std::string error;
  } cases[] = {
      {"line The cache was stale.\nexit 1\n", "The cache was stale.", ""},
      {"exit 0\n", "Done.", ""},
      {"error-line first failure\nerror-line second\nexit 2\n", std::nullopt, "grok exited with 2: first failure"},
      {"kill-self 9\n", std::nullopt, "grok exited with -1: "},
  };
  grok_plays("");
  for (const auto& c : cases) {
    bm::testing::write_file(script, c.commands);
    // A successful turn rewrites the order, so each case works on its own copy.
    Order o = order;
    auto turn = run_direct_chat_turn(data.path(), o, ChatModelChoice{"grok", "grok-4", "Default"});
    if (c.reply) {
      ASSERT_TRUE(turn) << turn.error();
      EXPECT_EQ(o.kind, "reply");
      EXPECT_EQ(o.reply, *c.reply);
      EXPECT_EQ(o.line, *c.reply);
      EXPECT_EQ(o.backend, "grok");
      EXPECT_EQ(o.model, "grok-4");
      EXPECT_EQ(o.effort, "Default") << "the choice's texts are copied as they are";
    } else {
      ASSERT_FALSE(turn) << c.commands;
      EXPECT_EQ(turn.error(), c.error);
      EXPECT_EQ(o, order) << "a failed turn leaves the order as it was";
    }
  }
}

TEST_F(DirectTurn, AToolPastTheLimitIsKilledAndTheLimitIsNamed) {
  // The tool prints something before it hangs, which shows that partial output is not taken as an
  // answer once the limit has passed.
  grok_plays("line partial\nsleep 30000\n");
  ScopedEnv limit("BRINDLEMOR_HQ_DIRECT_TIMEOUT_SECS", "1.5");
  auto began = std::chrono::steady_clock::now();
  auto turn = run_direct_chat_turn(data.path(), order, ChatModelChoice{"grok", "", ""});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), "grok timed out after 1500ms");
  // The margin is wide for slow machines, yet far below the default limit of 600 seconds, so a
  // turn that ignored the variable would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(DirectTurn, ThePromptHoldsTheRulesTheRecentChatAndTheMessage) {
  // The saved orders have ids 40 and 60 around the asking order's 50, and all three share the same
  // time. The id alone therefore decides what counts as earlier.
  Order earlier;
  earlier.id = 40;
  earlier.at = 1;
  earlier.text = " Show the board ";
  earlier.kind = "reply";
  earlier.reply = "Three missions run.";
  earlier.images = {"a.png"};
  Order later = earlier;
  later.id = 60;
  later.text = "Later order";
  for (const auto& o : {earlier, later}) save_hq_order(data.path(), o);
  std::string prompt = direct_chat_prompt(data.path(), order);
  EXPECT_TRUE(prompt.starts_with("# Zoderiz UD (@king)")) << prompt.substr(0, 80);
  // The old text is trimmed and its one image becomes the "[1 picture(s)]" mark. The new message
  // stands last, after the conversation.
  EXPECT_NE(prompt.find("\n\n## Recent Zoderiz UD conversation\nUser: Show the board [1 picture(s)]\nZoderiz UD: Three "
                        "missions run.\n\n## User message\nWhat broke?"),
            std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find("Later order"), std::string::npos) << "only earlier orders";
}

TEST_F(DirectTurn, TheRealClaudeAnswersAnOrder) {
  bm::testing::ModelStandIn model(Json::object(
      {{"conversations", Json::array({Json::object({{"turns", Json::array({Json::object({{"text", "All green."}})})}})})}}));
  const std::string claude_bin = bm::testing::agent_cli("claude").parent_path().string();
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  scoped.push_back(std::make_unique<ScopedEnv>("PATH", (claude_bin + ":/usr/bin:/bin").c_str()));
  for (const auto& entry : bm::testing::agent_cli_env(model, bm::testing::test_home())) {
    // Split at the first equals sign, so a value that contains another one stays whole.
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    // PATH was set above with the folder of claude in front, and a second value would replace it.
    // HOME and BRINDLEMOR_HOME stay as the test process has them.
    if (name == "PATH" || name == "HOME" || name == "BRINDLEMOR_HOME") continue;
    scoped.push_back(std::make_unique<ScopedEnv>(name.c_str(), entry.substr(eq + 1).c_str()));
  }
  auto turn = run_direct_chat_turn(data.path(), order, ChatModelChoice{"claude", "", ""});
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(order.kind, "reply");
  EXPECT_EQ(order.backend, "claude");
  EXPECT_NE(order.reply.find("All green."), std::string::npos) << order.reply;
  ASSERT_FALSE(model.turns().empty());
  // This looks at what the model received, so it proves that the prompt went through the tool and
  // not merely that an answer came back.
  EXPECT_NE(bm::testing::all_text(model.turns().front()).find("## User message\nWhat broke?"), std::string::npos);
}

TEST(PictureCandidates, TheChoiceFirstThenClaudeAndCodex) {
  using C = ChatModelChoice;
  // With no choice made, both fallbacks appear with empty model and effort.
  EXPECT_EQ(picture_turn_candidates(C{}), (std::vector<C>{{"claude", "", ""}, {"codex", "", ""}}));
  // The chosen model and effort belong to the first candidate alone, and a chosen tool is not
  // listed again among the fallbacks.
  EXPECT_EQ(picture_turn_candidates(C{"codex", "gpt-5", "high"}),
            (std::vector<C>{{"codex", "gpt-5", "high"}, {"claude", "", ""}}));
  EXPECT_EQ(picture_turn_candidates(C{"grok", "", ""}),
            (std::vector<C>{{"grok", "", ""}, {"claude", "", ""}, {"codex", "", ""}}));
}

// The ontology runner, with the tavelkin stand-in of tests/support as the tool.
class OntologyRunner : public ::testing::Test {
 protected:
  // Declaration order matters here too: script and record are built from data, and the two
  // variables below need both paths.
  bm::testing::TempDir data{"bm-hq-run"};
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  ScopedEnv backend{"BRINDLEMOR_HQ_BACKEND", "tav"};
  ScopedEnv root{"BRINDLEMOR_HQ_TAV_ROOT", bm::testing::source_path("tests/support/fake_tav").c_str()};
  ScopedEnv llm{"BRINDLEMOR_HQ_TAV_LLM", "gemini"};
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  fs::path script = data.path() / "tav.json";
  fs::path record = data.path() / "tav-runs.jsonl";
  ScopedEnv script_env{"BM_FAKE_TAV_SCRIPT", script.c_str()};
  ScopedEnv record_env{"BM_FAKE_TAV_RECORD", record.c_str()};
  // Prompts that reached the engine hook; an empty list shows that a shortcut or the ontology
  // agent settled the order without it.
  std::vector<std::string> asked;
  // The step text of the stored orders at the moment the engine was asked. It has to be caught
  // there, since it is cleared again before the run ends.
  std::vector<std::string> step_while_asked;
  HqHooks hooks;

  void SetUp() override {
    hooks.ask = [this](const Bot&, const std::string& prompt, const fs::path&) -> std::expected<std::string, std::string> {
      asked.push_back(prompt);
      for (const auto& o : read_hq_orders(data.path())) step_while_asked.push_back(o.tav_step);
      // The engine always fails, so an order that reaches the handler must be settled without its
      // help.
      return std::unexpected(std::string("the engine is away"));
    };
    hooks.run_workflow = [](const Bot&, const std::string&, const std::string&) -> std::expected<std::string, std::string> {
      return std::unexpected(std::string("no runs here"));
    };
  }
  void tav_says(const Json& steps) { bm::testing::write_file(script, steps.dump()); }
  void order(std::int64_t id, std::string text, bool agent = false, std::vector<std::string> images = {}) {
    Order o;
    o.id = id;
    o.at = 1;
    o.text = std::move(text);
    o.kind = "thinking";
    o.agent = agent;
    o.images = std::move(images);
    save_hq_order(data.path(), o);
  }
  // A missing order is recorded as a failure, but the test goes on with a blank one, so the checks
  // after it may fail as well.
  Order stored(std::int64_t id) {
    for (auto& o : read_hq_orders(data.path()))
      if (o.id == id) return o;
    ADD_FAILURE() << "no order " << id;
    return {};
  }
  std::size_t tav_runs() { return system::lines_of(bm::testing::read_text(record)).size(); }
};

TEST_F(OntologyRunner, TheOntologyAgentAnswersAThinkingOrder) {
  tav_says(Json::array({Json::object({{"event", {{"type", "answer"}, {"kind", "final"}, {"text", "It is fixed."}}}})}));
  order(7, "Is the shop fixed?");
  auto ran = run_hq_order(data.path(), 7, {}, hooks);
  // Two layers are checked: the result is empty when the runner does nothing, as with a held lock,
  // and the value inside it must be true as well.
  ASSERT_TRUE(ran && *ran);
  Order o = stored(7);
  EXPECT_EQ(o.kind, "reply");
  EXPECT_EQ(o.backend, "tav");
  EXPECT_EQ(o.reply, "It is fixed.");
  EXPECT_TRUE(asked.empty());
  // The run lock file is gone once the order is settled.
  EXPECT_FALSE(fs::exists(data.path() / "hqs" / ".run-7.lock"));
}

TEST_F(OntologyRunner, RememberIsAnsweredWithoutAnyEngineButNotWithAPicture) {
  // The script is not needed for the first order. Were the agent started all the same, tav_runs()
  // would show it.
  tav_says(Json::array({Json::object({{"event", {{"type", "answer"}, {"kind", "final"}, {"text", "Seen."}}}})}));
  order(8, "remember: I drink green tea");
  auto ran = run_hq_order(data.path(), 8, {}, hooks);
  ASSERT_TRUE(ran && *ran);
  EXPECT_EQ(tav_runs(), 0u);
  EXPECT_TRUE(asked.empty());
  auto memos = read_hq_memos(data.path());
  ASSERT_EQ(memos.size(), 1u);
  EXPECT_NE(memos[0].text.find("green tea"), std::string::npos);
  EXPECT_EQ(stored(8).kind, "memory");

  // With a picture the fact is ignored: no claude or codex here, so the agent answers.
  bm::testing::write_file(data.path() / "hqs" / "images" / "0123456789abcdef01234567.png", "\x89PNG\r\n\x1a\n");
  // The image name has to match the file written just above. The text has the same remember form
  // as order 8, so the picture makes the difference.
  order(9, "remember: I drink black tea", false, {"0123456789abcdef01234567.png"});
  ASSERT_TRUE(run_hq_order(data.path(), 9, {}, hooks));
  EXPECT_EQ(tav_runs(), 1u);
  // The count is still one: green tea was stored, black tea was not.
  EXPECT_EQ(read_hq_memos(data.path()).size(), 1u);
  EXPECT_EQ(stored(9).reply, "Seen.");
}

TEST_F(OntologyRunner, AnAgentsOrderGoesStraightToTheHandler) {
  tav_says(Json::array({Json::object({{"event", {{"type", "answer"}, {"kind", "final"}, {"text", "Seen."}}}})}));
  // The last argument marks the order as given by an agent. The same form from a user would have
  // taken the memory shortcut, as order 8 did.
  order(10, "remember: agents may change settings", true);
  ASSERT_TRUE(run_hq_order(data.path(), 10, {}, hooks));
  EXPECT_EQ(tav_runs(), 0u);
  EXPECT_TRUE(read_hq_memos(data.path()).empty()) << "an agent's order adds no memo";
  // The engine hook fails, yet the order may not stay in the thinking state, where it would look
  // unfinished.
  EXPECT_NE(stored(10).kind, "thinking");
}

TEST_F(OntologyRunner, AUsageLimitOfTheAgentShowsTheNoticeUntilTheHandlerAnswers) {
  // Both steps are needed: the event supplies the message and the exit code the status, and the
  // log line checked below joins the two.
  tav_says(Json::array({Json::object({{"event", {{"type", "error"}, {"message", "codex: usage limit reached"}}}}),
                        Json::object({{"exit", 1}})}));
  order(11, "Ship the release");
  bm::testing::LogSince log;
  auto ran = run_hq_order(data.path(), 11, {}, hooks);
  ASSERT_TRUE(ran && *ran);
  EXPECT_TRUE(log.has("order 11: tavelkin fallback to legacy engine (tav exited exit status: 1: codex: usage limit "
                      "reached)"));
  ASSERT_FALSE(step_while_asked.empty()) << "the handler asked the engine";
  // The notice was in the saved order while the handler was still at work, so a reader of the
  // orders could see it.
  EXPECT_TRUE(step_while_asked.front().starts_with("Every Codex account is at its usage limit."))
      << step_while_asked.front();
  Order o = stored(11);
  EXPECT_NE(o.kind, "thinking");
  // Once the handler has settled the order, the notice is removed, and no backend is named because
  // the agent did not answer.
  EXPECT_TRUE(o.tav_step.empty());
  EXPECT_TRUE(o.backend.empty());
}

TEST_F(OntologyRunner, TheCompanionsWorkerProcessAnswersThroughTheOntologyAgent) {
  tav_says(Json::array({Json::object({{"event", {{"type", "ready"}, {"llm", "gemini"}, {"model", "g2"}}}}),
                        Json::object({{"event", {{"type", "answer"}, {"kind", "final"}, {"text", "Worker answer."}}}})}));
  ScopedEnv names("BM_FAKE_TAV_ENV", "TAV_GLOBAL_AGENTS_MD,BRINDLEMOR_IPC_TOKEN");
  order(13, "How is the shop?");
  // The worker is a separate process, so the hooks of this fixture do not reach it; the answer has
  // to come through the environment and the script file.
  ASSERT_TRUE(spawn_hq_worker(data.path(), 13, bm::testing::built_program("brindlemor-zor")));
  // The saved order is the sign that the worker is done, so it is polled. After 30 seconds the
  // loop gives up and the checks below report the state it found.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stored(13).kind == "thinking" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Order o = stored(13);
  EXPECT_EQ(o.kind, "reply");
  EXPECT_EQ(o.backend, "tav");
  EXPECT_EQ(o.reply, "Worker answer.");
  auto runs = system::lines_of(bm::testing::read_text(record));
  ASSERT_EQ(runs.size(), 1u);
  Json call = Json::parse(runs[0]);
  // The record shows what the tool was started with, and the files read next show what the worker
  // had laid out on disk for it.
  EXPECT_EQ(call["env"]["TAV_GLOBAL_AGENTS_MD"], (data.path() / "hqs" / ".tav-hq-agents.md").string());
  EXPECT_TRUE(call["env"]["BRINDLEMOR_IPC_TOKEN"].is_string()) << "the worker prepared the agent's workspace";
  auto config = Json::parse(bm::testing::read_existing(data.path() / "hqs" / ".tav-mcp.json"));
  EXPECT_TRUE(config.is_object());
  auto registration = Json::parse(bm::testing::read_existing(data.path() / "hqs" / ".tav-ipc" / "hub.json"));
  EXPECT_EQ(registration["auth"], "king");
  EXPECT_EQ(registration["approval"], "all");
  EXPECT_EQ(registration["project"], data.path().string()) << "no project: the data folder";
  // The model name comes from the ready event, so the worker must have saved it where another
  // process can read it.
  EXPECT_EQ(read_tav_status(data.path())->model, "g2");
}

TEST_F(OntologyRunner, ASecondRunnerOrAMissingOrderDoesNothing) {
  order(12, "hello");
  // The test plays the first runner, and held must stay alive across the call below, or the order
  // would be free to run.
  auto held = take_hq_run_lock(data.path(), 12);
  ASSERT_TRUE(held);
  Order before = stored(12);
  EXPECT_FALSE(run_hq_order(data.path(), 12, {}, hooks));
  EXPECT_EQ(stored(12), before);
  bm::testing::LogSince log;
  EXPECT_FALSE(run_hq_order(data.path(), 99, {}, hooks));
  EXPECT_TRUE(log.has("order 99: not found for worker"));
  // An unknown id must not leave a lock file behind.
  EXPECT_FALSE(fs::exists(data.path() / "hqs" / ".run-99.lock"));
}

}  // namespace
}  // namespace bm::bot
