// Putting sessions to sleep and waking them against the real companion host: the record
// is kept, the conversation is resumed, and the refusals leave everything alone.
#include "agent/session_sleep.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "agent/transcript_lookup.h"
#include "agent/turn_finished.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

class SessionWake : public testing::SessionsTest {
 protected:
  // A claude session started for real, then ended the way sleeping leaves it.
  std::string asleep(std::optional<std::int64_t> mission = {}, const std::string& name = "Claude 3F2A") {
    SessionLaunch l = claude_launch();
    l.name = name;
    l.mission = mission;
    auto id = start_agent_session(
        data.path(), testing::zor_program(), l, std::nullopt, false,
        [](const std::string&, const std::string&, const ToolContext&) {
          return std::optional<std::vector<std::string>>{{testing::fake_agent(), "line first run", "wait"}};
        });
    EXPECT_TRUE(id.has_value()) << id.error();
    // An EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
    // value. An empty id tells the caller to stop, so each test asserts on it first.
    if (!id) return {};
    fs::path dir = folder(*id);
    // Waiting for the tool's first line makes sure the host is serving before it is told to end.
    EXPECT_TRUE(testing::wait_peek((dir / "sock").string(), "first run").has_value());
    auto pid = live_host_pid(dir / "sock");
    EXPECT_TRUE(pid.has_value());
    if (pid) {
      ::kill(*pid, SIGTERM);
      EXPECT_TRUE(testing::wait_process_gone(*pid));
    }
    // The record is changed only once the host has been ended. A filled slept field is what marks
    // the session as asleep and names the conversation to resume.
    Json meta = *read_session_meta(dir);
    meta["slept"] = "conv-42";
    EXPECT_TRUE(write_session_meta(dir, meta).has_value());
    // Stands for the snapshot kept during sleep. A wake removes it and a refused wake leaves it,
    // and the tests tell the two apart by this file.
    testing::write_file(dir / "screen.ansi", "\x1b[1mold screen\x1b[0m");
    return *id;
  }

  // Shows what it was asked to resume, then waits like a tool would.
  static ResumeCommandBuilder builder() {
    // The command returned prints every value it was built from, one per line, so a test can read
    // off the screen what the wake passed in. The unnamed path is not checked.
    return [](const std::string& engine, const std::string& conversation, const std::string& cwd,
              const std::string& request, const fs::path& mcp, const fs::path&, const fs::path& ipc) {
      return std::optional<std::vector<std::string>>{
          {testing::fake_agent(), "line resumed " + engine + " " + conversation + " request=" + request,
           "line in " + cwd, "line mcp=" + mcp.string(), "line ipc=" + ipc.string(), "wait"}};
    };
  }

  // By default there is no request and the echoing builder is used; a test can pass another
  // builder to try a wake that has no command.
  std::expected<void, std::string> wake(const std::string& id, const std::string& request = "",
                                        ResumeCommandBuilder build = builder()) {
    return wake_sleeping_session(data.path(), testing::zor_program(), id, request, build);
  }
};

TEST_F(SessionWake, ResumesTheConversationAndKeepsTheRecord) {
  std::string id = asleep();
  ASSERT_FALSE(id.empty());
  fs::path dir = folder(id);
  Json before = *read_session_meta(dir);
  // A folder that is gone is not used: the engine's active account (the user's own) is.
  before["accountDir"] = (work / "gone-account").string();
  ASSERT_TRUE(write_session_meta(dir, before).has_value());
  EXPECT_FALSE(live_host_pid(dir / "sock").has_value());
  // While it sleeps, the session can be found by its name; after the wake the same lookup must
  // find nothing.
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 3F2A"), id);

  auto woken = wake(id, "계속");
  ASSERT_TRUE(woken.has_value()) << woken.error();

  ASSERT_TRUE(live_host_pid(dir / "sock").has_value());
  auto screen = testing::wait_peek((dir / "sock").string(), "ipc=");
  ASSERT_TRUE(screen.has_value());
  for (std::string expected : {std::string("resumed claude conv-42 request=계속"), "in " + project.string(),
                               "mcp=" + (dir / "mcp.json").string(), "ipc=" + (dir / "ipc").string()})
    EXPECT_NE(screen->text.find(expected), std::string::npos) << expected << "\n" << screen->text;

  Json after = *read_session_meta(dir);
  EXPECT_FALSE(after.contains("slept"));
  EXPECT_EQ(after["conversation"], "conv-42");
  EXPECT_EQ(after["desktop"], true);
  // Equal times are allowed, since the clock need not have moved between the two writes.
  EXPECT_GE(after["lastActive"].get<double>(), before["lastActive"].get<double>());
  // Every other key of the record survives, in its place.
  Json expected = before;
  // The expected record is built from the one before the wake, with only the fields a wake may
  // change replaced. accountDir becomes empty because the missing folder gives way to the user's
  // own account, which has no folder.
  expected.erase("slept");
  expected["conversation"] = "conv-42";
  expected["lastActive"] = after["lastActive"];
  expected["accountDir"] = "";
  EXPECT_EQ(after, expected);
  // Comparing the key lists as well checks that fields kept their order, not just their values.
  EXPECT_EQ(testing::json_keys(after), testing::json_keys(expected));

  EXPECT_FALSE(fs::exists(dir / "screen.ansi"));
  EXPECT_TRUE(fs::exists(dir / "mcp.json"));
  // The request is two Korean characters but six bytes in UTF-8, so the log counts characters.
  EXPECT_TRUE(log.has(id + ": claude woken on conversation conv-42, request of 2 chars"));
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 3F2A"), std::nullopt) << "an awake session is never given";

  // A second wake of a running session changes nothing.
  std::string record = testing::read_file(dir / "meta.json");
  // Waking an awake session counts as a success, not an error. The record is compared as text, so
  // even a refreshed lastActive would show.
  ASSERT_TRUE(wake(id).has_value());
  EXPECT_TRUE(log.has(id + ": already awake, skipping duplicate wake"));
  EXPECT_EQ(testing::read_file(dir / "meta.json"), record);
}

// A wake starts the agent tool again, so servers set up directly for it since the start
// are moved into the hub first.
TEST_F(SessionWake, DirectlyDefinedServersMoveIntoTheHubBeforeTheToolResumes) {
  bm::testing::TempDir home{"bm-home"};
  bm::testing::ScopedEnv home_var("HOME", home.path().c_str());
  bm::testing::ScopedEnv claude_dir("CLAUDE_CONFIG_DIR", nullptr);
  // The tool's config and the hub are placed in the temporary home, so the test neither reads nor
  // changes those of whoever runs it.
  bm::testing::ScopedEnv codex_home("CODEX_HOME", (home / "codex").c_str());
  bm::testing::ScopedEnv hub_home("VELMORA_MCP_HOME", (home / "hub").c_str());
  std::string id = asleep();
  ASSERT_FALSE(id.empty());
  // Both files are written after the session was started, so the move checked below can only come
  // from the wake.
  testing::write_file(home / "codex" / "config.toml", "[mcp_servers.tracker]\ncommand = \"tracker-mcp\"\n");
  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"velmora-mcp serve"})");

  ASSERT_TRUE(wake(id).has_value());
  const fs::path config = home / "hub" / "config.json";
  ASSERT_TRUE(fs::exists(config));
  Json hub_config = Json::parse(testing::read_file(config));
  // The server came from the Codex config although the woken session is claude, so the move is not
  // limited to the engine being woken.
  EXPECT_EQ(hub_config["mcps"]["tracker"]["command"], "tracker-mcp");
}

// Waking puts the guard hooks into the project's main folder; a commit the user makes
// there by hand still lands.
TEST_F(SessionWake, TheUsersOwnCommitInTheProjectLandsAfterAWake) {
  auto git = [&](std::vector<std::string> args) {
    reliability::ChildCommand command{"git", std::move(args), project, {}, {"BRINDLEMOR_AGENT", "BRINDLEMOR_GUARD_UNDO"}};
    auto ran = reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
    // The lambda has to return something, so a git that could not be run fails the test here and
    // yields an empty outcome.
    EXPECT_TRUE(ran.has_value());
    return ran ? *ran : reliability::WaitOutcome{};
  };
  // A commit needs a name and an address. Setting them in the repository keeps the test
  // independent of any global git config.
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                        {"config", "user.email", "dev@example.com"}, {"config", "user.name", "Dev"}})
    ASSERT_TRUE(git(args).success);
  std::string id = asleep();
  ASSERT_FALSE(id.empty());
  auto woken = wake(id);
  ASSERT_TRUE(woken.has_value()) << woken.error();
  // Proves that the wake really installed the hooks. Without this check, the commit below could
  // pass simply because no hook was there.
  EXPECT_EQ(git({"config", "--worktree", "--get", "core.hooksPath"}).stdout_bytes,
            (project / ".git" / "brindlemor-main-hooks").string() + "\n");

  testing::write_file(project / "notes.txt", "mine\n");
  ASSERT_TRUE(git({"add", "notes.txt"}).success);
  auto committed = git({"commit", "-q", "-m", "by hand"});
  EXPECT_TRUE(committed.success) << committed.stderr_bytes;
  // The hooks must also stay silent, since anything they print would appear in the user's own
  // commit.
  EXPECT_EQ(committed.stderr_bytes, "");
  EXPECT_EQ(git({"log", "-1", "--format=%s"}).stdout_bytes, "by hand\n");
}

TEST_F(SessionWake, RefusalsLeaveTheSessionAsleep) {
  std::string id = asleep();
  ASSERT_FALSE(id.empty());
  fs::path dir = folder(id);
  Json sleeping = *read_session_meta(dir);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string error;
  };
  // Missing and empty slept mean the same. The last two records still name a conversation but are
  // refused for their engine, so slept alone is not enough to be woken.
  std::vector<Case> cases = {
      {"no slept", [](Json& m) { m.erase("slept"); }, "This session is not asleep."},
      {"empty slept", [](Json& m) { m["slept"] = ""; }, "This session is not asleep."},
      {"dadi", [](Json& m) { m["engine"] = "dadi"; }, "This session is not asleep."},
      {"shell", [](Json& m) { m["engine"] = "shell"; }, "This session is not asleep."},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the sleeping record, so the changes do not add up.
    Json meta = sleeping;
    c.change(meta);
    ASSERT_TRUE(write_session_meta(dir, meta).has_value());
    auto result = wake(id);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_FALSE(live_host_pid(dir / "sock").has_value()) << c.what;
    EXPECT_EQ(*read_session_meta(dir), meta) << c.what;
  }

  ASSERT_TRUE(write_session_meta(dir, sleeping).has_value());
  // The session is fit to wake here, but the builder offers no command. The record and snapshot
  // must survive, so nothing may be cleaned up before a command is known.
  auto none = wake(id, "", [](auto&&...) { return std::optional<std::vector<std::string>>{}; });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No command for claude.");
  EXPECT_EQ(*read_session_meta(dir), sleeping);
  EXPECT_TRUE(fs::exists(dir / "screen.ansi"));

  // The id would climb out of the sessions folder, so it is refused as an id before any record is
  // considered.
  auto bad = wake("../" + id);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("is no session id"), std::string::npos) << bad.error();
}

TEST_F(SessionWake, AMissionWithAnotherLiveSessionIsNotWoken) {
  std::string id = asleep(7);
  ASSERT_FALSE(id.empty());
  // Another session of the mission that started a moment ago counts as live.
  std::string other = "OTHER";
  // This record has no host behind it; its start one second ago is what makes it count as live.
  testing::write_file(
      folder(other) / "meta.json",
      fmt::format(R"({{"id":"OTHER","mission":7,"hub":"{}","started":{}}})", hub.string(), now_since_2001() - 1));
  fs::create_directories(folder(other) / "ipc");
  ASSERT_TRUE(
      write_ipc_registration(data.path(), folder(other) / "ipc", *parse_json(R"({"directory":"h","author":"a"})")));

  // The record names no hub: the registration's folder is the mission's hub all the same.
  Json meta = *read_session_meta(folder(id));
  meta.erase("hub");
  ASSERT_TRUE(write_session_meta(folder(id), meta).has_value());
  auto refused = wake(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "This mission already has an active session.");
  EXPECT_TRUE(log.has(id + ": refused wake because mission 7 already has active session " + other));
  // The refusal comes before the wake alters anything, so the session can be tried again later, as
  // happens below.
  EXPECT_EQ(*read_session_meta(folder(id)), meta);
  EXPECT_TRUE(fs::exists(folder(id) / "screen.ansi"));

  // With the other session's folder gone, the mission is free and the same wake goes through,
  // which shows that the refusal left no lasting block.
  fs::remove_all(folder(other));
  ASSERT_TRUE(wake(id).has_value());
  EXPECT_TRUE(live_host_pid(folder(id) / "sock").has_value());
}

// Builds on the wake fixture because the main test goes full circle: asleep, awake and asleep
// again. Unlike asleep(), these helpers leave the host running and let put_session_to_sleep end
// it.
class SessionSleep : public SessionWake {
 protected:
  // A session whose stand-in tool runs the script and then waits; with a conversation,
  // its record names it and its Claude folder holds the transcript.
  std::string running(const std::string& engine, std::vector<std::string> script,
                      std::optional<std::string> conversation = "conv-42") {
    SessionLaunch l;
    l.engine = engine;
    l.effort = "high";
    l.cwd = project.string();
    l.project = project.string();
    l.hub = hub.string();
    l.name = "Claude 3F2A";
    // The first line gives wait_peek something to look for, and the closing wait keeps the tool
    // alive until the test ends it.
    script.insert(script.begin(), "line started");
    script.push_back("wait");
    auto id = start_agent_session(data.path(), testing::zor_program(), l, std::nullopt, false,
                                  [&](const std::string&, const std::string&, const ToolContext&) {
                                    std::vector<std::string> command{testing::fake_agent()};
                                    command.insert(command.end(), script.begin(), script.end());
                                    return std::optional<std::vector<std::string>>{command};
                                  });
    EXPECT_TRUE(id.has_value()) << id.error();
    if (!id) return {};
    fs::path dir = folder(*id);
    EXPECT_TRUE(testing::wait_peek((dir / "sock").string(), "started").has_value());
    Json meta = *read_session_meta(dir);
    // Points the session at the fixture's own account folder, the same one transcript() writes to,
    // so the lookup finds those files.
    meta["accountDir"] = claude.string();
    // Without a conversation the record is left as the start wrote it, which is how a test gets a
    // session whose conversation is not known.
    if (conversation) meta["conversation"] = *conversation;
    EXPECT_TRUE(write_session_meta(dir, meta).has_value());
    return *id;
  }

  // Builds the path where the lookup expects a transcript: the account folder, projects, a folder
  // name derived from the project's path, then the conversation's id with .jsonl.
  fs::path transcript(const std::string& conversation, const std::string& lines) {
    fs::path path = claude / "projects" / claude_project_folder_name(project.string()) / (conversation + ".jsonl");
    fs::create_directories(path.parent_path());
    testing::write_file(path, lines);
    return path;
  }

  // With no screen given, the snapshot comes from the transcript's last reply, if there is one; a
  // given screen is stored as it is.
  std::expected<std::string, std::string> sleep(const std::string& id, std::optional<std::string> screen = {}) {
    return put_session_to_sleep(data.path(), id, screen);
  }

  // Member initialisers run while the fixture is constructed, before SetUp, so work must already
  // be set by the base class at that point.
  fs::path claude = work / "claude-account";
};

TEST_F(SessionSleep, SleepAndWakeKeepTheRecord) {
  std::string id = running("claude", {});
  ASSERT_FALSE(id.empty());
  fs::path dir = folder(id);
  // A finished turn in three lines: the user's message, a reply that stopped with end_turn, and
  // the stop hook's summary. In a raw string \n remains a JSON escape, so it becomes a line break
  // only when the reply is parsed.
  fs::path file = transcript("conv-42", R"({"type":"user","message":{"content":"hi"}})"
                                        "\n"
                                        R"({"type":"assistant","message":{"stop_reason":"end_turn",)"
                                        R"("content":[{"type":"text","text":"all done\nbye"}]}})"
                                        "\n"
                                        R"({"type":"system","subtype":"stop_hook_summary","hookCount":1})"
                                        "\n");
  testing::write_file(dir / "ipc" / "activity", "finished");
  // The pid must be taken now, because once the session sleeps live_host_pid has nothing to give
  // and the end of the process could not be followed.
  auto pid = live_host_pid(dir / "sock");
  ASSERT_TRUE(pid.has_value());
  // The turn has ended once the transcript has been left alone a moment.
  for (int i = 0; i < 100 && !session_conversation_finished(data.path(), id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above gives up after two seconds (100 rounds of 20 ms), so the state is checked again
  // to turn a timeout into a failure.
  EXPECT_TRUE(session_conversation_finished(data.path(), id));

  Json before = *read_session_meta(dir);
  auto slept = sleep(id);
  ASSERT_TRUE(slept.has_value()) << slept.error();
  EXPECT_EQ(*slept, "conv-42");
  EXPECT_TRUE(testing::wait_process_gone(*pid));
  EXPECT_FALSE(live_host_pid(dir / "sock").has_value());
  EXPECT_FALSE(fs::exists(dir / "sock"));
  // The snapshot is shown on a terminal, where a bare line feed does not return to the first
  // column, so the break becomes \r\n.
  EXPECT_EQ(testing::read_file(dir / "screen.ansi"), "all done\r\nbye") << "the last reply is the snapshot";
  Json after = *read_session_meta(dir);
  Json expected = before;
  expected["slept"] = "conv-42";
  expected["lastActive"] = after["lastActive"];
  EXPECT_EQ(after, expected);
  EXPECT_EQ(testing::json_keys(after), testing::json_keys(expected));
  EXPECT_GE(after["lastActive"].get<double>(), before["lastActive"].get<double>());
  // The 13 bytes are the snapshot's: 8 for "all done", 2 for the line break and 3 for "bye".
  EXPECT_TRUE(log.has(id + ": claude asleep on conversation conv-42, screen of 13 bytes kept"));
  EXPECT_FALSE(log.has("escalating")) << "the host went when asked";
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 3F2A"), id);

  ASSERT_TRUE(wake(id).has_value());
  ASSERT_TRUE(testing::wait_peek((dir / "sock").string(), "resumed claude conv-42").has_value());
  Json woken = *read_session_meta(dir);
  EXPECT_FALSE(woken.contains("slept"));
  EXPECT_EQ(woken["conversation"], "conv-42");
  EXPECT_EQ(woken["directory"], before["directory"]);
  // The start time belongs to the session, not to its latest run, so a wake leaves it alone.
  EXPECT_EQ(woken["started"], before["started"]);
  EXPECT_FALSE(fs::exists(dir / "screen.ansi"));

  // Asleep again, with the window's screen as the snapshot.
  slept = sleep(id, "\x1b[1mscreen\x1b[0m\n");
  ASSERT_TRUE(slept.has_value()) << slept.error();
  // The given screen is kept byte for byte, with its escape codes and its trailing newline, and is
  // preferred to the transcript's reply.
  EXPECT_EQ(testing::read_file(dir / "screen.ansi"), "\x1b[1mscreen\x1b[0m\n");
  EXPECT_EQ((*read_session_meta(dir))["slept"], "conv-42");
  EXPECT_FALSE(live_host_pid(dir / "sock").has_value());
}

TEST_F(SessionSleep, RefusalsChangeNothing) {
  std::string shell = running("shell", {});
  std::string unknown = running("claude", {}, std::nullopt);
  ASSERT_FALSE(shell.empty());
  ASSERT_FALSE(unknown.empty());
  struct {
    std::string id;
    std::optional<std::string> screen;
    std::string error;
  } cases[] = {
      {shell, "screen", "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep."},
      {unknown, "screen", "Its conversation is not known, so it is kept awake."},
  };
  for (const auto& c : cases) {
    fs::path dir = folder(c.id);
    // The file's text is kept rather than the parsed record, so even a rewrite with the same
    // values in another layout would be noticed.
    std::string record = testing::read_file(dir / "meta.json");
    auto result = sleep(c.id, c.screen);
    ASSERT_FALSE(result.has_value()) << c.id;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(live_host_pid(dir / "sock").has_value()) << "kept running";
    EXPECT_EQ(testing::read_file(dir / "meta.json"), record);
    EXPECT_FALSE(fs::exists(dir / "screen.ansi"));
  }
  EXPECT_TRUE(log.has(shell + ": not put to sleep: no shell at work in it that can be woken"));
  EXPECT_TRUE(log.has(unknown + ": not put to sleep: its conversation is not known"));

  // A snapshot that cannot be written stops the sleep before anything ends.
  std::string id = running("claude", {});
  ASSERT_FALSE(id.empty());
  fs::path dir = folder(id);
  // A folder that is not empty stands where the snapshot should go, and neither writing a file nor
  // renaming one over it can succeed.
  fs::create_directories(dir / "screen.ansi" / "in-the-way");
  std::string record = testing::read_file(dir / "meta.json");
  auto blocked = sleep(id, "screen");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(live_host_pid(dir / "sock").has_value());
  EXPECT_EQ(testing::read_file(dir / "meta.json"), record);

  // A session whose host has gone cannot sleep either.
  ::kill(*live_host_pid(dir / "sock"), SIGTERM);
  // Ending the host takes a moment, so this waits for up to four seconds (200 rounds of 20 ms)
  // before the next sleep is tried.
  for (int i = 0; i < 200 && live_host_pid(dir / "sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto gone = sleep(id, "screen");
  ASSERT_FALSE(gone.has_value());
  // A host that is gone gets the same answer as an engine that cannot sleep: both fail the rule
  // that a session must be running and able to wake.
  EXPECT_EQ(gone.error(), "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.");
  EXPECT_EQ(testing::read_file(dir / "meta.json"), record);

  auto bad = sleep("../" + id);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("is no session id"), std::string::npos) << bad.error();
}

TEST_F(SessionSleep, LeftoversOfTheToolAreEnded) {
  std::string id = running("codex", {"stray " + (work / "stray.pid").string()});
  ASSERT_FALSE(id.empty());
  fs::path dir = folder(id);
  // The record says conv-42, but the sleep is expected to return c0dex, so for codex the id in
  // this file wins over the record.
  testing::write_file(dir / "ipc" / "codex-session.json", R"({"session_id":"c0dex"})");
  // The stand-in creates the file before it writes the number: wait for a whole line.
  for (int i = 0; i < 200 && !testing::read_file(work / "stray.pid").ends_with('\n'); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid_t stray = std::stoi(testing::read_file(work / "stray.pid"));
  ASSERT_TRUE(testing::process_alive(stray));

  auto slept = sleep(id);
  bool gone = testing::wait_process_gone(stray);
  // Runs before the ASSERT below, which may leave the test, so a failure does not leave the stray
  // process running.
  if (!gone) ::kill(stray, SIGKILL);
  ASSERT_TRUE(slept.has_value()) << slept.error();
  EXPECT_EQ(*slept, "c0dex");
  EXPECT_TRUE(gone);
  // The group and the pid are the same number, so the stray leads a process group of its own. A
  // signal to another group would not reach it, which is why it is ended separately after the
  // host.
  EXPECT_TRUE(
      log.has(fmt::format("{}: ended process group {} of pid {} still running after the host went", id, stray, stray)));
  EXPECT_FALSE(fs::exists(dir / "screen.ansi")) << "no transcript, no screen: no snapshot";
  EXPECT_TRUE(log.has(id + ": codex asleep on conversation c0dex, screen of 0 bytes kept"));
}

TEST_F(SessionSleep, AHostThatDoesNotAnswerIsEnded) {
  // Passes for the host of the socket but serves nothing and ignores SIGTERM.
  fs::path dir = folder("DEAF");
  fs::create_directories(dir / "ipc");
  // The socket is a plain empty file, so a connection to it fails and the polite request to end
  // cannot be delivered.
  testing::write_file(dir / "sock", "");
  pid_t host = ::fork();
  // The child moves to its own process group, so signals meant for that group miss the test
  // itself. The shell ignores TERM and HUP, leaving SIGKILL as the way to end it, and carries the
  // socket path among its arguments. _exit leaves without running the test program's own cleanup
  // in the child.
  if (host == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", "trap '' TERM HUP; while :; do sleep 0.05; done", "host", (dir / "sock").c_str(),
            nullptr);
    ::_exit(127);
  }
  testing::write_file(dir / "host.pid", std::to_string(host) + "\n");
  ASSERT_TRUE(write_session_meta(dir, Json{{"engine", "claude"}, {"conversation", "conv-9"}}).has_value());
  // The fork returns before the child has become the shell, so the test waits for up to two
  // seconds until it is recognised as the host.
  for (int i = 0; i < 200 && !live_host_pid(dir / "sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(live_host_pid(dir / "sock").has_value());

  auto slept = sleep("DEAF");
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_TRUE(slept.has_value()) << slept.error();
  EXPECT_EQ(*slept, "conv-9");
  // The four log lines follow the escalation: the request fails, the sleep moves on to ending the
  // process tree, SIGTERM is ignored and SIGKILL ends it. The sleep still succeeds, so a stuck
  // host does not keep a session awake.
  EXPECT_TRUE(log.has("DEAF: host did not take the sleep end ask (This session has no running terminal now.)"));
  EXPECT_TRUE(log.has("DEAF: claude still running after sleep end ask; escalating to terminate its process tree"));
  EXPECT_TRUE(log.has(fmt::format("DEAF: closing: SIGTERM sent to its host pid {} so the pty closes", host)));
  EXPECT_TRUE(log.has(fmt::format("DEAF: closing: SIGKILL sent to its host pid {}", host)));
  EXPECT_FALSE(fs::exists(dir / "sock")) << "the files the host left are removed";
  EXPECT_FALSE(fs::exists(dir / "host.pid"));
  // Only slept and lastActive are added. The time cannot be known beforehand, so it is taken from
  // the record itself and only its presence and place are checked.
  EXPECT_EQ(*read_session_meta(dir), (Json{{"engine", "claude"},
                                           {"conversation", "conv-9"},
                                           {"slept", "conv-9"},
                                           {"lastActive", (*read_session_meta(dir))["lastActive"]}}));
}

TEST(DesktopSessions, GivesOnlyASleepingDesktopSessionOfThatName) {
  bm::testing::TempDir data{"bm-data"};
  auto session = [&](const char* id, const char* json) {
    testing::write_file(data / "sessions" / id / "meta.json", json);
  };
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 1"), std::nullopt) << "no sessions folder";
  // Each record up to BROKEN misses in one way: not asleep, an empty slept, not a desktop session,
  // no desktop field, another name, or text that does not parse. The unreadable one is passed over
  // and does not stop the search.
  session("AWAKE", R"({"desktop":true,"author":"Claude 1"})");
  session("EMPTY", R"({"desktop":true,"author":"Claude 1","slept":""})");
  session("NOTDESK", R"({"desktop":false,"author":"Claude 1","slept":"c"})");
  session("NODESK", R"({"author":"Claude 1","slept":"c"})");
  session("OTHER", R"({"desktop":true,"author":"Claude 2","slept":"c"})");
  session("BROKEN", "{");
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 1"), std::nullopt);
  // The first record to meet every condition is found although the unsuitable ones are still
  // beside it.
  session("ASLEEP", R"({"desktop":true,"author":"Claude 1","slept":"c"})");
  EXPECT_EQ(desktop_sessions(data.path(), "Claude 1"), "ASLEEP");
  EXPECT_EQ(desktop_sessions(data.path(), "claude 1"), std::nullopt) << "names match byte for byte";
}

}  // namespace
}  // namespace bm::agent
