// Finding a session's conversation in the agent tools' hook records and files, and never
// taking one another session holds.
#include "agent/session_conversation.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/session_hooks.h"
#include "agent/session_record.h"
#include "agent/transcript_lookup.h"
#include "agent_test_support.h"
#include "conversation_test_support.h"
#include "support/env.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Each test writes session folders and tool homes to disk, then asks find() which conversation the
// session holds. Age and order matter throughout, so tests set file times themselves instead of
// relying on how fast they run.
class Conversations : public ::testing::Test, protected testing::SessionsFixture {
 protected:
  // The session started 60 seconds ago, so rollouts aged 1 to 5 seconds count as written since the
  // start. The text in extra must be valid JSON, because the parse result is dereferenced
  // unchecked.
  Json record(const std::string& engine, const std::string& extra = "{}") {
    Json meta = {{"id", "S1"},
                 {"engine", engine},
                 {"directory", work.string()},
                 {"accountDir", (tools / engine).string()},
                 {"started", now_since_2001() - 60}};
    // Merged last, so extra can replace a default such as "directory" as well as add keys.
    meta.update(*parse_json(extra));
    return meta;
  }
  // The record is read from disk on each call, so a test that changes its Json must write it with
  // write_session_meta before calling this again.
  std::optional<SessionConversation> find(const fs::path& folder, const ProcessTable* table = nullptr) {
    return session_conversation(folder, *read_session_meta(folder), table);
  }
  // Puts the id, folder and source in the first line's payload. The source is JSON text, not a
  // plain string: "null" becomes a JSON null, and an object stays an object.
  fs::path rollout(const std::string& name, const std::string& id, const std::string& cwd, const std::string& source,
                   std::chrono::seconds ago) {
    fs::path path = file(tools / "codex" / "sessions" / "2026" / "12" / "21" / name,
                         Json{{"payload", {{"id", id}, {"cwd", cwd}, {"source", *parse_json(source)}}}}.dump() +
                             "\n{\"type\":\"event_msg\"}\n");
    // Set after writing, since the write itself gives the file the current time.
    set_mtime_ago(path, ago);
    return path;
  }

  // Declared before work, which is initialised from it, and kept as a member so the folder lasts
  // as long as the test.
  bm::testing::TempDir work_dir{"bm-work"};
  fs::path work = work_dir.path();
};

TEST_F(Conversations, ClaudeTakesTheHookTranscriptOverTheRecord) {
  fs::path folder = session("S1", record("claude", R"({"conversation":"rec-1"})"));
  // The id is the stem of the transcript's file name, 3f2a9c, and it beats rec-1 from the record.
  // The path is returned although the test never creates that file.
  file(folder / "ipc" / "stop.json", R"({"transcript_path":"/h/.claude/projects/p/3f2a9c.jsonl"})");
  EXPECT_EQ(find(folder), (SessionConversation{"3f2a9c", fs::path("/h/.claude/projects/p/3f2a9c.jsonl")}));

  // A newer record whose file stem breaks the id rule falls back to the record's id,
  // found in the account's project folder for the working folder.
  fs::path transcript =
      file(tools / "claude" / "projects" / claude_project_folder_name(work.string()) / "rec-1.jsonl", "{}\n");
  file(folder / "ipc" / "session.json", R"({"transcript_path":"/h/p/has space.jsonl"})");
  set_mtime_ago(folder / "ipc" / "stop.json", 10s);
  EXPECT_EQ(find(folder), (SessionConversation{"rec-1", transcript}));

  // A path without a file name ends the search with nothing, although the record still holds rec-1
  // and its transcript exists. The stem with a space above does fall back.
  file(folder / "ipc" / "session.json", R"({"transcript_path":"/"})");
  EXPECT_EQ(find(folder), std::nullopt);
}

TEST_F(Conversations, ClaudeWithoutHookUsesOnlyTheRecord) {
  fs::path folder = session("S1", record("claude", R"({"conversation":"rec-2"})"));
  // An id without a transcript file is still a result; only the path is left empty.
  EXPECT_EQ(find(folder), (SessionConversation{"rec-2", std::nullopt}));
  // The default folder is tried after the account's.
  bm::testing::ScopedEnv home("CLAUDE_CONFIG_DIR", (tools / "default-claude").c_str());
  // "elsewhere" is not the folder name made from the working folder, so the file is found by its
  // id in another project folder.
  fs::path transcript = file(tools / "default-claude" / "projects" / "elsewhere" / "rec-2.jsonl", "{}\n");
  EXPECT_EQ(find(folder), (SessionConversation{"rec-2", transcript}));
  // An id that climbs out of its folder, one that is a number and one that is missing all give no
  // conversation.
  for (const char* bad : {R"({"conversation":"../x"})", R"({"conversation":7})", "{}"}) {
    Json meta = record("claude", bad);
    ASSERT_TRUE(write_session_meta(folder, meta).has_value());
    EXPECT_EQ(find(folder), std::nullopt) << bad;
  }
}

TEST_F(Conversations, HookTranscriptOfTheLaterFile) {
  bm::testing::TempDir ipc("bm-ipc");
  EXPECT_EQ(last_session_file_time(ipc.path()), std::nullopt);
  file(ipc / "stop.json", R"({"transcript_path":"/t/stop.jsonl"})");
  file(ipc / "session.json", R"({"transcript_path":"/t/start.jsonl"})");
  // One time value is used for both files, so the tie is exact and not a matter of clock
  // resolution.
  auto now = std::chrono::system_clock::now();
  set_mtime(ipc / "stop.json", now);
  set_mtime(ipc / "session.json", now);
  EXPECT_EQ(last_session_file_time(ipc.path())->path, "/t/start.jsonl") << "equal times: session.json";
  set_mtime(ipc / "stop.json", now + 1s);
  EXPECT_EQ(last_session_file_time(ipc.path())->path, "/t/stop.jsonl");
  file(ipc / "stop.json", R"({"transcript_path":""})");
  EXPECT_EQ(last_session_file_time(ipc.path())->path, "/t/start.jsonl") << "an empty path does not count";
}

TEST_F(Conversations, CodexHookRecordAndRolloutOfItsId) {
  fs::path folder = session("S1", record("codex"));
  fs::path own = rollout("rollout-2026-12-21T07-00-00-c0dex1.jsonl", "c0dex1", work.string(), "null", 5s);
  fs::path named = file(work / "named.jsonl", "{}\n");
  // Three choices in one record: "session_id" beats "sessionId", and the named transcript, being a
  // real file, beats the rollout of the same id.
  file(folder / "ipc" / "codex-session.json",
       Json{{"session_id", "c0dex1"}, {"sessionId", "ignored"}, {"transcript_path", named.string()}}.dump());
  EXPECT_EQ(find(folder), (SessionConversation{"c0dex1", named}));

  // The named file does not exist, so the rollout whose id is c0dex1 supplies the path.
  file(folder / "ipc" / "codex-session.json", R"({"session_id":"c0dex1","transcript_path":"/nowhere.jsonl"})");
  EXPECT_EQ(find(folder), (SessionConversation{"c0dex1", own}));

  // "sessionId" counts when "session_id" is absent. No rollout has this id, so the path stays
  // empty.
  file(folder / "ipc" / "codex-session.json", R"({"sessionId":"c0dex2"})");
  EXPECT_EQ(find(folder), (SessionConversation{"c0dex2", std::nullopt}));

  // "session_id" present but no text: "sessionId" is not looked at, the record's id is used.
  file(folder / "ipc" / "codex-session.json", R"({"session_id":5,"sessionId":"c0dex2"})");
  // The record's id differs from the hook's c0dex2, so the result shows which of the two was used.
  Json meta = record("codex", R"({"conversation":"c0dex1"})");
  ASSERT_TRUE(write_session_meta(folder, meta).has_value());
  EXPECT_EQ(find(folder), (SessionConversation{"c0dex1", own}));
}

TEST_F(Conversations, CodexDiscoverySkipsOtherConversations) {
  fs::path folder = session("S1", record("codex"));
  // S2 holds "taken" only under "slept", which is enough to keep S1 from taking it.
  session("S2", Json{{"engine", "codex"}, {"slept", "taken"}});
  // From newest to oldest, each of the first three rollouts has one reason to be passed over: a
  // subagent source, another folder, a claim by S2. The fourth fits, and the fifth fits too but is
  // older.
  rollout("rollout-a-sub.jsonl", "sub", work.string(), R"({"subagent":{"parent":"x"}})", 1s);
  rollout("rollout-b-other.jsonl", "other", "/somewhere/else", "null", 2s);
  rollout("rollout-c-taken.jsonl", "taken", work.string(), "null", 3s);
  // A trailing slash on the folder still matches, and a "subagent" key holding null does not make
  // this a subagent's rollout.
  fs::path mine = rollout("rollout-d-mine.jsonl", "mine", work.string() + "/", R"({"subagent":null})", 4s);
  rollout("rollout-e-older.jsonl", "older", work.string(), "null", 5s);
  EXPECT_EQ(find(folder), (SessionConversation{"mine", mine}));

  // Nothing new since the start: older matching rollouts are never looked at.
  Json meta = record("codex");
  // A start 10 seconds ahead makes every rollout here older than the session, including "mine",
  // which matched a moment ago.
  meta["started"] = now_since_2001() + 10;
  ASSERT_TRUE(write_session_meta(folder, meta).has_value());
  EXPECT_EQ(find(folder), std::nullopt);
  // A start of 0 sets no time limit, so it is the empty working folder that leaves nothing to
  // match.
  meta["directory"] = "";
  meta["started"] = 0;
  ASSERT_TRUE(write_session_meta(folder, meta).has_value());
  EXPECT_EQ(find(folder), std::nullopt);
}

TEST_F(Conversations, RolloutsNewestFirstDownToFourLevels) {
  fs::path base = tools / "codex" / "sessions";
  // Four folders below "sessions" is the deepest level searched; the file in folder "5" is one too
  // far.
  fs::path deep = file(base / "1" / "2" / "3" / "4" / "rollout-deep.jsonl", "");
  file(base / "1" / "2" / "3" / "4" / "5" / "rollout-too-deep.jsonl", "");
  fs::path top = file(base / "rollout-top.jsonl", "");
  // The wrong extension here and the wrong prefix on the next file each keep a file out of the
  // list.
  file(base / "rollout-top.json", "");
  file(base / "other-top.jsonl", "");
  // The deeper file is made the newer one, so the expected order comes from time.
  set_mtime_ago(deep, 1s);
  set_mtime_ago(top, 9s);
  auto found = codex_rollouts(tools / "codex");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second, deep);
  EXPECT_EQ(found[1].second, top);
}

TEST_F(Conversations, AntigravityHistoryAndBrainTranscripts) {
  fs::path agy = tools / "antigravity";
  fs::path folder = session("S1", record("antigravity"));
  // Seconds since 1970, as the history file uses, for about the same moment that record() stores
  // as seconds since 2001.
  double start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 60;
  // "early" lies before the start and "elsewhere" is the latest but in another folder. "first" and
  // "second" tie at start + 10. The carriage return and the line that is not JSON must not stop
  // the reading.
  std::string lines =
      Json{{"conversationId", "early"}, {"workspace", work.string()}, {"timestamp", start - 100}}.dump() + "\n" +
      Json{{"conversationId", "first"}, {"workspace", work.string()}, {"timestamp", start + 10}}.dump() +
      "\r\nnot json\n" +
      Json{{"conversationId", "second"}, {"workspace", work.string()}, {"timestamp", start + 10}}.dump() + "\n" +
      Json{{"conversationId", "elsewhere"}, {"workspace", "/x"}, {"timestamp", start + 20}}.dump() + "\n";
  file(agy / "history.jsonl", lines);
  EXPECT_EQ(find(folder), (SessionConversation{"first", std::nullopt})) << "the first of equal times";

  // Milliseconds, and a line without a time whatever the start.
  file(agy / "history.jsonl",
       Json{{"conversationId", "untimed"}, {"workspace", work.string()}}.dump() + "\n" +
           Json{{"conversationId", "millis"}, {"workspace", work.string()}, {"timestamp", (start + 30) * 1000}}.dump() +
           "\n");
  // The conversation id is a folder name in this path, so a transcript can be found from the id
  // alone.
  fs::path logs = agy / "brain" / "millis" / ".system_generated" / "logs";
  fs::path full = file(logs / "transcript_full.jsonl", "{}\n");
  fs::path plain = file(logs / "transcript.jsonl", "{}\n");
  auto now = std::chrono::system_clock::now();
  set_mtime(full, now);
  set_mtime(plain, now);
  EXPECT_EQ(find(folder), (SessionConversation{"millis", plain})) << "equal times: transcript.jsonl";
  set_mtime(full, now + 1s);
  EXPECT_EQ(antigravity_brain_transcript(agy, "millis"), full);
  // An id containing a path step is refused, as it would lead out of the "brain" folder.
  EXPECT_EQ(antigravity_brain_transcript(agy, "../millis"), std::nullopt);

  // The hook record wins; its transcript only when it is a file.
  file(folder / "ipc" / "antigravity-session.json", R"({"conversationId":"millis","transcriptPath":"/none"})");
  EXPECT_EQ(find(folder), (SessionConversation{"millis", full}));
}

TEST_F(Conversations, GrokHookRecordAndActiveSessions) {
  fs::path grok = tools / "grok";
  fs::path folder = session("S1", record("grok", R"({"conversation":"rec-g"})"));
  // The folder name is the working folder percent-encoded: "/home/u/my proj" has each slash as %2F
  // and its space as %20.
  fs::path history = file(grok / "sessions" / "%2Fhome%2Fu%2Fmy%20proj" / "hook-g" / "chat_history.jsonl", "");
  file(folder / "ipc" / "grok-session.json", R"({"sessionId":"hook-g"})");
  Json meta = record("grok", R"({"conversation":"rec-g","directory":"/home/u/my proj"})");
  ASSERT_TRUE(write_session_meta(folder, meta).has_value());
  EXPECT_EQ(find(folder), (SessionConversation{"hook-g", history}));
  // With no working folder to encode, the id is looked for under the folders of "sessions".
  EXPECT_EQ(grok_chat_history(grok, "hook-g", ""), history) << "any sessions folder entry";

  // The hook record and the record's id both go, so that only the active sessions are left to
  // answer.
  fs::remove(folder / "ipc" / "grok-session.json");
  meta.erase("conversation");
  meta["directory"] = work.string();
  ASSERT_TRUE(write_session_meta(folder, meta).has_value());
  // A dead process never counts in the working-folder phase.
  pid_t gone = ::fork();
  // _exit keeps the child from running the test program's exit handlers. The wait then reaps it,
  // because an unreaped child would keep its pid.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // "dead" has the right folder but no process, "grandchild" has the wrong folder, and "alive" has
  // the right folder and this test's own pid. Both spellings of the id key are read.
  file(grok / "active_sessions.json",
       Json::array({{{"pid", gone}, {"cwd", work.string()}, {"session_id", "dead"}},
                    {{"pid", 500}, {"cwd", "/other"}, {"sessionId", "grandchild"}},
                    {{"pid", ::getpid()}, {"cwd", work.string()}, {"session_id", "alive"}}})
           .dump());
  EXPECT_EQ(find(folder), (SessionConversation{"alive", std::nullopt}));

  // With the host's pid known, a grandchild of the host is taken whatever its folder.
  file(folder / "host.pid", "400\n");
  // Maps each pid to its parent: 500 leads to 450 and then to the host, 400.
  ProcessTable table{{500, 450}, {450, 400}, {400, 1}};
  EXPECT_EQ(find(folder, &table), (SessionConversation{"grandchild", std::nullopt}));
  // 500 and 450 are each other's parent, so the climb never meets 400 and has to end by itself.
  // The choice then goes back to the working folder.
  ProcessTable loop{{500, 450}, {450, 500}};
  EXPECT_EQ(find(folder, &loop), (SessionConversation{"alive", std::nullopt}));

  // Nothing active: the newest unclaimed conversation of the folder since the start.
  file(grok / "active_sessions.json", "[]");
  std::string encoded;
  // Encodes slashes only, which is enough while the temporary folder's path has no other character
  // that needs it.
  for (char c : work.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  fs::path found = file(grok / "sessions" / encoded / "disc-1" / "chat_history.jsonl", "");
  EXPECT_EQ(find(folder), (SessionConversation{"disc-1", found}));
}

TEST_F(Conversations, ClaimedConversationsAreOtherSessions) {
  // S1's own ids, from its record and its hook file, must not appear in the set, or a session
  // would be barred from its own conversation.
  fs::path folder = session("S1", Json{{"conversation", "own"}});
  file(folder / "ipc" / "codex-session.json", R"({"session_id":"own-hook"})");
  fs::path other = session("S2", Json{{"conversation", "c1"}, {"slept", "c2"}});
  // Both spellings count as claimed here, whereas the search for a session's own id takes
  // "session_id" and ignores the other.
  file(other / "ipc" / "codex-session.json", R"({"session_id":"c3","sessionId":"c4"})");
  file(other / "ipc" / "antigravity-session.json", R"({"conversationId":"a1","conversation_id":""})");
  // Ids are collected as they stand, even one that could not be used as a conversation.
  file(other / "ipc" / "grok-session.json", R"({"sessionId":"../odd"})");
  // A record that is an array instead of an object adds nothing and does not stop the others from
  // being read.
  session("S3", Json::array());
  EXPECT_EQ(claimed_conversations(folder), (std::set<std::string>{"c1", "c2", "c3", "c4", "a1", "../odd"}));
  // A bare name has no parent folder in which to look for other sessions.
  EXPECT_TRUE(claimed_conversations("S1").empty());
}

TEST_F(Conversations, StartedSinceAndEngines) {
  using Sys = std::chrono::system_clock;
  auto since = [](const char* json) { return session_started_since(*parse_json(json)); };
  // Small values count from 2001, which is 978307200 in Unix time, and two seconds are taken off
  // as slack: 100 becomes 978307298.
  EXPECT_EQ(since(R"({"started":100})"), Sys::time_point(std::chrono::seconds(978307200 + 98)));
  // A value this large is already Unix time, so only the two seconds come off.
  EXPECT_EQ(since(R"({"started":1700000000})"), Sys::time_point(std::chrono::seconds(1700000000 - 2)));
  EXPECT_EQ(since(R"({"started":1})"), Sys::time_point(std::chrono::seconds(978307199)));
  // Missing, zero, negative and text values all give the clock's epoch, which excludes no file by
  // age.
  for (const char* none : {"{}", R"({"started":0})", R"({"started":-5})", R"({"started":"100"})"})
    EXPECT_EQ(since(none), Sys::time_point()) << none;

  // The record holds a well-formed id, so it is the engine alone that rules these out.
  for (const char* engine : {"shell", "tav", "dadi"}) {
    fs::path folder = session("S9", record(engine, R"({"conversation":"abc"})"));
    EXPECT_EQ(find(folder), std::nullopt) << engine;
  }
  // Without "engine", "kind" names the tool, and its case does not matter.
  fs::path upper = session("S8", Json{{"kind", "CLAUDE"}, {"conversation", "abc"}});
  EXPECT_EQ(find(upper), (SessionConversation{"abc", std::nullopt}));
}

}  // namespace
}  // namespace bm::agent
