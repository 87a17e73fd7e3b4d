// The Zoderiz UD's ontology agent: its settings, one run of the CLI (the tavelkin stand-in
// of tests/support, started through python3 as the real one is), the driver's turn lock
// and provider loop, and the answer written into the order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/hub_config.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_overview.h"
#include "bot/hq_tav/tav_ask.h"
#include "bot/hq_tav/tav_settings.h"
#include "bot/hq_tav/tav_turn.h"
#include "bot/hq_tav/tav_workspace.h"
#include "hub/hub_folders.h"
#include "support/app_log.h"
#include "support/model_stand_in.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/text.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using namespace std::chrono_literals;

// No key or provider of the developer's own environment leaks into a test.
struct CleanProviderEnv {
  // A null value leaves the variable unset, which the settings tell apart from an empty string.
  // Tests create this object before their own ScopedEnv objects, so that the values they set are
  // laid over the cleared ones.
  ScopedEnv a{"OPENROUTER_API_KEY", nullptr}, b{"ANTHROPIC_API_KEY", nullptr}, c{"OPENAI_API_KEY", nullptr},
      d{"GEMINI_API_KEY", nullptr}, e{"XAI_API_KEY", nullptr}, f{"LLAMA_API_KEY", nullptr}, g{"TAV_LLM", nullptr},
      h{"BRINDLEMOR_HQ_TAV_LLM", nullptr}, i{"BRINDLEMOR_HQ_TAV_MOCK", nullptr}, j{"BRINDLEMOR_HQ_TAV_ROOT", nullptr},
      k{"BRINDLEMOR_HQ_TAV_TIMEOUT_SECS", nullptr}, l{"BRINDLEMOR_HQ_TAV_DECISION", nullptr},
      m{"BRINDLEMOR_HQ_BACKEND", nullptr}, n{"BRINDLEMOR_HQ_ENGINE", nullptr};
};

// The backend value is trimmed and read without regard to case, and a word it knows decides at
// once. An unknown or empty one passes the question on to the engine switch, where only the exact
// text "off" turns the engine off: "OFF" leaves it on.
TEST(TavSettings, EngineSettingReadsTheBackendThenTheEngineSwitch) {
  CleanProviderEnv clean;
  struct Case {
    const char* backend;
    const char* engine;
    bool expected;
  } cases[] = {
      {" TAV ", nullptr, true}, {"legacy", nullptr, false}, {"Off", nullptr, false}, {"maybe", nullptr, true},
      {"maybe", "off", false},  {nullptr, "OFF", true},     {nullptr, "off", false}, {"on", "off", true},
      {"", "off", false},       {nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    // Both variables are set anew in each round and undone at its end, so no case sees the values
    // of the one before.
    ScopedEnv backend("BRINDLEMOR_HQ_BACKEND", c.backend);
    ScopedEnv engine("BRINDLEMOR_HQ_ENGINE", c.engine);
    EXPECT_EQ(hq_engine_setting(), c.expected) << (c.backend ? c.backend : "(unset)") << " / "
                                               << (c.engine ? c.engine : "(unset)");
  }
}

// The options come first, then the variable, then the default of 600 seconds. A value that cannot
// be used falls through to the next source instead of causing an error.
TEST(TavSettings, TimeLimitTakesOnlyPositiveFiniteSeconds) {
  CleanProviderEnv clean;
  struct Case {
    const char* value;
    std::chrono::nanoseconds expected;
  } cases[] = {{"90.5", 90500ms}, {" 2e1 ", 20s}, {"+3", 3s}, {"0", 600s}, {"-3", 600s}, {"inf", 600s},
               {"NaN", 600s},     {"ten", 600s},  {"0x10", 600s}, {"", 600s}};
  // Blanks, a plus sign and an exponent are accepted, so " 2e1 " is 20 seconds. "0x10" is refused,
  // although the C library's number parser would read it as 16.
  for (const auto& c : cases) {
    ScopedEnv limit("BRINDLEMOR_HQ_TAV_TIMEOUT_SECS", c.value);
    EXPECT_EQ(tav_time_limit({}), c.expected) << c.value;
  }
  ScopedEnv limit("BRINDLEMOR_HQ_TAV_TIMEOUT_SECS", "7");
  TavTurnOptions zero;
  zero.time_limit = 0ns;
  EXPECT_EQ(tav_time_limit(zero), 7s) << "an options limit of zero is ignored";
  TavTurnOptions given;
  given.time_limit = 1500ms;
  EXPECT_EQ(tav_time_limit(given), 1500ms);
  // 1e300 seconds does not fit into a count of nanoseconds, so the value has to be capped before
  // it is converted.
  ScopedEnv huge("BRINDLEMOR_HQ_TAV_TIMEOUT_SECS", "1e300");
  EXPECT_GT(tav_time_limit({}), 600s) << "a huge limit is held, not dropped";
}

// The rules are tried from the most explicit to the least, and the first one that applies gives
// the whole list; lists from different rules are not joined.
TEST(TavSettings, ProvidersFollowTheFirstRuleThatGivesAList) {
  bm::testing::TempDir data;
  CleanProviderEnv clean;
  // No agent tool on the search path: only the explicit rules and the keys count.
  ScopedEnv path("PATH", "/nonexistent");
  // The home folder is the empty test folder, so that nothing in the developer's own home can add
  // a provider.
  ScopedEnv home("HOME", data.path().c_str());
  EXPECT_TRUE(tav_providers(data.path(), {}).empty());
  {
    ScopedEnv own("TAV_LLM", "offline");
    EXPECT_TRUE(tav_providers(data.path(), {}).empty());
  }
  {
    // The name in the variable is not passed on: a value other than offline gives "auto".
    ScopedEnv own("TAV_LLM", "anthropic");
    EXPECT_EQ(tav_providers(data.path(), {}), std::vector<std::string>{"auto"});
  }
  {
    ScopedEnv key("GEMINI_API_KEY", "  ");
    EXPECT_TRUE(tav_providers(data.path(), {}).empty()) << "a blank key is no key";
  }
  {
    ScopedEnv mock("BRINDLEMOR_HQ_TAV_MOCK", "1");
    EXPECT_EQ(tav_providers(data.path(), {}), std::vector<std::string>{"anthropic"});
    // The mock switch above is still set, so this shows that a named provider wins over it; the
    // options below then win over both. The name is trimmed and keeps the model after the colon.
    ScopedEnv llm("BRINDLEMOR_HQ_TAV_LLM", " codex:gpt-5 ");
    EXPECT_EQ(tav_providers(data.path(), {}), std::vector<std::string>{"codex:gpt-5"});
    TavTurnOptions options;
    options.llm = "openrouter";
    EXPECT_EQ(tav_providers(data.path(), options), std::vector<std::string>{"openrouter"});
  }
}

TEST(TavSettings, LauncherNeedsACliFileAndFoldersAreSearchedOnce) {
  bm::testing::TempDir root;
  // A folder with the right name tells a check for a regular file from a check that the path
  // merely exists.
  fs::create_directories(root.path() / "tav" / "cli.py");
  EXPECT_FALSE(launcher_from_root(root.path())) << "cli.py as a folder is no checkout";
  auto real = launcher_from_root(bm::testing::source_path("tests/support/fake_tav"));
  ASSERT_TRUE(real);
  // After -c Python takes the program text as the next argument, so element 2 is that text and
  // element 3, the checkout's path, is the first argument the program sees.
  ASSERT_EQ(real->size(), 4u);
  EXPECT_EQ((*real)[0], "python3");
  EXPECT_EQ((*real)[1], "-c");
  EXPECT_EQ((*real)[3], bm::testing::source_path("tests/support/fake_tav").string());

  auto folders = tav_search_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), fs::current_path());
  // Each pair is compared, because a repeated folder need not stand next to its first mention.
  for (std::size_t i = 0; i < folders.size(); ++i)
    for (std::size_t j = i + 1; j < folders.size(); ++j) EXPECT_NE(folders[i], folders[j]);
}

// The status is put together from three sources: the settings in the environment, the snapshot
// file of an earlier turn, and the branch files in the workspace repository.
TEST(TavSettings, OverviewStatusReadsTheSnapshotAndTheRequestBranches) {
  bm::testing::TempDir data;
  CleanProviderEnv clean;
  const fs::path root = bm::testing::source_path("tests/support/fake_tav");
  // The path is padded with blanks to show that the setting is trimmed before it is used.
  ScopedEnv tav_root("BRINDLEMOR_HQ_TAV_ROOT", (" " + root.string() + " ").c_str());
  // A branch is a file under refs/heads, so plain files are enough and git is not needed. The
  // .lock file is no branch and must not be listed.
  bm::testing::write_file(data.path() / "hqs" / ".tav" / ".git" / "refs" / "heads" / "req" / "42", "abc\n");
  bm::testing::write_file(data.path() / "hqs" / ".tav" / ".git" / "refs" / "heads" / "req" / "7", "abc\n");
  bm::testing::write_file(data.path() / "hqs" / ".tav" / ".git" / "refs" / "heads" / "req" / ".lock", "");
  bm::testing::write_file(tav_status_path(data.path()),
                          R"({"llm":"codex","model":"gpt-5","pendingQuestion":"Which one?","updatedAt":5,"x":1})");
  auto status = tav_overview_status(data.path());
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.backend, "tav");
  // The names are sorted as text, which puts 42 before 7.
  EXPECT_EQ(status.open_branches, (std::vector<std::string>{"req/42", "req/7"}));
  EXPECT_EQ(status.llm, "codex");
  EXPECT_EQ(status.pending_question, "Which one?");
  EXPECT_EQ(status.updated_at, 5);
  auto overview = build_hq_overview(data.path(), 0).tav;
  EXPECT_EQ(overview.open_branches, status.open_branches) << "the HQ overview shows the same status";
  EXPECT_EQ(overview.backend, "tav");
  // The expected text is parsed and dumped again, which evens out the spacing only; the keys must
  // still come in this order.
  EXPECT_EQ(tav_engine_status_json(status).dump(),
            Json::parse(R"({"enabled":true,"available":true,"backend":"tav","repo":")" +
                        (data.path() / "hqs" / ".tav").string() +
                        R"(","llm":"codex","model":"gpt-5","openBranches":["req/42","req/7"],"pendingQuestion":"Which one?","updatedAt":5})")
                .dump());

  // The snapshot is taken whole or not at all. These fail on a fractional time, a repeated key, a
  // wrong type, text after the value and a negative time.
  for (const char* broken : {R"({"llm":"codex","updatedAt":12.5})", R"({"llm":"a","llm":"b"})", R"({"llm":1})",
                             R"(["codex","m",null,3] x)", R"({"updatedAt":-1})"}) {
    bm::testing::write_file(tav_status_path(data.path()), broken);
    EXPECT_FALSE(read_tav_status(data.path())) << broken;
  }
  // An array is accepted too, with its values in the order llm, model, pending question, time. The
  // same array with text after it was refused just above.
  bm::testing::write_file(tav_status_path(data.path()), R"(["codex","m",null,3])");
  EXPECT_EQ(read_tav_status(data.path()), (TavStatusSnapshot{"codex", "m", std::nullopt, 3}));
  // The root still points at a usable checkout, so it is the setting alone that makes the tool
  // unavailable here.
  ScopedEnv off("BRINDLEMOR_HQ_BACKEND", "off");
  auto disabled = tav_overview_status(data.path());
  EXPECT_FALSE(disabled.available);
  EXPECT_EQ(disabled.backend, "legacy");
}

// A family groups the names that stand for one engine, so that limits, effort and model are
// carried over only between providers of the same engine.
TEST(TavText, FamiliesEffortsAndUsageLimits) {
  EXPECT_EQ(provider_engine_family(" OpenAI "), "codex");
  EXPECT_EQ(provider_engine_family("claude-code"), "claude");
  EXPECT_FALSE(provider_engine_family("gemini"));
  EXPECT_TRUE(same_engine_family("anthropic:opus", "claude"));
  // An empty engine belongs to no family and so matches nothing, not even by default.
  EXPECT_FALSE(same_engine_family("codex", ""));
  // The effort is given twice, under the general name and under the engine's own; the model is
  // given once.
  EXPECT_EQ(tav_provider_env("codex", ChatModelChoice{"codex", "gpt-5", "high"}),
            (std::vector<std::pair<std::string, std::string>>{
                {"TAV_EFFORT", "high"}, {"TAV_CODEX_EFFORT", "high"}, {"TAV_MODEL", "gpt-5"}}));
  EXPECT_TRUE(tav_provider_env("claude-code", ChatModelChoice{"codex", "gpt-5", "high"}).empty())
      << "another engine's effort and model are not handed over";
  // The same choice gives an effort for claude-code but none for openrouter. Where it is passed on
  // it keeps its spelling, and "Default" in the case after means that no effort is set.
  EXPECT_EQ(tav_run_effort("openrouter", ChatModelChoice{"", "", "XHigh"}), std::nullopt);
  EXPECT_EQ(tav_run_effort("claude-code", ChatModelChoice{"", "", "XHigh"}), "XHigh");
  EXPECT_EQ(tav_run_effort("codex", ChatModelChoice{"codex", "", "Default"}), std::nullopt);
  EXPECT_TRUE(mentions_usage_limit("You've hit your usage limit"));
  EXPECT_TRUE(mentions_usage_limit("429 rate_limit_error"));
  EXPECT_FALSE(mentions_usage_limit("connection reset"));
  // The two-letter code, a code with a region and the English name are accepted, but "k" shows
  // that a mere beginning is not enough.
  for (const char* korean : {"ko", "ko-KR", "Korean"}) EXPECT_TRUE(language_is_korean(korean)) << korean;
  for (const char* other : {"en", "k", "jp"}) EXPECT_FALSE(language_is_korean(other)) << other;
}

// The reply is built from the best material at hand. Findings, here an interim text and claims,
// come before the list of steps, and with neither left only the plain notice is given.
TEST(TavText, TimeLimitReplyKeepsWhatWasFoundAndDropsPromises) {
  bm::testing::LogSince log;
  struct Case {
    std::string final_answer, interim, say;
    std::vector<std::string> claims, steps;
    std::string language, expected;
  } cases[] = {
      {"", "", "", {}, {}, "en", "Reached the turn time limit before an answer was ready."},
      {"", "", "", {}, {}, "ko", "응답 시간 상한을 넘어 답변을 끝까지 마치지 못했습니다."},
      {"", "", "", {}, {" read the log ", "found the bug"}, "en",
       "Steps completed so far:\n- read the log\n- found the bug\n\nStopped at the turn time limit with the progress so far."},
      {"", "The build is red. Let me look closer.", "", {"The build is red.", "Tests fail"}, {"x"}, "en",
       "The build is red.\n\n- Tests fail\n\nStopped at the turn time limit with the progress so far."},
      {"", "", "", {"let me check that"}, {}, "en", "Reached the turn time limit before an answer was ready."},
  };
  // In the fourth case the promise is cut from the interim, the claim that repeats its remaining
  // sentence is dropped, and step "x" is not shown because there are findings. In the fifth the
  // only claim is a promise, so nothing is left and the plain notice is used.
  for (const auto& c : cases)
    EXPECT_EQ(time_limit_reply(c.language, c.final_answer, c.interim, c.say, c.claims, c.steps), c.expected);
  EXPECT_TRUE(log.has("timeout reply: left out 1 sentence(s) of work under way or promised"));
  // The dot in 1.2 does not end a sentence; splitting there would tear the last one apart.
  EXPECT_EQ(drop_work_chatter("Done! I'll push it now. Version 1.2 ships."), "Done! Version 1.2 ships.");
  EXPECT_EQ(drop_work_chatter("배포했습니다. 확인하겠습니다."), "배포했습니다.");
}

TEST(TavText, NoticesNameTheEngineAndTheTimeInBothLanguages) {
  // The notices show local time, so the zone is fixed to make the expected texts hold on each
  // machine.
  ScopedEnv tz("TZ", "UTC");
  // 2026-03-04 21:05:00 UTC and 2026-03-04 00:00:00 UTC.
  const double evening = 1772658300, midnight = 1772582400;
  EXPECT_EQ(engine_limit_notice("en", "codex", evening),
            "Every Codex account is at its usage limit. Usable again from Mar 4, 9:05 PM.");
  EXPECT_EQ(engine_limit_notice("ko", "codex", evening),
            "Codex 계정이 모두 사용 한도에 걸렸습니다. 3월 4일 오후 9시 5분부터 다시 쓸 수 있습니다.");
  // Midnight is hour 12 of the morning, not hour 0, and minutes of zero are left out of the Korean
  // text.
  EXPECT_EQ(engine_limit_notice("ko-KR", "claude", midnight),
            "Claude 계정이 모두 사용 한도에 걸렸습니다. 3월 4일 오전 12시부터 다시 쓸 수 있습니다.");
  // An engine without a display name of its own is shown as it was given.
  EXPECT_EQ(engine_limit_notice("en", "grok", std::nullopt),
            "Every grok account is at its usage limit. Usable again once the limit resets.");
  // A time too large for a calendar date is treated like no time at all.
  EXPECT_EQ(engine_limit_notice("en", "codex", 1e300),
            "Every Codex account is at its usage limit. Usable again once the limit resets.");
  EXPECT_EQ(account_switch_notice("en", "claude"), "This Claude account is at its limit: continuing on another account.");
  EXPECT_EQ(account_switch_notice("ko", "codex"), "Codex 계정 한도에 걸려 다른 계정으로 이어서 답합니다.");
  // The key is the part before the colon, trimmed and in lower case, so the model does not matter
  // when providers are compared.
  EXPECT_EQ(provider_key(" Claude-Code:opus"), "claude-code");
}

// Runs the stand-in CLI for one order.
class TavTurnRun : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, and the paths and variables below are
  // made from this folder, so it has to stay first.
  bm::testing::TempDir data{"bm-tav-turn"};
  CleanProviderEnv clean;
  ScopedEnv language{"BRINDLEMOR_LANGUAGE", "en"};
  fs::path script = data.path() / "script.json";
  fs::path record = data.path() / "record.jsonl";
  ScopedEnv script_env{"BM_FAKE_TAV_SCRIPT", script.c_str()};
  ScopedEnv record_env{"BM_FAKE_TAV_RECORD", record.c_str()};
  // The order is changed in place by a run, so a test can look at it afterwards as well as at the
  // outcome.
  Order order;
  std::vector<Order> published;

  void SetUp() override {
    order.id = 31;
    order.text = "What broke?";
    order.kind = "thinking";
  }
  void steps(const Json& list) { bm::testing::write_file(script, list.dump()); }
  // The object is spelled out so that the nested braces cannot be taken for an array.
  static Json event(const Json& value) { return Json::object({{"event", value}}); }
  TavTurnInput input(std::string llm = "codex") {
    TavTurnInput in;
    in.data = data.path();
    in.command_prefix = *launcher_from_root(bm::testing::source_path("tests/support/fake_tav"));
    in.repo = data.path() / "hqs" / ".tav";
    in.language = "en";
    in.llm = std::move(llm);
    // Far longer than a scripted run needs, but it ends a hanging one with a failed check instead
    // of a stuck test program.
    in.time_limit = 20s;
    return in;
  }
  // The callback stores a copy for each publication. A reference would show only the final state,
  // because the run goes on changing the same order.
  std::expected<TavTurnOutcome, std::string> run(const TavTurnInput& in) {
    return run_tav_turn(in, order, [&](const Order& o) { published.push_back(o); });
  }
  std::vector<Json> runs() {
    std::vector<Json> out;
    for (const auto& line : system::lines_of(bm::testing::read_text(record)))
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
};

TEST_F(TavTurnRun, AFinalAnswerWithExitZeroIsTheReplyAndTheCommandLineIsTheToolsOwn) {
  // The line that is not JSON has to be skipped without ending the turn. The values with blanks
  // around them, the source with its @ part and the long commit are there to be cut down.
  steps(Json::array({event({{"type", "ready"}, {"llm", "codex"}, {"model", "gpt-5"}}),
                     Json::object({{"line", "not json"}}),
                     event({{"type", "answer"}, {"kind", "final"}, {"text", " It was the cache. "},
                            {"source", "req/4@abc"}, {"commit", "0123456789ab"}, {"request", "req.4"}}),
                     event({{"type", "done"}, {"pending", {{"question", " Ship it? "}}}})}));
  TavTurnInput in = input();
  // An empty decision is still passed on, as an argument of its own, and does not count as unset.
  in.decision = "";
  in.mock = true;
  auto outcome = run(in);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->reply, "It was the cache.");
  EXPECT_EQ(outcome->llm, "codex");
  EXPECT_EQ(outcome->model, "gpt-5");
  // The branch is the part of "req/4@abc" before the @, and the commit is cut to seven characters.
  EXPECT_EQ(outcome->branch, "req/4");
  EXPECT_EQ(outcome->commit, "0123456");
  EXPECT_EQ(outcome->pending_question, "Ship it?");
  EXPECT_FALSE(outcome->timed_out);
  // The outcome and the order are filled side by side: the order is what gets shown and saved, the
  // outcome is what the driver goes on with.
  EXPECT_EQ(order.backend, "tav");
  EXPECT_EQ(order.tav_branch, "req/4");
  EXPECT_EQ(order.tav_commit, "0123456");
  EXPECT_EQ(order.tav_request, "req.4");
  auto calls = runs();
  ASSERT_EQ(calls.size(), 1u);
  // The question comes after "--", so that one beginning with a dash is not read as an option.
  EXPECT_EQ(calls[0]["argv"], Json::array({"ask", "--json", "--repo", (data.path() / "hqs" / ".tav").string(), "--lang",
                                           "en", "--llm", "codex", "--decision", "", "--mock", "--", "What broke?"}));
  EXPECT_EQ(calls[0]["missions"], "") << "the turn missions file is there and empty when the tool starts";
  EXPECT_FALSE(fs::exists(turn_missions_path(data.path()))) << "and gone when the turn is over";
}

// A message from an error event comes first, then the last line of stderr that is not blank, then
// a fixed text. The first case also shows that a final answer does not count when the exit status
// is not zero.
TEST_F(TavTurnRun, AFailingExitNamesItsStatusAndTheBestMessage) {
  struct Case {
    Json script;
    std::string expected;
  } cases[] = {
      {Json::array({event({{"type", "answer"}, {"kind", "final"}, {"text", "x"}}),
                    event({{"type", "error"}, {"message", " model refused "}}), Json::object({{"stderr", "trace"}}),
                    Json::object({{"exit", 2}})}),
       "tav exited exit status: 2: model refused"},
      {Json::array({Json::object({{"stderr", "first\nlast line\r\n\n"}}), Json::object({{"exit", 2}})}),
       "tav exited exit status: 2: last line"},
      {Json::array({Json::object({{"exit", 2}})}), "tav exited exit status: 2: no answer returned"},
      {Json::array({event({{"type", "answer"}, {"text", "only an interim"}})}),
       "tav exited exit status: 0: no answer returned"},
  };
  for (const auto& c : cases) {
    // The last case ends with status 0 and still fails: it has an interim answer, but neither a
    // final one nor a done event.
    steps(c.script);
    auto outcome = run(input());
    ASSERT_FALSE(outcome) << c.expected;
    EXPECT_EQ(outcome.error(), c.expected);
  }
  EXPECT_FALSE(fs::exists(turn_missions_path(data.path())));
}

TEST_F(TavTurnRun, ProgressIsPublishedAndInterimsAreKeptOnce) {
  steps(Json::array({
      event({{"type", "progress"}, {"text", "Reading the hub"}, {"branch", "req/9"}}),
      event({{"type", "progress"}, {"text", "hit the usage limit, waiting"}}),
      event({{"type", "step"}, {"subject", "retry after rate_limit"}}),
      event({{"type", "step"}, {"subject", "Checked the tests"}}),
      event({{"type", "user"}, {"n", 4}}),
      event({{"type", "user"}, {"n", 4.5}}),
      event({{"type", "answer"}, {"text", "Two   tests fail."}}),
      event({{"type", "answer"}, {"text", "Two tests\tfail."}}),
      event({{"type", "claim"}, {"summary", "tests fail"}, {"claims", Json::array({"x", {{"claim", "y"}}})}}),
      event({{"type", "done"}}),
  }));
  // Of the two user events only the whole number 4 gives a request name; 4.5 is ignored and does
  // not replace it.
  auto outcome = run(input());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->reply, "Two tests\tfail.") << "after done, the last interim is the reply";
  // Progress texts are shown but not recorded as steps, and the step that speaks of a rate limit
  // is left out.
  EXPECT_EQ(outcome->steps, std::vector<std::string>{"Checked the tests"});
  EXPECT_EQ(outcome->request, "req.4");
  // The two interim texts differ only in their blanks and count as the same. The order keeps the
  // first wording, while the reply takes the last.
  ASSERT_EQ(order.tav_interims.size(), 1u);
  EXPECT_EQ(order.tav_interims[0].text, "Two   tests fail.");
  EXPECT_EQ(order.tav_step, "Checked the tests");
  std::vector<std::string> shown;
  for (const auto& o : published) shown.push_back(o.tav_step);
  // The interim is published with the step that was current then, which is why the last text
  // appears twice.
  EXPECT_EQ(shown, (std::vector<std::string>{"Reading the hub", "Checked the tests", "Checked the tests"}))
      << "usage-limit texts are never shown; two steps and one interim were published";
}

TEST_F(TavTurnRun, TheTimeLimitEndsTheTurnWithTheProgressSoFar) {
  // The tool would sleep for 30 seconds, far past the limit of 1.5, but its step is sent before
  // that.
  steps(Json::array({event({{"type", "step"}, {"subject", "Read the log"}}), Json::object({{"sleep", 30000}})}));
  TavTurnInput in = input();
  in.time_limit = 1500ms;
  auto began = std::chrono::steady_clock::now();
  auto outcome = run(in);
  // Running out of time is no error: the outcome carries a reply and says so in timed_out.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the sleeping tool was killed";
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->reply,
            "Steps completed so far:\n- Read the log\n\nStopped at the turn time limit with the progress so far.");
}

TEST_F(TavTurnRun, AnOfflineToolIsStoppedUnlessTheProviderWasSetOnPurpose) {
  steps(Json::array({event({{"type", "ready"}, {"llm", "offline"}}),
                     event({{"type", "answer"}, {"kind", "final"}, {"text", "demo"}})}));
  // The ready event already names the offline mode, so the turn fails although a final answer
  // follows in the script.
  auto refused = run(input("auto"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tavelkin resolved to offline demo mode with no LLM ready");
  // The variable is set but empty. Being set at all is what counts as a deliberate choice here,
  // not its value.
  ScopedEnv chosen("BRINDLEMOR_HQ_TAV_LLM", "");
  auto allowed = run(input("auto"));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->reply, "demo");
}

TEST_F(TavTurnRun, TheEnvironmentCarriesTheTurnsSettingsAndAnEmptyExtraRemovesAVariable) {
  steps(Json::array({event({{"type", "answer"}, {"kind", "final"}, {"text", "ok"}})}));
  ScopedEnv names("BM_FAKE_TAV_ENV", "CODEX_HOME,TAV_GLOBAL_AGENTS_MD,BRINDLEMOR_HOME,PYTHONUTF8,TAV_TURN_MISSIONS_FILE");
  ScopedEnv inherited("CODEX_HOME", "/somewhere");
  TavTurnInput in = input();
  // The variable is inherited from the test's environment, so leaving it alone would pass
  // /somewhere on to the tool. The empty value takes it away for the child only.
  in.extra = std::pair(std::string("CODEX_HOME"), std::string());
  in.global_rules = data.path() / "hqs" / ".tav-hq-agents.md";
  ASSERT_TRUE(run(in));
  in.extra = std::pair(std::string("CODEX_HOME"), std::string("/accounts/two"));
  ASSERT_TRUE(run(in));
  // Both runs wrote to the same record, so entry 0 is the run without the variable and entry 1 the
  // one with the account's folder.
  auto calls = runs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0]["env"]["CODEX_HOME"].is_null());
  EXPECT_EQ(calls[1]["env"]["CODEX_HOME"], "/accounts/two");
  EXPECT_EQ(calls[0]["env"]["TAV_GLOBAL_AGENTS_MD"], in.global_rules->string());
  EXPECT_EQ(calls[0]["env"]["BRINDLEMOR_HOME"], data.path().string());
  EXPECT_EQ(calls[0]["env"]["PYTHONUTF8"], "1");
  EXPECT_EQ(calls[0]["env"]["TAV_TURN_MISSIONS_FILE"], turn_missions_path(data.path()).string());
}

// Writing is allowed only together with a guard that names the folder to protect, so the two
// variables are checked as a pair in both runs.
TEST_F(TavTurnRun, AProjectsMainCheckoutIsWrittenOnlyUnderTheEditGuard) {
  steps(Json::array({event({{"type", "answer"}, {"kind", "final"}, {"text", "ok"}})}));
  ScopedEnv names("BM_FAKE_TAV_ENV", "TAV_WRITE,TAV_MAIN_GUARD,TAV_WORKSPACE,BRINDLEMOR_IPC_TOKEN");
  ScopedEnv approval("BRINDLEMOR_APPROVAL", "all");
  fs::path repo = data.path() / "repos" / "shop";
  fs::create_directories(repo);
  // The project has to be a real repository here, as it stands for a main checkout.
  ASSERT_EQ(std::system(fmt::format("git -C '{}' init -q", repo.string()).c_str()), 0);
  TavTurnInput in = input();
  in.workspace = TavWorkspace{data.path() / "hqs" / ".tav-mcp.json", repo, bm::testing::built_program("brindlemor-zor")};
  ASSERT_TRUE(run(in));
  // Without a project the agent works in its own folder, with tools but no writes.
  in.workspace->project_folder.reset();
  ASSERT_TRUE(run(in));
  auto calls = runs();
  // Entry 0 is the run with the project and entry 1 the one after project_folder was reset.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["env"]["TAV_MAIN_GUARD"], repo.string());
  EXPECT_EQ(calls[0]["env"]["TAV_WRITE"], "1");
  EXPECT_EQ(calls[0]["env"]["TAV_WORKSPACE"], repo.string());
  // Only the type is checked, since the token's value is not known to the test.
  EXPECT_TRUE(calls[0]["env"]["BRINDLEMOR_IPC_TOKEN"].is_string());
  EXPECT_TRUE(fs::is_regular_file(data.path() / "hqs" / ".tav-ipc" / "tav-claude-guard.json"));
  EXPECT_EQ(calls[1]["env"]["TAV_WORKSPACE"], (data.path() / "hqs" / "tav-workspace").string());
  EXPECT_EQ(calls[1]["env"]["TAV_WRITE"], "0");
  EXPECT_TRUE(calls[1]["env"]["TAV_MAIN_GUARD"].is_null());
}

TEST_F(TavTurnRun, AToolThatCannotStartFailsAndLeavesNoMissionsFile) {
  TavTurnInput in = input();
  // The path lies inside the empty test folder, so the start itself fails and there is no exit
  // status to report.
  in.command_prefix = {(data.path() / "no-such-tav").string()};
  auto outcome = run(in);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("could not start tav: ")) << outcome.error();
  EXPECT_FALSE(fs::exists(turn_missions_path(data.path())));
  // The order is marked with its backend only once the tool has started, so a failed start leaves
  // it as it was.
  EXPECT_TRUE(order.backend.empty());
}

// The driver, with the stand-in found through BRINDLEMOR_HQ_TAV_ROOT.
class TavAsk : public TavTurnRun {
 protected:
  ScopedEnv root{"BRINDLEMOR_HQ_TAV_ROOT", bm::testing::source_path("tests/support/fake_tav").c_str()};
  // Enough to find python3, but without the developer's own search folders, where an agent tool
  // could add a provider.
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  // Puts the order into the stored list, for the tests that look at what a turn saves.
  void stored(const Order& o) { save_hq_order(data.path(), o); }
  // Reads from disk and not from memory, so it shows what was really saved. A missing order is
  // reported as a failure, and an empty one is returned so that the test can go on.
  Order read(std::int64_t id) {
    for (auto& o : read_hq_orders(data.path()))
      if (o.id == id) return o;
    ADD_FAILURE() << "no order " << id;
    return {};
  }
};

TEST_F(TavAsk, NothingRunsWithoutTheToolOrAProvider) {
  {
    // Both ways to the tool are closed, the configured root and the search path; with either one
    // open the error would be a different one.
    ScopedEnv no_root("BRINDLEMOR_HQ_TAV_ROOT", (data.path() / "empty").c_str());
    ScopedEnv search("PATH", "/nonexistent");
    // The copy shows that a refused turn changes no field of the order.
    Order before = order;
    auto outcome = ask_supreme_hq(data.path(), order, {}, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "tavelkin (tav) is not available");
    EXPECT_EQ(order, before);
  }
  // The root of the fixture is in force again, so the tool is found and the missing provider is
  // what stops the turn.
  auto outcome = ask_supreme_hq(data.path(), order, {}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no ready LLM provider for tavelkin");
  EXPECT_TRUE(runs().empty()) << "the tool never started";
}

TEST_F(TavAsk, AUsageLimitSkipsTheProvidersFamilyAndTheNextProviderAnswers) {
  bm::testing::LogSince log;
  // Codex is on the search path (and only Codex): the chat model's choice and the agent
  // priority give codex:gpt-5 and codex, the key gives auto.
  fs::path bin = data.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(bm::testing::agent_cli("codex"), bin / "codex");
  ScopedEnv search("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  ScopedEnv key("OPENROUTER_API_KEY", "sk-test");
  bm::testing::write_file(data.path() / "hqs" / ".chat-model.json", R"({"engine":"codex","model":"gpt-5","effort":""})");
  // The rest depends on this list: two providers of one family in a row, then one that belongs to
  // another.
  ASSERT_EQ(tav_providers(data.path(), {}), (std::vector<std::string>{"codex:gpt-5", "codex", "auto"}));
  // The steps are split by provider: the run with codex:gpt-5 reports the limit and exits with 1,
  // and the run with auto answers.
  steps(Json::array({Json::object({{"case", "codex"}}), event({{"type", "error"}, {"message", "You've hit your usage limit"}}),
                     Json::object({{"exit", 1}}), Json::object({{"case", "auto"}}),
                     event({{"type", "ready"}, {"llm", "openrouter"}, {"model", "m1"}}),
                     event({{"type", "answer"}, {"kind", "final"}, {"text", "Answered."}})}));
  ScopedEnv names("BM_FAKE_TAV_ENV", "CODEX_HOME");
  auto outcome = ask_supreme_hq(data.path(), order, {}, [&](const Order& o) { published.push_back(o); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->reply, "Answered.");
  auto calls = runs();
  ASSERT_EQ(calls.size(), 2u) << "codex is not tried after codex:gpt-5 hit the limit";
  // Argument 7 is the value after --llm, as ask, --json, --repo, the path, --lang, en and --llm
  // take places 0 to 6.
  EXPECT_EQ(calls[0]["argv"][7], "codex:gpt-5");
  EXPECT_EQ(calls[1]["argv"][7], "auto");
  EXPECT_TRUE(log.has("order 31: TAV runs llm=codex:gpt-5 on codex account default"));
  EXPECT_TRUE(log.has("order 31: skipped provider codex (codex) for this turn: TAV's login hit a usage limit on "
                      "llm=codex:gpt-5"));
  // The notice stays on the order after the good answer, since the second provider sent no step
  // that would replace it.
  EXPECT_TRUE(order.tav_step.starts_with("Every Codex account is at its usage limit.")) << order.tav_step;
  auto snapshot = read_tav_status(data.path());
  ASSERT_TRUE(snapshot);
  // The snapshot takes the names from the tool's ready event, not the "auto" that it was started
  // with.
  EXPECT_EQ(snapshot->llm, "openrouter");
  EXPECT_EQ(snapshot->model, "m1");
  EXPECT_GT(snapshot->updated_at, 0);
  EXPECT_TRUE(fs::is_regular_file(hq_agents_file_path(data.path()))) << "the rules file was written for the turn";
}

// The state of the accounts is read before the start, so a limit that is already known costs no
// run.
TEST_F(TavAsk, ACodexProviderWithEverySignedInAccountSpentStartsNoTool) {
  ScopedEnv tz("TZ", "UTC");
  auto handle = agent::account_dir_env("codex", data.path());
  ASSERT_TRUE(handle);
  const double now = static_cast<double>(std::time(nullptr));
  agent::State state = agent::default_account_state();
  // The one account of the default state is marked as spent until two hours from now, so it is
  // still blocked when the driver looks.
  agent::mark_account_spent(state, state.accounts.front().id, now + 7200, now);
  agent::write_account_state(*handle, state);
  // This script would give a good answer, so a run that should not happen shows up as a success.
  steps(Json::array({event({{"type", "answer"}, {"kind", "final"}, {"text", "must not run"}})}));
  ScopedEnv llm("BRINDLEMOR_HQ_TAV_LLM", "codex");
  stored(order);
  auto outcome = ask_supreme_hq(data.path(), order, {}, [&](const Order& o) { published.push_back(o); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "every codex account is at its usage limit");
  EXPECT_TRUE(runs().empty()) << "the tool was not started";
  // The end of the notice depends on the clock, so only the part before the time is compared.
  EXPECT_TRUE(order.tav_step.starts_with("Every Codex account is at its usage limit. Usable again from "))
      << order.tav_step;
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().tav_step, order.tav_step) << "the notice was saved at once";
}

TEST_F(TavAsk, EveryFailureGivesTheLastErrorText) {
  steps(Json::array({Json::object({{"stderr", "boom"}}), Json::object({{"exit", 3}})}));
  // gemini belongs to no engine family, so the accounts play no part in this case and in the next.
  ScopedEnv llm("BRINDLEMOR_HQ_TAV_LLM", "gemini");
  auto outcome = ask_supreme_hq(data.path(), order, {}, {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "tav exited exit status: 3: boom");
  // No provider was reported by the tool, so there is nothing to record as the last status.
  EXPECT_FALSE(fs::exists(tav_status_path(data.path())));
}

// Turns that share a data folder are run one after another by a lock file. The wait is shown in
// the order's line and cleared when the lock is taken.
TEST_F(TavAsk, ASecondTurnOfTheSameDataFolderWaitsAndSaysSo) {
  bm::testing::LogSince log;
  // The sleep keeps the first turn inside the lock long enough for the second one to find it
  // taken.
  steps(Json::array({Json::object({{"sleep", 1500}}), event({{"type", "answer"}, {"kind", "final"}, {"text", "ok"}})}));
  ScopedEnv llm("BRINDLEMOR_HQ_TAV_LLM", "gemini");
  // Each turn changes its own order while it runs, so the two threads must not share one object.
  Order first = order, second = order;
  second.id = 32;
  second.line = "stale";
  stored(first);
  stored(second);
  std::thread earlier([&] { EXPECT_TRUE(answer_order_with_tav(data.path(), first, {})); });
  // Gives the first turn time to take the lock. It has to stay well below the 1.5 seconds for
  // which that turn sleeps.
  std::this_thread::sleep_for(400ms);
  std::vector<std::string> lines;
  auto outcome = ask_supreme_hq(data.path(), second, {}, [&](const Order& o) { lines.push_back(o.line); });
  // Joined before the first ASSERT, because an early return with the thread still joinable would
  // end the whole program.
  earlier.join();
  ASSERT_TRUE(outcome) << outcome.error();
  // The waiting text replaces "stale", and the empty line is published once the lock is held.
  EXPECT_EQ(lines, (std::vector<std::string>{"Waiting for the previous question to finish.", ""}));
  EXPECT_TRUE(log.has("order 32: waiting for .tav.lock held by an earlier turn"));
  EXPECT_TRUE(log.has("order 32: acquired .tav.lock; starting tavelkin turn"));
  EXPECT_TRUE(fs::exists(data.path() / "hqs" / ".tav.lock")) << "the lock file stays";
}

TEST_F(TavAsk, TheAnswerFillsTheOrderAndDropsInterimsThatRepeatIt) {
  // The second interim has the words of the final answer with one more blank, so it counts as a
  // repeat and is dropped. The first says something else and stays.
  steps(Json::array({event({{"type", "answer"}, {"text", "Looking at it"}}),
                     event({{"type", "answer"}, {"text", "The  fix is merged."}}),
                     event({{"type", "answer"}, {"kind", "final"}, {"text", "The fix is merged."}}),
                     event({{"type", "done"}, {"pending", {{"question", "Deploy?"}}}})}));
  ScopedEnv llm("BRINDLEMOR_HQ_TAV_LLM", "codex");
  bm::testing::write_file(data.path() / "hqs" / ".chat-model.json",
                          R"({"engine":"codex","model":"gpt-5","effort":"high"})");
  // Left over from earlier work: both fields must be gone or replaced when the answer is in.
  order.line = "old";
  order.tav_step = "working";
  stored(order);
  auto answered = answer_order_with_tav(data.path(), order, {});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(order.kind, "reply");
  EXPECT_EQ(order.backend, "tav");
  EXPECT_EQ(order.reply, "The fix is merged.");
  EXPECT_EQ(order.line, "The fix is merged.");
  EXPECT_EQ(order.model, "gpt-5") << "no model reported: the chat model's";
  EXPECT_EQ(order.tav_pending, "Deploy?");
  EXPECT_TRUE(order.tav_step.empty());
  ASSERT_EQ(order.tav_interims.size(), 1u);
  EXPECT_EQ(order.tav_interims[0].text, "Looking at it");
  EXPECT_FALSE(fs::exists(tav_status_path(data.path()))) << "no provider or model reported: no snapshot";
  // The order in memory already has the answer while the stored one does not, so saving the
  // finished order is left to the caller.
  EXPECT_EQ(read(31).line, "") << "the cleared line was saved while the turn ran";
}

// Sections with nothing to list are left out together with their headings, so the document is
// checked first on an empty folder and then with memos and a project.
TEST(TavWorkspace, TheRulesDocumentListsWhatTheSystemKnows) {
  bm::testing::TempDir data;
  ScopedEnv language("BRINDLEMOR_LANGUAGE", "en");
  std::string empty = hq_agents_document(data.path(), std::nullopt);
  EXPECT_TRUE(empty.starts_with("# Zoderiz UD (@king) — Brindlemor Endless Chat\n\nYou are @king"));
  EXPECT_EQ(empty.find("## What Zoderiz UD remembers"), std::string::npos);
  EXPECT_EQ(empty.find("\n## Projects\n"), std::string::npos);
  EXPECT_EQ(empty.find("\n## HQs\n"), std::string::npos);
  EXPECT_EQ(empty.find("\n## Active alerts right now\n"), std::string::npos);

  // Five more than the 40 that the document lists.
  std::vector<Memo> many;
  for (int i = 0; i < 45; ++i) many.push_back(Memo{i + 1, 1000 + i, fmt::format("fact number {}", i)});
  ASSERT_TRUE(write_hq_memos(data.path(), many));
  fs::path folder = data.path() / "repos" / "shop";
  fs::create_directories(folder);
  ASSERT_TRUE(hub::create_hub_folder(hub::hub_folder_name(folder, data.path()), folder));
  std::string full = hq_agents_document(data.path(), "anything");
  // Cut off before the heading, so that list items of earlier sections are not counted. The loop
  // then stops at the first blank line, where this section ends.
  auto memos = full.substr(full.find("## What Zoderiz UD remembers"));
  std::size_t listed = 0;
  for (std::size_t at = memos.find("\n- ["); at != std::string::npos && at < memos.find("\n\n");
       at = memos.find("\n- [", at + 1))
    ++listed;
  EXPECT_EQ(listed, 40u);
  EXPECT_NE(full.find("\n## Projects\n- shop (key: "), std::string::npos) << full;
  EXPECT_NE(full.find("): 0 running, 0 waiting, 0 blocked\n"), std::string::npos);

  // Longer than the limit allows, so the file has to be cut. The limit counts characters and not
  // bytes, which matters for text outside ASCII.
  std::string big(30000, 'x');
  bm::testing::write_file(data.path() / "hqs" / ".memory.json", "[]");
  auto written = write_hq_agents_file(data.path(), big);
  ASSERT_TRUE(written);
  EXPECT_LE(system::utf8_char_count(bm::testing::read_existing(*written)), kHqRulesChars);
}

TEST(TavWorkspace, TheLatestActiveExistingProjectIsTheAgentsDefault) {
  bm::testing::TempDir data;
  ScopedEnv zor("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  // Makes a project with one running mission, whose updated time stands for the project's last
  // activity, and returns its folder and its hub.
  auto add = [&](const std::string& name, double updated) {
    fs::path folder = data.path() / "repos" / name;
    fs::create_directories(folder);
    fs::path hub = hub::hub_folder_name(folder, data.path());
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    bm::testing::write_file(hub / "missions" / "1.json",
                            Json{{"id", 1}, {"title", "t"}, {"goal", "G"}, {"status", "running"}, {"updated", updated}}.dump());
    return std::pair(folder, hub);
  };
  // alpha and beta tie at 50. gamma is far newer, but its folder is removed below while its hub
  // stays, so it has to be passed over by looking at the disk.
  auto alpha = add("alpha", 50);
  auto beta = add("beta", 50);
  auto gamma = add("gamma", 900);
  fs::remove_all(gamma.first);
  auto workspace = prepare_tav_workspace(data.path());
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->project_folder, beta.first) << "of equal times the later hub wins; a gone folder never";
  EXPECT_EQ(workspace->companion_program, bm::testing::built_program("brindlemor-zor"));
  // The registration has to name the hub and the folder of the same project that was chosen above.
  auto registration = Json::parse(bm::testing::read_existing(data.path() / "hqs" / ".tav-ipc" / "hub.json"));
  EXPECT_EQ(registration, (Json{{"directory", beta.second.string()}, {"auth", "king"}, {"project", beta.first.string()},
                                {"approval", "all"}}));
  std::string config = bm::testing::read_existing(tav_mcp_config_path(data.path()));
  EXPECT_EQ(config.find('\n'), std::string::npos) << "written compactly";
  EXPECT_TRUE(Json::parse(config).is_object());

  EXPECT_NE(workspace->project_folder, alpha.first);
}

TEST(TavWorkspace, ActiveAlertsListWhatWaitsForTheUserThenTheBotsAlerts) {
  bm::testing::TempDir data;
  ScopedEnv language("BRINDLEMOR_LANGUAGE", "en");
  fs::path folder = data.path() / "repos" / "shop";
  fs::create_directories(folder);
  fs::path hub = hub::hub_folder_name(folder, data.path());
  ASSERT_TRUE(hub::create_hub_folder(hub, folder));
  // Takes the file name apart from the id, because the name alone can decide whether a file is
  // read as a mission.
  auto mission = [&](const std::string& file, Json record) {
    record["goal"] = "G";
    bm::testing::write_file(hub / "missions" / file, record.dump());
  };
  mission("3.json", Json{{"id", 3}, {"title", "Blocked merge"}, {"status", "stopped"}, {"blocked", "tests fail"}});
  // A name with a plus sign still reads as the number 7, so this file counts. 5.json.bak does not,
  // although its content would give an alert.
  mission("+7.json", Json{{"id", 7}, {"title", "Needs trust"}, {"status", "running"}, {"startBlock", "trust"}});
  mission("9.json", Json{{"id", 9}, {"title", "Done and stuck"}, {"status", "merged"}, {"stuck", true}});
  mission("5.json.bak", Json{{"id", 5}, {"title", "A backup"}, {"status", "running"}, {"startBlock", "mcp"}});
  // Being active is not enough for an alert: this mission runs and waits for nobody.
  mission("4.json", Json{{"id", 4}, {"title", "Just running"}, {"status", "running"}});
  bm::testing::write_file(hub / "alerts" / "a1.json",
                          Json{{"id", "a1"}, {"bot", "Ci"}, {"title", "disk almost full"}, {"level", "problem"}}.dump());

  std::string doc = hq_agents_document(data.path(), std::nullopt);
  auto at = doc.find("\n## Active alerts right now\n");
  ASSERT_NE(at, std::string::npos) << doc;
  std::string name = hub::list_project_hubs(data.path()).at(0).name;
  // Compared to the very end of the text, so this also shows that the alerts are the last section
  // and that nothing else slipped into it.
  EXPECT_EQ(doc.substr(at), fmt::format("\n## Active alerts right now\n"
                                        "- [Trust] Needs trust ({0})\n"
                                        "- [NotMerged] Blocked merge ({0})\n"
                                        "- [@Ci] disk almost full ({0})\n",
                                        name))
      << "held before stopped; a merged mission and a file that is not a mission's stay out";

  // Missions 9 and 4 and the backup file stay behind, and none of them is enough to bring the
  // heading back.
  fs::remove(hub / "alerts" / "a1.json");
  for (const char* file : {"3.json", "+7.json"}) fs::remove(hub / "missions" / file);
  EXPECT_EQ(hq_agents_document(data.path(), std::nullopt).find("## Active alerts right now"), std::string::npos);
}

// Servers are gathered from the user's own settings and from those of the added accounts, and they
// end up in one hub file.
TEST(TavWorkspace, DirectlyDefinedServersMoveIntoTheHubOnlyWhenItIsOn) {
  bm::testing::TempDir data;
  bm::testing::TempDir home;
  ScopedEnv zor("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  // The home folder and the tools' own folder variables are all redirected, so the test neither
  // reads nor changes the developer's real settings.
  ScopedEnv home_var("HOME", home.path().c_str());
  ScopedEnv claude_dir("CLAUDE_CONFIG_DIR", nullptr);
  ScopedEnv codex_home("CODEX_HOME", (home.path() / "codex").c_str());
  ScopedEnv hub_home("VELMORA_MCP_HOME", (home.path() / "hub").c_str());
  bm::testing::write_file(home.path() / ".claude.json",
                          R"({"mcpServers":{"notes":{"command":"notes-mcp","args":["--stdio"]}}})");
  bm::testing::write_file(data.path() / "claude-accounts" / "work" / ".claude.json",
                          R"({"mcpServers":{"tickets":{"url":"https://tickets.example.com/mcp"}}})");
  const fs::path config = home.path() / "hub" / "config.json";

  // The same call is made twice with only hub.json written in between, so that switch is what
  // makes the difference.
  ASSERT_TRUE(prepare_tav_workspace(data.path()));
  EXPECT_FALSE(fs::exists(config)) << "the hub is off: nothing is read or written";

  bm::testing::write_file(data.path() / "mcp" / "hub.json", R"({"enabled":true,"command":"velmora-mcp serve"})");
  ASSERT_TRUE(prepare_tav_workspace(data.path()));
  auto hub_config = Json::parse(bm::testing::read_existing(config));
  // One server of each kind is checked: one that is started by a command and one that is reached
  // by a URL.
  EXPECT_EQ(hub_config["mcps"]["notes"]["command"], "notes-mcp");
  EXPECT_EQ(hub_config["mcps"]["tickets"]["url"], "https://tickets.example.com/mcp");

  // These are the places to look in, not the files found: codex/config.toml is in the list
  // although the test never creates it. The user's own file comes first, then the account's.
  EXPECT_EQ(agent::direct_server_config_files(data.path()),
            (std::vector<fs::path>{home.path() / ".claude.json", data.path() / "claude-accounts" / "work" / ".claude.json",
                                   home.path() / "codex" / "config.toml"}));
}

}  // namespace
}  // namespace bm::bot
