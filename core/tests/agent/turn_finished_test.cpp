// Telling a finished turn from the activity record and the four tools' transcripts, and
// reading the agent's last reply.
#include "agent/turn_finished.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent/session_record.h"
#include "agent_test_support.h"
#include "conversation_test_support.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::set_mtime_ago;

class Turns : public ::testing::Test, protected testing::SessionsFixture {
 protected:
  // A transcript of JSON lines, last written long ago unless told otherwise.
  fs::path transcript(const std::string& name, const std::vector<std::string>& lines,
                      std::chrono::seconds ago = 1000s) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    fs::path path = file(tools / "t" / name, text);
    set_mtime_ago(path, ago);
    return path;
  }
};

constexpr const char* kEndTurn = R"({"type":"assistant","message":{"stop_reason":"end_turn","content":[]}})";
constexpr const char* kToolUse = R"({"type":"assistant","message":{"stop_reason":"tool_use"}})";
constexpr const char* kUser = R"({"type":"user","message":{"content":"go on"}})";
constexpr const char* kHooksRan = R"({"type":"system","subtype":"stop_hook_summary","hookCount":2})";

TEST_F(Turns, TranscriptForms) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    bool finished;
  } cases[] = {
      {"claude end_turn", {kUser, kEndTurn}, true},
      {"claude stop_sequence", {R"({"type":"assistant","message":{"stop_reason":"stop_sequence"}})"}, true},
      {"claude tool use", {kUser, kToolUse}, false},
      {"claude user last", {kEndTurn, kUser}, false},
      {"sub-agent records passed over",
       {kEndTurn, R"({"type":"user","isSidechain":true})", R"({"type":"assistant","isSidechain":true,"message":{}})"},
       true},
      {"half-written last line", {kEndTurn, R"({"type":"user","mess)"}, true},
      {"codex task_complete then items",
       {R"({"type":"event_msg","payload":{"type":"task_started"}})",
        R"({"type":"event_msg","payload":{"type":"task_complete"}})",
        R"({"type":"response_item","payload":{"type":"message"}})",
        R"({"type":"event_msg","payload":{"type":"token_count"}})"},
       true},
      {"codex turn_aborted", {R"({"type":"event_msg","payload":{"type":"turn_aborted"}})"}, true},
      {"codex task_started",
       {R"({"type":"event_msg","payload":{"type":"task_complete"}})",
        R"({"type":"event_msg","payload":{"type":"task_started"}})"},
       false},
      {"codex user_message", {R"({"type":"event_msg","payload":{"type":"user_message"}})"}, false},
      {"antigravity earlier step running",
       {R"({"step_index":1,"type":"GENERIC","status":"RUNNING"})",
        R"({"step_index":2,"type":"PLANNER_RESPONSE","status":"DONE"})"},
       false},
      {"antigravity done", {R"({"step_index":2,"type":"PLANNER_RESPONSE","status":"Done","tool_calls":[]})"}, true},
      {"antigravity without status", {R"({"type":"PLANNER_RESPONSE"})"}, true},
      {"antigravity tool call",
       {R"({"step_index":2,"type":"PLANNER_RESPONSE","status":"done","tool_calls":[{}]})"},
       false},
      {"antigravity user input last",
       {R"({"step_index":2,"type":"PLANNER_RESPONSE","status":"done"})", R"({"step_index":3,"type":"USER_INPUT"})"},
       false},
      {"antigravity only other steps", {R"({"step_index":2,"type":"OTHER"})"}, false},
      {"nothing decisive", {R"({"type":"summary"})", "[1,2]"}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_turn_finished(transcript("t.jsonl", c.lines)), c.finished) << c.what;
  EXPECT_FALSE(transcript_turn_finished(tools / "missing.jsonl"));
}

TEST_F(Turns, GrokWaitsFiveMinutesWithoutAnAnswer) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    bool recent, old;
  } cases[] = {
      {"user last", {R"({"type":"assistant","content":"hi"})", R"({"type":"user","content":"q"})"}, false, true},
      {"tool result last", {R"({"type":"tool_result","content":"x"})"}, false, true},
      {"assistant without tools", {R"({"type":"assistant","content":"done"})"}, true, true},
      {"assistant calling tools", {R"({"type":"assistant","tool_calls":[{"name":"x"}]})"}, false, false},
      {"assistant with no calls", {R"({"type":"assistant","tool_calls":[]})"}, false, true},
      {"empty", {}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_turn_finished(transcript("chat_history.jsonl", c.lines, 10s)), c.recent) << c.what;
    EXPECT_EQ(transcript_turn_finished(transcript("chat_history.jsonl", c.lines, 400s)), c.old) << c.what;
  }
  // The same records under another name are no Grok transcript.
  EXPECT_TRUE(transcript_turn_finished(transcript("x.jsonl", {R"({"type":"assistant","tool_calls":[]})"}, 10s)));
}

TEST_F(Turns, ActivityAndQuietness) {
  fs::path folder = session("S1", Json::object());
  fs::path ipc = folder / "ipc";
  fs::path ended = transcript("a.jsonl", {kUser, kEndTurn, kHooksRan}, 5s);
  fs::path working = transcript("b.jsonl", {kUser, kToolUse}, 5s);

  EXPECT_TRUE(session_turn_finished(folder, ended, 1s)) << "no activity word, finished transcript";
  EXPECT_FALSE(session_turn_finished(folder, ended, 10s)) << "not quiet long enough";
  EXPECT_FALSE(session_turn_finished(folder, working, 1s));

  fs::path activity = file(ipc / "activity", " finished\n");
  set_mtime_ago(activity, 6s);
  EXPECT_TRUE(session_turn_finished(folder, working, 1s)) << "written within 2 s after the finished mark";
  set_mtime_ago(activity, 9s);
  EXPECT_FALSE(session_turn_finished(folder, working, 1s)) << "written 4 s after the mark";

  file(ipc / "activity", "asking");
  set_mtime_ago(ipc / "activity", 9s);
  EXPECT_FALSE(session_turn_finished(folder, ended, 1s));
  file(ipc / "activity", "working");
  EXPECT_TRUE(session_turn_finished(folder, ended, 1s));
  file(ipc / "background", "");
  EXPECT_FALSE(session_turn_finished(folder, ended, 1s));

  // A clock set back: a time in the future is never quiet.
  testing::set_mtime(ended, std::chrono::system_clock::now() + 60s);
  EXPECT_FALSE(file_quiet_for(ended, 0s));
  EXPECT_FALSE(file_quiet_for(tools / "missing", 0s));
}

// Claude writes its last reply before its Stop hooks run; a hook may still keep the turn going,
// so closing the session then would cut it off.
TEST_F(Turns, AClaudeTurnEndsOnceItsStopHooksHaveRun) {
  fs::path folder = session("S1", Json::object());
  struct {
    const char* name;
    std::vector<std::string> lines;
    std::chrono::seconds ago;
    bool finished;
  } cases[] = {
      {"hooks still running", {kUser, kEndTurn}, 2s, false},
      {"hooks ran", {kUser, kEndTurn, kHooksRan}, 2s, true},
      {"a version that writes no summary, long quiet", {kUser, kEndTurn}, 11s, true},
      {"a summary of an earlier turn", {kEndTurn, kHooksRan, kUser, kEndTurn}, 2s, false},
  };
  for (const auto& c : cases) {
    fs::path t = transcript(std::string("h-") + std::to_string(&c - cases) + ".jsonl", c.lines, c.ago);
    EXPECT_EQ(session_turn_finished(folder, t, 1s), c.finished) << c.name;
  }
  // Our own Stop hook marks the activity first; the other hooks may still be running.
  fs::path t = transcript("marked.jsonl", {kUser, kToolUse, kEndTurn}, 2s);
  file(folder / "ipc" / "activity", "finished");
  set_mtime_ago(folder / "ipc" / "activity", 2s);
  EXPECT_FALSE(session_turn_finished(folder, t, 1s));
  t = transcript("marked.jsonl", {kUser, kToolUse, kEndTurn, kHooksRan}, 2s);
  EXPECT_TRUE(session_turn_finished(folder, t, 1s));
}

TEST_F(Turns, FinishedForASessionRecord) {
  fs::path claude = tools / "claude";
  fs::path folder = session("S1", Json::object());
  Json record = {{"engine", "claude"}, {"conversation", "c1"}, {"directory", "/w/p"}, {"accountDir", claude.string()}};
  EXPECT_FALSE(conversation_finished_for(folder, record, 1s)) << "no transcript found";
  file(claude / "projects" / "-w-p" / "c1.jsonl", std::string(kEndTurn) + "\n" + kHooksRan + "\n");
  set_mtime_ago(claude / "projects" / "-w-p" / "c1.jsonl", 5s);
  EXPECT_TRUE(conversation_finished_for(folder, record, 1s));
  record["engine"] = "shell";
  EXPECT_FALSE(conversation_finished_for(folder, record, 1s));

  // Sessions that cannot be examined count as finished.
  EXPECT_TRUE(session_conversation_finished(data.path(), "bad id"));
  EXPECT_TRUE(session_conversation_finished(data.path(), "S1")) << "no running host";
  file(folder / "exit", "0");
  EXPECT_TRUE(session_conversation_finished(data.path(), "S1"));
}

TEST_F(Turns, LastReplyOfEachForm) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> reply;
  } cases[] = {
      {"claude parts",
       {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a\nb"},{"type":"tool_use"},{"type":"text","text":" "}]}})"},
       "a\r\nb\r\n "},
      {"claude no text part", {R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})"}, std::nullopt},
      {"earlier reply",
       {R"({"type":"assistant","content":"grok says"})", R"({"type":"user","content":"q"})", "garbage"},
       "grok says"},
      {"blank grok content", {R"({"type":"assistant","content":"  "})"}, std::nullopt},
      {"codex item",
       {R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"one"},{"type":"text","text":"two"},{"type":"input_text","text":"no"}]}})"},
       "one\r\ntwo"},
      {"codex user item",
       {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"text","text":"no"}]}})"},
       std::nullopt},
      {"codex complete",
       {R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":" done "}})"},
       " done "},
      {"codex agent message", {R"({"type":"event_msg","payload":{"type":"agent_message","message":"said"}})"}, "said"},
      {"antigravity", {R"({"type":"PLANNER_RESPONSE","content":"planned"})"}, "planned"},
      {"nothing", {kUser}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript_last_reply(transcript("r.jsonl", c.lines)), c.reply) << c.what;
  EXPECT_EQ(transcript_last_reply(tools / "missing.jsonl"), std::nullopt);
}

TEST_F(Turns, LastReplyFarBeforeTheEnd) {
  std::string text = R"({"type":"user","content":"early"})"
                     "\n";
  std::string filler = std::string(R"({"type":"user","content":")") + std::string(1000, 'x') + "\"}\n";
  while (text.size() < 8'000'000) text += filler;
  text += R"({"type":"assistant","content":"a\nb"})"
          "\n";
  while (text.size() < 10'000'000) text += filler;
  fs::path path = file(tools / "big.jsonl", text);
  EXPECT_EQ(transcript_last_reply(path), "a\r\nb");
  EXPECT_FALSE(transcript_turn_finished(path));
}

}  // namespace
}  // namespace bm::agent
