// The inbox hook as agent tools run it: the built companion with the hook's JSON on
// standard input and the session folder as its argument.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>

#include "agent/inbox.h"
#include "agent/mcp_config.h"
#include "reliability/process.h"
#include "hub_session.h"
#include "support/app_log.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using testing::run_zor;

// Runs the hook as a separate process for each call and uses the base fixture for its data folder
// and hub. These tests never call start(), so the base TearDown() finds no server to end.
class InboxHook : public testing::HubSession {
 protected:
  // Set after the base constructor has pointed BRINDLEMOR_HOME at the temporary folder, so the
  // session lies inside this test's data.
  fs::path session = system::data_dir() / "sessions" / "S-inbox";

  void queue(std::uint64_t stamp, std::string_view text) {
    auto queued = agent::queue_inbox_message(session, stamp, text);
    ASSERT_TRUE(queued && *queued);
  }
  testing::ZorRun hook(std::string_view input) { return run_zor({"inbox-hook", session.string()}, input); }
  std::size_t waiting() const {
    std::size_t n = 0;
    std::error_code ec;
    // With an error code, a folder that does not exist gives an empty range instead of an
    // exception, so it counts as no messages.
    for (const auto& entry : fs::directory_iterator(agent::inbox_dir(session), ec))
      n += entry.path().extension() == ".txt";
    return n;
  }
};

// Stop answers with a block decision, the other events with additionalContext. Input that is not
// JSON, or whose event name is not a string, is answered as PostToolUse, and an empty agent_id
// counts as the main agent. The heading turns plural at two messages, a blank line separates them,
// and blanks around a message are trimmed.
TEST_F(InboxHook, DeliversEachQueuedMessageOnceInTheAnswerFormOfItsEvent) {
  struct Case {
    const char* input;
    std::vector<const char*> texts;
    std::string out;
  } cases[] = {
      {R"({"hook_event_name":"PostToolUse","tool_name":"Bash"})", {"first", "second"},
       R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"New Brindlemor messages while you work:\n\nfirst\n\nsecond"}})"},
      {R"({"hook_event_name":"UserPromptSubmit","prompt":"hi"})", {"one"},
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"New Brindlemor message while you work:\n\none"}})"},
      {R"({"hook_event_name":"PostToolBatch"})", {"batch"},
       R"({"hookSpecificOutput":{"hookEventName":"PostToolBatch","additionalContext":"New Brindlemor message while you work:\n\nbatch"}})"},
      {R"({"hook_event_name":"Stop","stop_hook_active":false})", {"  \tplease look at #4\n\n"},
       R"({"decision":"block","reason":"New Brindlemor message while you work:\n\nplease look at #4"})"},
      {"not json at all", {"a", "b"},
       R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"New Brindlemor messages while you work:\n\na\n\nb"}})"},
      {R"({"hook_event_name":7})", {"numbered event"},
       R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"New Brindlemor message while you work:\n\nnumbered event"}})"},
      {R"({"hook_event_name":"Stop","agent_id":""})", {"main agent"},
       R"({"decision":"block","reason":"New Brindlemor message while you work:\n\nmain agent"})"},
      {R"({"hook_event_name":"PostToolUse"})", {"답장: 네, 진행하세요"},
       R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"New Brindlemor message while you work:\n\n답장: 네, 진행하세요"}})"},
  };
  std::uint64_t stamp = 100;
  for (const auto& c : cases) {
    for (const char* text : c.texts) queue(++stamp, text);
    // Started anew in each case, so the count below covers this case's messages alone; one line is
    // logged per message, not per run.
    bm::testing::LogSince log;
    auto first = hook(c.input);
    EXPECT_EQ(first.status, 0) << c.input;
    EXPECT_EQ(first.out, c.out + "\n") << c.input;
    EXPECT_EQ(first.err, "") << c.input;
    EXPECT_EQ(waiting(), 0u) << c.input;
    EXPECT_EQ(log.count("delivered to session S-inbox by its"), c.texts.size()) << c.input;
    // The same event again must find the inbox empty and print nothing, since the first run took
    // the messages out.
    auto second = hook(c.input);
    EXPECT_EQ(second.status, 0) << c.input;
    EXPECT_EQ(second.out, "") << "delivered once: " << c.input;
  }
  bm::testing::LogSince log;
  queue(7, "ready");
  ASSERT_EQ(hook(R"({"hook_event_name":"PostToolUse"})").status, 0);
  EXPECT_TRUE(log.has("message 7 delivered to session S-inbox by its PostToolUse hook (5 chars)"));
}

// One message serves all four inputs because none may take it: PreToolUse is not a delivering
// event, stop differs from Stop in case, and a non-empty agent_id marks a sub-agent.
TEST_F(InboxHook, LeavesTheInboxAloneForOtherEventsAndSubAgents) {
  queue(1, "wait for the main agent");
  for (const char* input : {R"({"hook_event_name":"PreToolUse"})", R"({"hook_event_name":"stop"})",
                            R"({"hook_event_name":"Stop","agent_id":"sub-1"})",
                            R"({"hook_event_name":"PostToolUse","agent_id":"a7"})"}) {
    auto run = hook(input);
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(run.out, "") << input;
    EXPECT_EQ(waiting(), 1u) << input;
  }
}

TEST_F(InboxHook, HooksRunningAtOnceNeverDeliverAMessageTwice) {
  std::set<std::string> queued;
  for (int i = 0; i < 40; ++i) {
    std::string text = fmt::format("message number {}", i);
    queue(1000 + i, text);
    queued.insert(text);
  }
  std::vector<std::future<testing::ZorRun>> runs;
  // Forty messages meet six processes at once. launch::async gives each run its own thread; the
  // default policy could put the runs off until get() and do them one after another.
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return hook(R"({"hook_event_name":"PostToolUse"})"); }));
  // A multiset keeps repeats, so comparing it as a set shows that nothing was lost, and its size
  // shows that nothing came twice.
  std::multiset<std::string> delivered;
  for (auto& run : runs) {
    auto done = run.get();
    EXPECT_EQ(done.status, 0);
    if (done.out.empty()) continue;
    Json answer = Json::parse(done.out);
    std::string text = answer["hookSpecificOutput"]["additionalContext"];
    text = text.substr(text.find(":\n\n") + 3);
    // Splits at blank lines, which these messages do not contain. For the messages a and b the
    // pieces start at 0 and 3; the last end is the size, 4, so at becomes 6 and the loop stops.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = text.find("\n\n", at);
      if (end == std::string::npos) end = text.size();
      delivered.insert(text.substr(at, end - at));
      at = end + 2;
    }
  }
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), queued);
  EXPECT_EQ(delivered.size(), queued.size()) << "a message came twice";
}

// The very command lines a Claude session's settings carry, run by a shell as the agent
// tool runs them, with the hook's JSON on standard input.
TEST_F(InboxHook, TheSessionsHookSettingsRunItForEachEvent) {
  fs::create_directories(session / "ipc");
  ASSERT_TRUE(agent::write_session_hooks(testing::zor_program(), session, "claude"));
  Json settings = Json::parse(testing::read_file_text(session / "hooks.json"));
  auto run = [&](const char* event) {
    const Json& groups = settings["hooks"][event];
    std::string command = groups.back()["hooks"][0]["command"];
    fs::path input = session / "hook-input.json";
    testing::write_file(input, Json({{"hook_event_name", event}, {"session_id", "c-1"}}).dump());
    // The shell gets the input's path as $0, so it needs no quoting in the script, and exec makes
    // that file the standard input that the hook command inherits.
    auto done = reliability::wait_with_timeout(
        {"/bin/sh", {"-c", "exec < \"$0\"; " + command, input.string()}, std::nullopt, {}, {}, {}},
        std::chrono::seconds(20), false);
    EXPECT_TRUE(done && done->success) << event;
    // A command that did not run must not look like the empty answer that several checks expect.
    return done ? done->stdout_bytes : std::string("(did not run)");
  };
  for (const char* event : {"PostToolUse", "UserPromptSubmit", "Stop"}) EXPECT_EQ(run(event), "") << event;
  queue(5, "from the channel");
  EXPECT_EQ(run("UserPromptSubmit"),
            R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"New Brindlemor message while you work:\n\nfrom the channel"}})"
            "\n");
  queue(6, "and one more");
  EXPECT_EQ(run("Stop"), R"({"decision":"block","reason":"New Brindlemor message while you work:\n\nand one more"})"
                         "\n");
  EXPECT_EQ(run("PostToolUse"), "");
}

TEST_F(InboxHook, WithoutASessionFolderItReadsNothingAndEndsAtOnce) {
  // Standard input stays open: a hook that read it would wait for its end.
  testing::ZorProcess quiet({{"inbox-hook"}, {}, {}, false});
  ASSERT_TRUE(quiet.write(R"({"hook_event_name":"Stop"})"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(quiet.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(quiet.rest_of_output(), "");
  EXPECT_EQ(quiet.rest_of_errors(), "");
}

TEST_F(InboxHook, AStopOfAGoalLoopMissionKeepsTheAgentAtWork) {
  // The mission has no goalStartedAt and was created at 0, the start of 2001, so its loop counts
  // as old.
  put_mission({{"id", 3}, {"title", "Loop"}, {"goal", "Keep at it"}, {"status", "running"}, {"goalLoop", true},
               {"created", 0}});
  testing::write_file(session / "meta.json", Json({{"id", "S-inbox"}, {"mission", 3}, {"hub", hub.string()}}).dump());
  // A loop started long ago has run out: the turn may end.
  auto expired = hook(R"({"hook_event_name":"Stop"})");
  EXPECT_EQ(expired.out, "");

  // Unix time less the 978307200 seconds from 1970 to 2001 gives the hub's own time scale.
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200;
  // Starts from the saved file, not the literal above, so that anything the first hook run stored
  // in it is kept.
  Json mission = mission_json(3);
  mission["goalStartedAt"] = now - 60;
  put_mission(mission);
  bm::testing::LogSince log;
  // The stop_hook_active flag does not let the turn end: with a running loop the stop is blocked
  // anyway.
  auto run = hook(R"({"hook_event_name":"Stop","stop_hook_active":true})");
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.out.empty());
  ASSERT_EQ(run.out.back(), '\n');
  Json answer = Json::parse(run.out);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer["decision"], "block");
  EXPECT_TRUE(answer["reason"].get<std::string>().starts_with(
      "DEM-1 goal loop is not complete yet (no-progress stop 1/3). Do not stop:"))
      << answer["reason"] << " (the save gave mission 3 its board card DEM-1)";
  EXPECT_TRUE(log.has("mission 3: goal-loop Stop hook blocked turn end (progressed=false, no_progress_streak=1/3)"));
  EXPECT_TRUE(mission_json(3)["nudgedAt"].is_number());

  // Other events never ask the goal loop; a message waiting wins over it.
  EXPECT_EQ(hook(R"({"hook_event_name":"PostToolUse"})").out, "");
  // The exact match below shows that the goal loop adds no text of its own when a message is
  // delivered.
  queue(9, "the user answered");
  EXPECT_EQ(hook(R"({"hook_event_name":"Stop"})").out,
            R"({"decision":"block","reason":"New Brindlemor message while you work:\n\nthe user answered"})"
            "\n");

  // A session that belongs to no mission lets the turn end.
  testing::write_file(session / "meta.json", Json({{"id", "S-inbox"}, {"mission", "3"}, {"hub", hub.string()}}).dump());
  // The mission number is a string here, which does not count as a mission, although mission 3
  // itself still has its loop on.
  EXPECT_EQ(hook(R"({"hook_event_name":"Stop"})").out, "");
}

}  // namespace
}  // namespace bm::mcp
