// The app's session list, closing a session's tab, the sleeping sessions with their kept
// screens and a blank screen's last known state, on real session folders and hosts.
#include "agent/session_list.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "agent/blank_screen.h"
#include "agent/session_close.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "agent/sleeping_sessions.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "support/env.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds session folders with hand-written records and sessions with a real host to the shared
// fixture, so that listing, closing, sleeping and blank screens can be tested on the same kinds of
// data.
class SessionFolders : public testing::SessionsTest {
 protected:
  // The text is written as it is, so a test can store broken JSON, wrong types or repeated keys.
  void meta(const std::string& id, std::string_view json) {
    fs::create_directories(folder(id));
    testing::write_file(folder(id) / "meta.json", json);
  }
  // A stand-in tool in a real host, waiting until it is ended.
  std::string live(const std::string& engine = "claude") {
    SessionLaunch l = claude_launch();
    l.engine = engine;
    // The last argument supplies the command line to run, so the fake agent takes the tool's place
    // while the host and the session folder are real.
    auto id = start_agent_session(data.path(), testing::zor_program(), l, std::nullopt, false,
                                  [](const std::string&, const std::string&, const ToolContext&) {
                                    return std::optional<std::vector<std::string>>{
                                        {testing::fake_agent(), "line up and running", "wait"}};
                                  });
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and an
    // empty id returned for the caller to check. The error is read only when the expectation
    // fails.
    EXPECT_TRUE(id.has_value()) << id.error();
    if (!id) return {};
    // Waiting for the line on the screen makes sure that the host answers on its socket and the
    // tool has started before the test goes on.
    EXPECT_TRUE(testing::wait_peek((folder(*id) / "sock").string(), "up and running").has_value());
    return *id;
  }
  // Each call lists the sessions afresh, so it shows the state on disk at that moment. A hidden
  // session gives no row, just like a missing one.
  std::optional<SessionRow> row(const std::string& id) {
    for (auto& found : find_subagent_sessions(data.path()))
      if (found.id == id) return found;
    return std::nullopt;
  }
};

TEST_F(SessionFolders, RowsAreReadFromTheRecordAndTheHost) {
  std::string running = live();
  ASSERT_FALSE(running.empty());
  // A record that does not parse still gets a row, filled with the defaults checked below.
  meta("s-bare", "not json");
  meta("s-hidden", R"({"workflow":"nightly","workflowHidden":true,"workflowRunning":true})");
  // The fields mix good and odd values: an id written as 3.0, a negative run number and a task
  // list with a number in it.
  meta("s-flow", R"({"workflow":"nightly","workflowRunning":true,"workflowRoutine":true,"workflowId":3.0,)"
                 R"("workflowRun":-1,"workflowProject":"shop","workflowTasks":["build",7,"test"],"engine":"claude",)"
                 R"("desktop":true,"lastActive":100})");
  // This row and the next share the time 50, so their order falls back to the id and s-asleep
  // comes before s-shell.
  meta("s-asleep", R"({"slept":"conv-1","engine":"claude","kind":"Claude","author":"Claude 3F2A","desktop":true,)"
                   R"("directory":"/tmp/Work/.pool/slot-1","lastActive":50})");
  meta("s-shell", R"({"kind":"shell","engine":"shell","author":"Agent 0a7c","lastActive":50})");
  // With the spaces around it trimmed, the reply has 4001 characters: one a and 4000 x. Keeping
  // the last 4000 drops just the a, and an ellipsis marks the cut.
  std::string reply(4001, 'x');
  reply[0] = 'a';
  testing::write_file(folder("s-shell") / "ipc" / "stop.json",
                      Json{{"last_assistant_message", "  " + reply + "  "}, {"transcript_path", "/t/one.jsonl"}}.dump());

  auto rows = find_subagent_sessions(data.path());
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  // Latest activity first, ties by id, a row without time last; the hidden one not at all.
  ASSERT_EQ(ids, (std::vector<std::string>{running, "s-flow", "s-asleep", "s-shell", "s-bare"}));

  auto bare = row("s-bare");
  EXPECT_EQ(bare->kind, "Shell");
  EXPECT_EQ(bare->last_active, 0);
  EXPECT_FALSE(bare->alive);
  // The whole text is compared, so key order, the nulls and the absence of workflow keys all
  // count. The missing time stays 0.0 and is not moved by the 2001 offset.
  EXPECT_EQ(session_row_json(*bare).dump(),
            fmt::format(R"({{"id":"s-bare","kind":"Shell","directory":"","project":"","ipc":"{}","transcript":null,)"
                        R"("lastReply":null,"lastActive":0.0,"asleep":false,"canSleep":false,"author":"","own":true,)"
                        R"("alive":false}})",
                        (folder("s-bare") / "ipc").string()));

  auto flow = row("s-flow");
  EXPECT_TRUE(flow->alive) << "a running workflow counts as alive without a host";
  EXPECT_FALSE(flow->can_sleep);
  EXPECT_EQ(flow->workflow_id, std::nullopt) << "3.0 is no whole number here";
  EXPECT_EQ(flow->workflow_run, -1);
  Json flow_json = session_row_json(*flow);
  // The number 7 is dropped from the tasks and the strings keep their order.
  EXPECT_EQ(flow_json["workflowTasks"], Json({"build", "test"}));
  EXPECT_EQ(flow_json["workflowRoutine"], true);
  EXPECT_EQ(flow_json["workflowRunning"], true);
  // The record counts seconds from 2001 and the JSON from 1970, so 100 becomes 100 plus the
  // offset.
  EXPECT_EQ(flow_json["lastActive"], 100 + kSince2001Offset);
  EXPECT_FALSE(flow_json.contains("workflowId"));

  auto asleep = row("s-asleep");
  EXPECT_TRUE(asleep->asleep);
  EXPECT_FALSE(asleep->alive);
  EXPECT_FALSE(asleep->can_sleep);
  // The workflow keys are written for workflow rows alone, not as false or null elsewhere.
  EXPECT_FALSE(session_row_json(*asleep).contains("workflowRunning"));

  auto shell = row("s-shell");
  // The author stored as "Agent 0a7c" is shown with the word Terminal for a shell, and the rest of
  // the name is kept.
  EXPECT_EQ(shell->author, "Terminal 0a7c");
  // The transcript and the last reply both come from ipc/stop.json, not from the session's record.
  EXPECT_EQ(shell->transcript, "/t/one.jsonl");
  ASSERT_TRUE(shell->last_reply);
  EXPECT_EQ(*shell->last_reply, "…" + std::string(4000, 'x')) << "a reply past 4000 characters keeps its end";

  auto awake = row(running);
  EXPECT_TRUE(awake->alive);
  EXPECT_TRUE(awake->can_sleep);
  EXPECT_EQ(awake->kind, "Claude");
  Json awake_json = session_row_json(*awake);
  EXPECT_EQ(testing::json_keys(awake_json),
            (std::vector<std::string>{"id", "kind", "directory", "project", "ipc", "transcript", "lastReply",
                                      "lastActive", "asleep", "canSleep", "author", "own", "alive"}));
}

TEST_F(SessionFolders, TheCountIsLoggedWhenItChanges) {
  meta("s-1", "{}");
  // The watch covers the log from this point on, so lines from the fixture or earlier tests do not
  // enter the count.
  testing::LogWatch since;
  (void)find_subagent_sessions(data.path());
  (void)find_subagent_sessions(data.path());
  const std::string line = fmt::format("subagents: 1 session(s) found under {}", (data.path() / "sessions").string());
  // Two listings found the same single session, and the line appears once.
  EXPECT_EQ(since.count(line), 1u) << since.text();
  meta("s-2", "{}");
  (void)find_subagent_sessions(data.path());
  EXPECT_TRUE(since.has(fmt::format("subagents: 2 session(s) found under {}", (data.path() / "sessions").string())));
  // A data folder that does not exist gives an empty list and no error.
  EXPECT_TRUE(find_subagent_sessions(work / "nowhere").empty());
}

TEST_F(SessionFolders, ClosingEndsTheProgramAndRemovesTheFolder) {
  std::string id = live();
  ASSERT_FALSE(id.empty());
  // The pid is read before closing because the socket lies in the folder that closing removes.
  auto pid = live_host_pid(folder(id) / "sock");
  ASSERT_TRUE(pid);
  ASSERT_TRUE(close_session_tab(data.path(), id));
  // The host process has to be gone as well. A removed folder alone would not show that the
  // program ended.
  EXPECT_TRUE(testing::wait_process_gone(*pid));
  EXPECT_FALSE(fs::exists(folder(id)));
  EXPECT_TRUE(log.has(fmt::format("session: {}: closing: asking its program to end (host pid {}", id, *pid)));
  EXPECT_TRUE(log.has(fmt::format("session: {}: ended by its tab's close button (its program was running), its folder "
                                  "removed",
                                  id)));

  // Closing the same tab twice is an error with a message, not a silent success.
  auto again = close_session_tab(data.path(), id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This session has already ended.");
  EXPECT_TRUE(log.has(fmt::format("session: {}: not ended: the app keeps no such session", id)));
  // An id that climbs out of the sessions folder is refused, since closing removes the folder an
  // id names.
  EXPECT_FALSE(close_session_tab(data.path(), "../up"));
}

TEST_F(SessionFolders, ARunningHeadlessWorkflowKeepsItsFolder) {
  // With no process id on record the running flag is believed, so the workflow counts as still
  // running.
  meta("s-flow", R"({"workflow":"nightly","workflowRunning":true,"workflowPid":null})");
  ASSERT_TRUE(close_session_tab(data.path(), "s-flow"));
  auto kept = read_session_meta(folder("s-flow"));
  ASSERT_TRUE(kept);
  // The record is changed rather than removed: one key hides the tab and the other notes that the
  // user closed it. A lastActive is added, which the record did not have before.
  EXPECT_EQ((*kept)["workflowHidden"], true);
  EXPECT_EQ((*kept)["workflowClosedByUser"], true);
  EXPECT_TRUE((*kept)["lastActive"].is_number());
  EXPECT_TRUE(log.has("session: s-flow: tab closed while headless workflow 'nightly' is still running"));
  EXPECT_FALSE(row("s-flow")) << "its tab is hidden from the list";

  // A workflow whose process has ended is closed like any other.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  // Reaping the child frees its entry in the process table. Until then the pid would still exist
  // as a zombie and could pass for a running workflow.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The flag still says running, but the pid belongs to no process, so the folder is removed.
  meta("s-done", fmt::format(R"({{"workflow":"nightly","workflowRunning":true,"workflowPid":{}}})", gone));
  ASSERT_TRUE(close_session_tab(data.path(), "s-done"));
  EXPECT_FALSE(fs::exists(folder("s-done")));
  EXPECT_TRUE(log.has("session: s-done: ended by its tab's close button (no program was running), its folder removed"));
}

TEST_F(SessionFolders, SleepingSessionsAreListedWithTheirNamesAndKeptScreens) {
  // There is no author, so a name is made from the kind and the id. The id "aa" is shorter than
  // four characters and is used whole.
  meta("aa", R"({"id":"aa","project":"/p/shop","directory":"/p/shop","kind":"shell","slept":"c1"})");
  // An author of blanks counts as none. The made-up name takes the first four characters of the
  // id, so "bbbbbb" gives "Codex bbbb".
  meta("bbbbbb", R"({"id":"bbbbbb","project":"/p/shop","directory":"/p/shop","kind":"Codex","slept":"c2",)"
                 R"("author":"   ","desktop":true})");
  meta("cc", R"({"id":"cc","project":"/p/other","directory":"/p/other","kind":"Claude","slept":"c3",)"
             R"("author":"Claude 3F2A"})");
  // An empty slept value means the session is not asleep, so it is left out.
  meta("dd", R"({"id":"dd","project":"/p/shop","directory":"/p/shop","kind":"Claude","slept":""})");
  // The id is a number here and repeated in the next record. Both records are skipped, each with a
  // line in the log.
  meta("ee", R"({"id":7,"project":"/p/shop","directory":"/p/shop","kind":"Claude","slept":"c4"})");
  meta("ff", R"({"id":"ff","id":"ff","project":"/p/shop","directory":"/p/shop","kind":"Claude","slept":"c5"})");
  testing::write_file(folder("bbbbbb") / "screen.ansi", "x");
  testing::write_file(folder("aa") / "screen.ansi", "");

  auto listed = list_sleeping_sessions(data.path(), std::nullopt);
  // Collecting by id makes the checks independent of the order of the list.
  std::map<std::string, SleepingSession> by_id;
  for (auto& s : listed) by_id[s.id] = s;
  // The count must be asserted first, because the map's [] would create an empty entry for a
  // missing id.
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id["aa"].author, "Terminal aa");
  EXPECT_FALSE(by_id["aa"].kept) << "an empty kept screen is none";
  EXPECT_EQ(by_id["bbbbbb"].author, "Codex bbbb");
  EXPECT_TRUE(by_id["bbbbbb"].kept);
  EXPECT_TRUE(by_id["bbbbbb"].desktop);
  EXPECT_EQ(by_id["cc"].author, "Claude 3F2A");
  EXPECT_EQ(by_id["cc"].conversation, "c3");
  EXPECT_TRUE(log.has(fmt::format("sleeping: {} skipped: meta.json does not read (", folder("ee").string())));
  EXPECT_TRUE(log.has(fmt::format("sleeping: {} skipped: meta.json does not read (duplicate field `id`)",
                                  folder("ff").string())));
  EXPECT_EQ(testing::json_keys(sleeping_session_json(by_id["cc"])),
            (std::vector<std::string>{"id", "project", "directory", "kind", "conversation", "author", "screen", "kept",
                                      "desktop"}));

  auto shop = list_sleeping_sessions(data.path(), "/p/shop");
  // aa and bbbbbb remain. The records dd, ee and ff name the same project but were already left
  // out.
  EXPECT_EQ(shop.size(), 2u);
  EXPECT_TRUE(list_sleeping_sessions(data.path(), "/P/shop").empty()) << "the project is compared exactly";
  EXPECT_TRUE(list_sleeping_sessions(work / "none", std::nullopt).empty());
}

TEST(KeptScreen, ColourCodesBecomeSpansAndOtherSequencesGo) {
  // Colour 196 lies in the 6x6x6 cube: 196 - 16 = 180 = 5 * 36, which is full red with no green or
  // blue, so #ff0000. The title and the erase sequence leave no text behind.
  auto lines = parse_screen_text("plain \x1b[1;31mred bold\x1b[0m tail\r\n\x1b]0;title\x07\x1b[38;5;196mhi\x1b[2K"
                                 "\x1b[48;2;1;2;3m!\x1b[39;49m\n\n");
  // Code 31 stays a palette number, "1", while 256-colour and RGB codes become hex. The "!" keeps
  // the red set before it and gains a background. The last newline does not open a fourth line.
  EXPECT_EQ(screen_lines_json(lines).dump(),
            R"([[{"text":"plain "},{"text":"red bold","fg":"1","bold":true},{"text":" tail"}],)"
            R"([{"text":"hi","fg":"#ff0000"},{"text":"!","fg":"#ff0000","bg":"#010203"}],[]])");
}

TEST_F(SessionFolders, AKeptScreenIsReadOnlyForASessionId) {
  meta("s-1", "{}");
  testing::write_file(folder("s-1") / "screen.ansi", "\x1b[4mkept\x1b[24m");
  EXPECT_EQ(screen_lines_json(read_kept_screen(data.path(), "s-1")).dump(), R"([[{"text":"kept","underline":true}]])");
  // This is the file that ".." would reach from the sessions folder, so an empty result shows that
  // the id was refused and not that nothing was there.
  testing::write_file(data.path() / "screen.ansi", "outside");
  EXPECT_TRUE(read_kept_screen(data.path(), "..").empty());
  EXPECT_TRUE(read_kept_screen(data.path(), "a/b").empty());
  EXPECT_TRUE(read_kept_screen(data.path(), "").empty());
  EXPECT_TRUE(read_kept_screen(data.path(), "s-none").empty());
}

TEST_F(SessionFolders, ABlankScreenShowsTheLastKnownState) {
  // The letters are fine for an id, so it is the length of 65 that is refused.
  auto refused = blank_screen_state(data.path(), std::string(65, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("\"{}\" is no session id", std::string(65, 'a')));

  // A session without a record is no error. It gives an empty state and a line in the log.
  auto none = blank_screen_state(data.path(), "s-none");
  ASSERT_TRUE(none);
  EXPECT_EQ(blank_screen_json(*none).dump(), R"({"note":"","idleSeconds":null,"stuck":false,"mission":null})");
  EXPECT_TRUE(log.has("terminal: s-none: blank screen skipped: session has no meta.json"));

  // The mission's progress is the note; the output file's age the idle time.
  fs::create_directories(hub / "missions");
  testing::write_file(hub / "missions" / "7.json",
                      R"({"id":7,"title":"Fix it","progress":"  step   two\nof three ","status":"active"})");
  // The record ties the session to its mission by the hub folder and the mission's number, which
  // is also the name of the file above.
  meta("s-1", Json{{"hub", hub.string()}, {"mission", 7}}.dump());
  // The host writes the Unix time it last printed.
  testing::write_file(folder("s-1") / "output", fmt::format("{:.3f}", now_since_2001() + kSince2001Offset - 300));
  auto state = blank_screen_state(data.path(), "s-1");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->mission, 7);
  ASSERT_TRUE(state->idle_seconds);
  // The tolerance of 30 seconds absorbs the time a slow run takes between writing the file and
  // reading it.
  EXPECT_NEAR(*state->idle_seconds, 300, 30);
  EXPECT_TRUE(state->stuck);
  EXPECT_TRUE(log.has("terminal: s-1: replayed 0 bytes: showing its last known state (")) << log.text();

  meta("s-2", "{broken");
  // A record that exists but does not parse is an error, unlike a missing one.
  EXPECT_FALSE(blank_screen_state(data.path(), "s-2"));
}

TEST(ClipSummary, JoinsWordsAndCutsAtTwoHundredCharacters) {
  // Runs of spaces, tabs and newlines become one space, and those at either end vanish.
  EXPECT_EQ(clip_summary("  a \t b\n\nc  "), "a b c");
  std::string exact(200, 'e');
  // Exactly 200 characters fit, so no ellipsis is added.
  EXPECT_EQ(clip_summary(exact), exact);
  // The text has 202 characters: 199 letters, a space and two more. The cut after 200 keeps the
  // space, and the ellipsis comes on top of the 200.
  std::string long_text = std::string(199, 'l') + " 한국";
  EXPECT_EQ(clip_summary(long_text), std::string(199, 'l') + " …");
  EXPECT_EQ(clip_summary(""), "");
}

}  // namespace
}  // namespace bm::agent
