// The agents area's window commands through the real dispatcher table, on a real data
// folder: the priority file, a project's defaults, limit marks and session folders.
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <thread>

#include "agent/state_file.h"
#include "agent/step_handover.h"
#include "agent/usage_records.h"
#include "commands/command_support.h"
#include "hub_fixture.h"
#include "support/env.h"
#include "support/files.h"
#include "terminal_view.h"

namespace bm::app::commands {
namespace {

using bm::testing::write_file;

// Adds to the hub fixture an empty program folder as PATH and an empty home, so the tests decide
// which agent tools exist. State is set up by writing files into data and then read back through
// the commands.
class AgentCommands : public HubCommandsTest {
 protected:
  fs::path data = system::data_dir();
  testing::TempDir bin{"bm-agent-bin"};
  // Only the tools put in `bin` count as installed.
  std::optional<bm::testing::ScopedEnv> path;
  // Optional, so that SetUp can change the environment after the base class's SetUp has run with
  // the old one.
  std::optional<bm::testing::ScopedEnv> home;
  testing::TempDir empty_home{"bm-agent-home"};

  void SetUp() override {
    HubCommandsTest::SetUp();
    path.emplace("PATH", bin.path().c_str());
    home.emplace("HOME", empty_home.path().c_str());
  }
  void install(std::string_view program) {
    // A script with only its first line is enough for a tool to be found on PATH; run, it does
    // nothing and succeeds.
    write_file(bin.path() / program, "#!/bin/sh\n");
    ::chmod((bin.path() / program).c_str(), 0755);
  }
  // A mark in agent-limits.json for an hour from now; its times count from 2001.
  void limit(const std::vector<std::string>& engines) {
    Json marks = Json::object();
    // 978307200 is the Unix time at which 2001 began. When the Unix clock reads 978307260, the
    // mark is 60 + 3600 = 3660.
    for (const auto& engine : engines) marks[engine] = {{"until", agent::unix_now() - 978307200 + 3600}};
    write_file(data / "agent-limits.json", marks.dump());
  }
};

TEST_F(AgentCommands, ThePriorityIsReadNormalizedAndSavedAsTheListSaysWithUnknownNamesDropped) {
  EXPECT_EQ(call("agent_priority", Json::object()), Json({"claude", "codex", "antigravity", "grok", "dadi"}));
  // The first "dadi" counts and the second is dropped, as is "nobody"; the names left out follow
  // in their default order. So dadi, claude is completed with codex, antigravity, grok.
  auto saved = call("set_agent_priority", {{"order", {"dadi", "claude", "dadi", "nobody"}}});
  ASSERT_TRUE(saved) << saved.error();
  const Json expected = {"dadi", "claude", "codex", "antigravity", "grok"};
  EXPECT_EQ(*saved, expected);
  EXPECT_EQ(read_text(data / "agent-priority.json"), expected.dump());
  EXPECT_EQ(call("agent_priority", Json::object()), expected);
  // A hand-written file with fewer names reads with the rest appended.
  write_file(data / "agent-priority.json", R"(["grok"])");
  EXPECT_EQ(call("agent_priority", Json::object()), Json({"grok", "claude", "codex", "antigravity", "dadi"}));

  EXPECT_EQ(call("set_agent_priority", Json::object()).error(),
            "invalid args `order` for command `set_agent_priority`: command set_agent_priority missing required key "
            "order");
  // A single string is refused; the order has to be a list.
  EXPECT_FALSE(call("set_agent_priority", {{"order", "claude"}}));
  // A file that cannot be replaced is the save's refusal, and the old order stays.
  fs::remove(data / "agent-priority.json");
  // A folder with something in it now stands where the file should go, which makes the save fail.
  fs::create_directories(data / "agent-priority.json" / "in-the-way");
  auto refused = call("set_agent_priority", {{"order", {"codex"}}});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_NE(log_text().find("could not save the agent priority: "), std::string::npos);
}

TEST_F(AgentCommands, AProjectsDefaultsAnswerInTheWindowsFormAndAnUnknownProjectIsRefused) {
  // With no defaults file the answer is still whole: a null agent and an empty object. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(call("project_agent_defaults", {{"project", key}}), (Json{{"agent", nullptr}, {"agents", Json::object()}}));
  write_file(hub / "agent-defaults.json",
             R"({"agents":{"grok":{"effort":"low"},"codex":{"model":"gpt-5","effort":"high"}},"agent":"codex"})");
  auto answer = call("project_agent_defaults", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  // Compared as text, so member order counts: agent comes before agents and codex before grok, the
  // reverse of the file. The model missing for grok is answered as null.
  EXPECT_EQ(answer->dump(), R"({"agent":"codex","agents":{"codex":{"model":"gpt-5","effort":"high"},)"
                            R"("grok":{"model":null,"effort":"low"}}})");
  // A key that would leave the hub folder is the hub store's refusal.
  auto outside = call("project_agent_defaults", {{"project", "../outside"}});
  ASSERT_FALSE(outside);
  // The expected text comes from the hub store itself, so this holds the command to passing the
  // refusal on unchanged.
  EXPECT_EQ(outside.error(), hub_dir_of_project("../outside").error());
}

// Starts with no marks, then limits two engines, installs a free one to stand in, and resumes one
// of the two.
TEST_F(AgentCommands, LimitedEnginesShowTheirStandInUntilTheUserResumesThem) {
  EXPECT_EQ(call("limit_card", Json::object()), (Json{{"limited", Json::array()}, {"expired", Json::array()}}));
  EXPECT_EQ(call("agent_stand_ins", Json::object()), Json::object());

  install("grok");
  write_file(data / "agent-priority.json", R"(["codex","claude","antigravity","grok","dadi"])");
  limit({"codex", "grok"});
  write_file(data / "agent-sign-ins.json", R"([{"agent":"claude","account":"2","label":"Account 2"}])");
  // grok is the only tool installed, but it is limited too: nobody stands in.
  auto card = call("limit_card", Json::object());
  ASSERT_TRUE(card) << card.error();
  ASSERT_EQ((*card)["limited"].size(), 2u);
  EXPECT_EQ((*card)["limited"][0]["engine"], "codex");
  EXPECT_EQ((*card)["limited"][1]["engine"], "grok");
  EXPECT_TRUE((*card)["limited"][0]["standIn"].is_null());
  // The file counts from 2001 but the answer is in Unix time; an unconverted value would be off by
  // 978307200. The 60 seconds allow for the time that passes between writing and reading.
  EXPECT_NEAR((*card)["limited"][0]["until"].get<double>(), agent::unix_now() + 3600, 60);
  EXPECT_EQ((*card)["expired"], Json::parse(R"([{"agent":"claude","account":"2","label":"Account 2"}])"));
  // An engine that nobody stands in for is left out here, while the card lists it with a null.
  EXPECT_EQ(call("agent_stand_ins", Json::object()), Json::object());

  // With antigravity installed and free it takes the work of both.
  install("agy");
  card = call("limit_card", Json::object());
  ASSERT_TRUE(card);
  // claude comes before antigravity in the priority, but its program is not in bin, so it is
  // passed over.
  EXPECT_EQ((*card)["limited"][0]["standIn"], "antigravity");
  EXPECT_EQ((*card)["limited"][1]["standIn"], "antigravity");
  EXPECT_EQ(call("agent_stand_ins", Json::object()), (Json{{"codex", "antigravity"}, {"grok", "antigravity"}}));

  EXPECT_EQ(call("resume_agent", {{"engine", "codex"}}), Json(true));
  EXPECT_NE(log_text().find("resume now asked for codex: its limit mark is forgotten"), std::string::npos);
  // The first call removed the mark, so a second finds none and answers false, not an error.
  EXPECT_EQ(call("resume_agent", {{"engine", "codex"}}), Json(false));
  EXPECT_NE(log_text().find("resume now asked for codex: it had no limit mark"), std::string::npos);
  card = call("limit_card", Json::object());
  ASSERT_TRUE(card);
  ASSERT_EQ((*card)["limited"].size(), 1u);
  EXPECT_EQ((*card)["limited"][0]["engine"], "grok");
  EXPECT_FALSE(call("resume_agent", Json::object()));
}

TEST_F(AgentCommands, ModelRefusalsShowWhatTheRunnerRecordedAndAnUnreadableFileAsNone) {
  EXPECT_EQ(call("model_refusals", Json::object()), Json::object());
  agent::record_model_refusal(data, "codex", std::string("gpt-9"));
  // An empty model name is a refusal of its own kind and must be kept, not taken for none.
  agent::record_model_refusal(data, "claude", std::string(""));
  auto both = call("model_refusals", Json::object());
  ASSERT_TRUE(both) << both.error();
  // Member order is the reader's; what counts is each engine's model.
  EXPECT_EQ((both->get<std::map<std::string, std::string>>()),
            (std::map<std::string, std::string>{{"codex", "gpt-9"}, {"claude", ""}}));
  // Recording no model removes the engine's entry and leaves the others.
  agent::record_model_refusal(data, "codex", std::nullopt);
  EXPECT_EQ(call("model_refusals", Json::object()), (Json{{"claude", ""}}));
  // A value of the wrong type, a list, a cut-off object and an object with text after it: each
  // makes the whole file read as no refusals, without an error.
  for (std::string_view broken : {R"({"codex":1})", "[]", "{", R"({"a":"b"}x)"}) {
    write_file(data / "agent-model-refusals.json", broken);
    EXPECT_EQ(call("model_refusals", Json::object()), Json::object()) << broken;
  }
}

TEST_F(AgentCommands, SleepRefusesWhatCannotSleepAndLetsGoOfTheTerminalFirst) {
  // A shell session with no host: not an agent that can be woken.
  write_file(data / "sessions" / "s-shell" / "meta.json", R"({"engine":"shell","directory":"/tmp"})");
  auto refused = call("sleep_session", {{"id", "s-shell"}, {"screen", "$ ls"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.");
  EXPECT_FALSE(terminal_attached("s-shell"));
  // An id that could leave the sessions folder is refused before anything is read.
  auto bad = call("sleep_session", {{"id", "../s-shell"}, {"screen", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid session id");
  // The screen text is required, so a call with only the id is refused.
  EXPECT_FALSE(call("sleep_session", {{"id", "s-shell"}}));
}

TEST_F(AgentCommands, TheMissionListIsThatOfTheProjectsHub) {
  EXPECT_EQ(call("missions", {{"project", key}}), Json::array());
  EXPECT_FALSE(call("missions", {{"project", "../outside"}}));
}

// Polls the condition until it holds or the time is up.
bool eventually(std::chrono::seconds within, const std::function<bool()>& holds) {
  // The steady clock is not moved by changes to the system time. The condition is tested before
  // the deadline, so it is tried at least once even with a limit of zero.
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Follows one added account through moving and removal, then repeats the calls on a file that does
// not parse.
TEST_F(AgentCommands, AccountsAreAddedMovedAndRemovedWithTheFooterInEveryAnswer) {
  install("codex");
  auto added = call("agent_account_add", {{"engine", "codex"}});
  ASSERT_TRUE(added) << added.error();
  std::string id = (*added)["id"];
  EXPECT_EQ((*added)["footer"]["severalAccounts"], true);
  const Json& row = (*added)["footer"]["rows"][0];
  EXPECT_EQ(row["engine"], "codex");
  // One account was added but two are listed: the computer's own, with the id "default", comes
  // first, which is why the new one is "Account 2".
  ASSERT_EQ(row["accounts"].size(), 2u);
  EXPECT_EQ(row["accounts"][1]["id"], id);
  EXPECT_EQ(row["accounts"][1]["label"], "Account 2");
  EXPECT_EQ(row["accounts"][1]["status"], "unread");
  EXPECT_EQ(row["accounts"][1]["canSignIn"], true);
  EXPECT_TRUE(fs::is_directory(data / "codex-accounts" / id));
  EXPECT_NE(log_text().find("desktop added codex account " + id), std::string::npos);

  // Moves past either end, by 0 or of an unknown id leave the file as it was.
  std::string before = read_text(data / "codex-accounts.json");
  // These three succeed and change nothing, so the page gets the current order back instead of an
  // error.
  for (Json args : {Json{{"engine", "codex"}, {"id", "default"}, {"step", -1}}, Json{{"engine", "codex"}, {"id", id}, {"step", 0}},
                    Json{{"engine", "codex"}, {"id", "a0"}, {"step", 1}}}) {
    auto moved = call("agent_account_move", args);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["rows"][0]["accounts"][0]["id"], "default");
  }
  EXPECT_EQ(read_text(data / "codex-accounts.json"), before);
  // The account is second of two, so a step of -5 stops at the top.
  auto up = call("agent_account_move", {{"engine", "codex"}, {"id", id}, {"step", -5}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ((*up)["rows"][0]["accounts"][0]["id"], id);

  EXPECT_EQ(call("agent_account_remove", {{"engine", "codex"}, {"id", "default"}}).error(), "The account on this computer stays.");
  EXPECT_EQ(call("agent_account_remove", {{"engine", "codex"}, {"id", "a0"}}).error(), "That account was not found.");
  auto removed = call("agent_account_remove", {{"engine", "codex"}, {"id", id}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["shown"], false);
  EXPECT_FALSE(fs::exists(data / "codex-accounts" / id));

  // Engine names are matched exactly: "Claude" with a capital is refused like an unknown name or
  // an empty one.
  for (std::string engine : {"tav", "Claude", ""})
    EXPECT_EQ(call("agent_account_add", {{"engine", engine}}).error(), "This agent keeps no accounts of its own.") << engine;
  EXPECT_FALSE(call("agent_account_move", {{"engine", "codex"}, {"id", id}, {"step", "up"}}));

  // An accounts file that does not read is named and left as it is, with no folder made.
  bm::testing::write_file(data / "codex-accounts.json", "{\"accounts\": 5");
  std::string sentence = (data / "codex-accounts.json").string() + " does not read as an account list, so it is left as it is.";
  EXPECT_EQ(call("agent_account_add", {{"engine", "codex"}}).error(), sentence);
  EXPECT_EQ(call("agent_account_remove", {{"engine", "codex"}, {"id", "a0"}}).error(), sentence);
  EXPECT_EQ(read_text(data / "codex-accounts.json"), "{\"accounts\": 5");
  std::error_code ec;
  // The parent folder remains from the account added earlier. With the error_code form, a missing
  // folder would answer false and fail here too.
  EXPECT_TRUE(fs::is_empty(data / "codex-accounts", ec)) << "a folder was made for an account never recorded";
}

TEST_F(AgentCommands, ThePriorityMovesOnePlaceAndStopsAtTheEnds) {
  // codex is second by default, so a step of -3 puts it first and claude after it, and the whole
  // list is written.
  auto moved = call("usage_limits_move_priority", {{"engine", "codex"}, {"step", -3}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_text(data / "agent-priority.json"), R"(["codex","claude","antigravity","grok","dadi"])");
  std::string before = read_text(data / "agent-priority.json");
  // codex is already first and dadi last, so both calls succeed and the file stays the same.
  ASSERT_TRUE(call("usage_limits_move_priority", {{"engine", "codex"}, {"step", -1}}));
  ASSERT_TRUE(call("usage_limits_move_priority", {{"engine", "dadi"}, {"step", 1}}));
  EXPECT_EQ(read_text(data / "agent-priority.json"), before);
}

TEST_F(AgentCommands, TheFooterStartsOneBackgroundReadAndNotAnotherRightAfterIt) {
  auto first = call("usage_limits_footer", {{"refresh", nullptr}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["shown"], false);
  // The read runs on its own thread; the answer never waits for it.
  ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
    // The lock is taken anew on each poll and let go in between, so the reading thread can get at
    // the state. A finished read shows as last being set with running false; either alone could be
    // seen before the end.
    auto& state = agent::usage_state();
    std::lock_guard guard(state.mutex);
    return state.last.has_value() && !state.running;
  }));
  auto again = call("usage_limits_footer", {{"refresh", true}});
  ASSERT_TRUE(again) << again.error();
  // Even an explicit refresh is answered from the read that just ended; the log line is what shows
  // it.
  EXPECT_NE(log_text().find("usage read asked for right after one ended: showing that read instead of running every CLI "
                            "again"),
            std::string::npos);
  {
    // The block ends the lock before the next command, which may need the same mutex; std::mutex
    // cannot be locked twice by one thread.
    auto& state = agent::usage_state();
    std::lock_guard guard(state.mutex);
    EXPECT_FALSE(state.running);
  }
  // Leaving refresh out is accepted, as null was in the first call.
  EXPECT_EQ(call("usage_limits_footer", Json::object()).has_value(), true);
}

}  // namespace
}  // namespace bm::app::commands
