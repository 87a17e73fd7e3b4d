// Starting agent sessions end to end: the session folder and its files, the environment
// the program sees, the real companion host serving it, and the mission duplicate guard.
#include "agent/session_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/account_folders.h"
#include "agent/cmdline.h"
#include "agent/account_state.h"
#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "agent_test_support.h"
#include "host_test_util.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/json_writer.h"
#include "system/log.h"

namespace bm::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SessionStart : public testing::SessionsTest {
 protected:
  // The prefix is joined to an issue number to form a ticket name: issue 12 becomes BRD-12 in the
  // mission test.
  SessionStart() { testing::write_file(hub / "ticket-prefix", "BRD\n"); }

  // With neither argument this is a start by hand, whose mission and ticket are stored as null.
  // Tests that need another name, engine, folder or environment change the returned value before
  // starting it.
  SessionLaunch launch(std::optional<std::int64_t> mission = {}, std::optional<std::int64_t> issue = {}) {
    SessionLaunch l = claude_launch();
    l.request = "고친다";
    l.mission = mission;
    l.issue = issue;
    return l;
  }

  std::expected<std::string, std::string> start(const SessionLaunch& l, CommandBuilder builder = {}) {
    if (!builder) builder = agent_builder();
    return start_agent_session(data.path(), testing::zor_program(), l, std::nullopt, false, builder);
  }

  // The stand-in agent shows the variables it was started with, then waits.
  static CommandBuilder agent_builder() {
    return [](const std::string&, const std::string&, const ToolContext& context) {
      return std::optional<std::vector<std::string>>{
          {testing::fake_agent(), "env BRINDLEMOR_HOME", "env BRINDLEMOR_ZOR", "env ZOR_IPC_DIR", "env ZOR_ENGINE",
           "env BRINDLEMOR_AGENT", "line mcp=" + context.mcp_config, "cwd", "wait"}};
    };
  }

};

TEST_F(SessionStart, ByHandWritesTheFolderAndStartsTheHost) {
  // The hub has to be switched on before the start, because mcp.json is written during it; the
  // second server checked below comes from this file.
  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"velmora-mcp serve"})");
  auto id = start(launch());
  ASSERT_TRUE(id.has_value()) << id.error();
  // Only the beginning is compared: the id takes 3F2A from the session's name, and the test leaves
  // open what may follow it.
  EXPECT_TRUE(id->starts_with("3F2A")) << *id;
  fs::path dir = folder(*id);

  auto meta = read_session_meta(dir);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  // The names are compared as a list, so a key that is added, dropped or moved fails here. Keys
  // without a value stay in the file: mission and ticket are listed although both are null below.
  EXPECT_EQ(testing::json_keys(*meta),
            (std::vector<std::string>{"id", "kind", "engine", "directory", "project", "lastActive", "started",
                                      "conversation", "effort", "model", "accountDir", "author", "hub", "issue",
                                      "mission", "ticket", "desktop"}));
  EXPECT_EQ((*meta)["id"], *id);
  EXPECT_EQ((*meta)["kind"], "Claude");
  EXPECT_EQ((*meta)["author"], "Claude 3F2A");
  EXPECT_EQ((*meta)["hub"], hub.string());
  EXPECT_TRUE((*meta)["mission"].is_null());
  EXPECT_TRUE((*meta)["ticket"].is_null());
  EXPECT_EQ((*meta)["desktop"], true);
  EXPECT_LE((*meta)["lastActive"].get<double>(), (*meta)["started"].get<double>());

  Json mcp = *parse_json(testing::read_file(dir / "mcp.json"));
  EXPECT_EQ(testing::json_keys(mcp["mcpServers"]), (std::vector<std::string>{"brindlemor", "velmora-mcp"}));
  EXPECT_EQ(mcp["mcpServers"]["brindlemor"]["command"], testing::zor_program());
  EXPECT_EQ(mcp["mcpServers"]["brindlemor"]["args"], Json::array({"mcp"}));
  EXPECT_EQ(mcp["mcpServers"]["brindlemor"]["env"]["ZOR_IPC_DIR"], (dir / "ipc").string());
  // The hub's command does not run directly: the companion is the command, and the configured
  // "velmora-mcp serve" is split at the space into two arguments after the "--".
  EXPECT_EQ(mcp["mcpServers"]["velmora-mcp"]["command"], testing::zor_program());
  EXPECT_EQ(mcp["mcpServers"]["velmora-mcp"]["args"], Json::array({"hub-bridge", "--", "velmora-mcp", "serve"}));

  Json hooks = *parse_json(testing::read_file(dir / "hooks.json"));
  EXPECT_TRUE(hooks["hooks"].contains("UserPromptSubmit"));
  EXPECT_EQ(hooks["enabledPlugins"]["cc-plugin-diff@builtin"], false);
  // The owner is looked up from the data folder and the ipc path alone, so a process that knows
  // just its ipc folder can be traced to its hub, author and project.
  EXPECT_EQ(read_ipc_owner(data.path(), dir / "ipc"), (Pointer{hub.string(), "Claude 3F2A", project.string(), {}}));
  EXPECT_EQ(testing::read_file(data / "mcp" / "brindlemor-zor-path"), testing::zor_program() + "\n");

  ASSERT_TRUE(live_host_pid(dir / "sock").has_value());
  auto screen = testing::wait_peek((dir / "sock").string(), "cwd: ");
  ASSERT_TRUE(screen.has_value());
  for (std::string expected :
       {"BRINDLEMOR_HOME=" + data.path().string(), "BRINDLEMOR_ZOR=" + testing::zor_program(),
        "ZOR_IPC_DIR=" + (dir / "ipc").string(), std::string("ZOR_ENGINE=claude"),
        std::string("BRINDLEMOR_AGENT=claude"), "mcp=" + (dir / "mcp.json").string(), "cwd: " + project.string()})
    EXPECT_NE(screen->text.find(expected), std::string::npos) << expected << "\n" << screen->text;
  // The request length is counted in characters: the three Hangul syllables of the fixture's
  // request take nine bytes in UTF-8 but are logged as 3.
  EXPECT_TRUE(log.has(*id + ": Claude started for Claude 3F2A in " + project.string() +
                      " (issue none, effort high, request 3 chars)"));
  EXPECT_NE(testing::read_file(data / "telemetry.json").find("\"agent.start.claude\":1"), std::string::npos);
}

TEST_F(SessionStart, ForAMissionIssueNamesTheTicketAndRefusesASecondSession) {
  auto first = start(launch(7, 12));
  ASSERT_TRUE(first.has_value()) << first.error();
  auto meta = *read_session_meta(folder(*first));
  EXPECT_EQ(meta["mission"], 7);
  EXPECT_EQ(meta["issue"], 12);
  EXPECT_EQ(meta["ticket"], "BRD-12");
  EXPECT_EQ(meta["directory"], project.string());
  EXPECT_TRUE(log.has(*first + ": mission 7 session named BRD-12"));

  SessionLaunch again = launch(7, 12);
  // A different name shows that the duplicate guard goes by hub and mission, not by who asks. The
  // caller gets the running session's id as a success, not an error.
  again.name = "Codex 0B0B";
  auto second = start(again);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(log.has("prevented duplicate session for mission 7: reusing active session " + *first +
                      " instead of starting Codex 0B0B (claude)"));
  // A default-constructed directory_iterator is the end, so the distance is the number of entries.
  // One entry means the refused start left no folder of its own.
  std::size_t folders = std::distance(fs::directory_iterator(data / "sessions"), fs::directory_iterator());
  EXPECT_EQ(folders, 1u);

  // Another mission of the same hub is not held back.
  auto other = start(launch(8));
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
  // Three starts were asked for, but the reused one is not counted: mission 7 once and mission 8
  // once make 2.
  EXPECT_NE(testing::read_file(data / "telemetry.json").find("\"mission.start\":2"), std::string::npos);
}

TEST_F(SessionStart, TwoThreadsStartingOneMissionGetOneSession) {
  // Each thread writes just its own result, and both are read after the joins, so the results
  // themselves need no lock.
  std::expected<std::string, std::string> a, b;
  std::thread one([&] { a = start(launch(9)); });
  std::thread two([&] {
    SessionLaunch l = launch(9);
    l.name = "Claude 0C0C";
    b = start(l);
  });
  one.join();
  two.join();
  // Both calls must succeed: whichever thread comes second receives the id of the session the
  // first one made.
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  std::size_t folders = std::distance(fs::directory_iterator(data / "sessions"), fs::directory_iterator());
  EXPECT_EQ(folders, 1u);
}

TEST_F(SessionStart, EndedAndSleepingSessionsAreNotReused) {
  // Writes a record for mission 5 with no host behind it, started five seconds ago. The extra text
  // is spliced in before the closing brace, so it has to begin with a comma. The ipc registration
  // is there so the test can see it disappear when the session is retired.
  auto session = [&](const char* id, std::string_view extra) {
    testing::write_file(folder(id) / "meta.json", fmt::format(R"({{"id":"{}","mission":5,"hub":"{}","started":{}{}}})",
                                                              id, hub.string(), now_since_2001() - 5, extra));
    fs::create_directories(folder(id) / "ipc");
    (void)write_ipc_registration(data.path(), folder(id) / "ipc", *parse_json(R"({"directory":"h","author":"a"})"));
  };
  session("ENDED", "");
  testing::write_file(folder("ENDED") / "exit", "0");
  session("ASLEEP", R"(,"slept":"conv-1")");
  session("OTHER", R"(,"workflow":"nightly")");
  // The last argument is a window in seconds in which a session without a host still counts as
  // starting. All three records are 5 s old and so inside the 15 s, which leaves the exit file,
  // the slept field and the workflow field as the reasons to pass over them.
  EXPECT_EQ(live_sessions_for(data.path(), hub, 5, 15), std::nullopt);
  session("STARTING", "");
  EXPECT_EQ(live_sessions_for(data.path(), hub, 5, 15), "STARTING") << "started 5 s ago, not ended";
  // With no window the same record no longer counts, since 5 s is more than 0 and no host is
  // running for it.
  EXPECT_EQ(live_sessions_for(data.path(), hub, 5, 0), std::nullopt);
  // Taken away before the real start, so the two sessions reported as retired can only be ENDED
  // and ASLEEP.
  fs::remove_all(folder("STARTING"));

  auto id = start(launch(5));
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_FALSE(fs::exists(folder("ENDED")));
  EXPECT_FALSE(fs::exists(folder("ASLEEP")));
  // Retiring a session also takes away the owner record that was registered for its ipc folder.
  EXPECT_FALSE(fs::exists(ipc_owner_path(data.path(), folder("ENDED") / "ipc")));
  EXPECT_TRUE(fs::exists(folder("OTHER"))) << "a workflow run's session is never the mission's";
  EXPECT_TRUE(log.has("mission 5: retired 2 inactive session(s) before starting Claude 3F2A (claude)"));
  // A window of 0 rules out the "just started" reason, so the id is found because of its running
  // host.
  EXPECT_EQ(live_sessions_for(data.path(), hub, 5, 0), *id) << "its host runs";
}

TEST_F(SessionStart, AFailedStartLeavesNoSessionBehind) {
  // A builder can offer no command in two ways, an empty list here and no list at all below; both
  // end in the same sentence.
  auto none = start(launch(), [](const std::string&, const std::string&, const ToolContext&) {
    return std::optional<std::vector<std::string>>{std::vector<std::string>{}};
  });
  EXPECT_EQ(none.error(), "No command for claude.");
  auto nothing = start(launch(), [](const std::string&, const std::string&, const ToolContext&) {
    return std::optional<std::vector<std::string>>{};
  });
  EXPECT_EQ(nothing.error(), "No command for claude.");

  // A companion whose host cannot serve: its error output is the sentence.
  fs::path broken = work / "broken-zor";
  testing::write_file(broken, "#!/bin/sh\necho 'cannot listen' >&2\nexit 1\n");
  fs::permissions(broken, fs::perms::owner_all);
  auto failed = start_agent_session(data.path(), broken, launch(), std::nullopt, false, agent_builder());
  EXPECT_EQ(failed.error(), "The session could not be started. cannot listen");
  // Checked once after all three failures, so a folder left by any of them would show.
  EXPECT_TRUE(fs::is_empty(data / "sessions"));
}

// Claude as root ends at once on its skip-permissions flag outside a sandbox; the start says why.
TEST_F(SessionStart, ClaudeApprovingEverythingAsRootIsRefusedWithASentence) {
  // The refusal applies to uid 0 alone, so under another user there is nothing to observe.
  if (::geteuid() != 0) GTEST_SKIP() << "needs uid 0";
  // Cleared for the length of the test, since a machine that sets this variable would count as a
  // sandbox and the refusal would not come.
  bm::testing::ScopedEnv sandbox{"IS_SANDBOX", nullptr};
  auto real_claude = [](const std::string& engine, const std::string& request, const ToolContext& context) {
    return interactive_agent_argv(engine, request, "all", context, RulesDelivery{});
  };
  auto refused = start(launch(), real_claude);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Claude Code refuses to approve every action (--dangerously-skip-permissions) when it runs as root. "
            "Choose another approval mode, or run Brindlemor as a normal user.");
  EXPECT_TRUE(fs::is_empty(data / "sessions"));

  // The real claude refuses the same command line on its own and ends at once: the
  // sentence above is what the user would otherwise never see.
  fs::path claude_home = work / "claude-home";
  fs::create_directories(claude_home);
  // The empty home, the dummy key and the loopback server keep this run away from the user's own
  // settings and from the real service. IS_SANDBOX is named separately, apart from the variables
  // being set.
  reliability::ChildCommand real{bm::testing::agent_cli("claude").string(),
                                 {"--dangerously-skip-permissions", "-p", "hi"},
                                 work.path(),
                                 {{"HOME", claude_home.string()},
                                  {"ANTHROPIC_API_KEY", "test"},
                                  {"ANTHROPIC_BASE_URL", "http://127.0.0.1:9"},
                                  {"DISABLE_AUTOUPDATER", "1"},
                                  {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}},
                                 {"IS_SANDBOX"}};
  auto ran = reliability::wait_with_timeout(real, std::chrono::seconds(60), false);
  ASSERT_TRUE(ran) << ran.error();
  // The code is optional, so a run that ended without one also differs from 0. The message checked
  // next is what ties the failure to running as root.
  EXPECT_NE(ran->code, std::optional<int>(0));
  EXPECT_NE((ran->stdout_bytes + ran->stderr_bytes).find("cannot be used with root/sudo privileges"), std::string::npos)
      << ran->stdout_bytes << ran->stderr_bytes;
}

// A session in the project's main checkout puts the main-branch guard in place there and
// records the hub for it; a shell session leaves the checkout alone.
TEST_F(SessionStart, AnAgentOnTheMainCheckoutGuardsItAndAShellDoesNot) {
  // Runs git inside the project with its output discarded and returns the shell's status, 0 for
  // success. The quotes keep a path with spaces in one piece.
  auto git = [&](const std::string& args) {
    return std::system(("git -C '" + project.string() + "' " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(git("init -q -b main"), 0);
  // The identity is given on the command line so the commit does not depend on the machine's git
  // settings. The empty commit gives the branch a starting point for the worktree added further
  // down.
  ASSERT_EQ(git("-c user.email=t@t -c user.name=t commit -q --allow-empty -m start"), 0);
  SessionLaunch shell = launch();
  shell.engine = "shell";
  // The shell session has to come first: the agent start below creates the hooks folder, after
  // which its absence could no longer be checked.
  auto plain = start(shell);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(fs::exists(project / ".git" / "brindlemor-main-hooks"));
  EXPECT_EQ(testing::read_file(folder(*plain) / "hooks.json").find("guard-edit"), std::string::npos);

  auto id = start(launch());
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(fs::is_directory(project / ".git" / "brindlemor-main-hooks"));
  // git config --get exits with a nonzero status when the key is missing, so a status of 0 shows
  // that a hub was recorded.
  EXPECT_EQ(git("config --worktree --get brindlemor.guardHub"), 0);
  // Claude's settings ask the companion's guard before edits in the checkout.
  Json hooks = *parse_json(testing::read_file(folder(*id) / "hooks.json"));
  EXPECT_NE(system::json_text(hooks["hooks"]["PreToolUse"]).find(" guard-edit '" + project.string() + "'"),
            std::string::npos)
      << system::json_text(hooks);

  // A mission's worktree on its own branch is not guarded.
  ASSERT_EQ(git("worktree add -q -b feature '" + (work / "feature").string() + "'"), 0);
  SessionLaunch branch = launch();
  branch.cwd = (work / "feature").string();
  auto free = start(branch);
  ASSERT_TRUE(free.has_value()) << free.error();
  // The worktree shares the repository whose hooks folder already exists by now, so the check
  // looks at this session's own settings instead.
  EXPECT_EQ(testing::read_file(folder(*free) / "hooks.json").find("guard-edit"), std::string::npos);
}

// Servers the user set up directly for an agent tool reach the hub before each agent
// starts, only with the hub on; a hub config we must not overwrite never stops the start.
TEST_F(SessionStart, DirectlyDefinedServersMoveIntoTheHubBeforeTheAgentStarts) {
  // Declared before the variables that point into it, so on the way out they are restored first
  // and the folder is deleted last. Redirecting all of them keeps the test from reading or
  // changing the user's real tool settings.
  bm::testing::TempDir home{"bm-home"};
  bm::testing::ScopedEnv home_var("HOME", home.path().c_str());
  bm::testing::ScopedEnv claude_dir("CLAUDE_CONFIG_DIR", nullptr);
  bm::testing::ScopedEnv codex_home("CODEX_HOME", (home / "codex").c_str());
  bm::testing::ScopedEnv hub_home("VELMORA_MCP_HOME", (home / "hub").c_str());
  testing::write_file(home / ".claude.json", R"({"mcpServers":{"notes":{"command":"notes-mcp","args":["--stdio"]}}})");
  const fs::path config = home / "hub" / "config.json";

  ASSERT_TRUE(start(launch()).has_value());
  EXPECT_FALSE(fs::exists(config)) << "the hub is off: nothing is moved";

  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"velmora-mcp serve"})");
  ASSERT_TRUE(start(launch()).has_value());
  ASSERT_TRUE(fs::exists(config));
  Json hub_config = *parse_json(testing::read_file(config));
  EXPECT_EQ(hub_config["mcps"]["notes"]["command"], "notes-mcp");
  EXPECT_EQ(hub_config["mcps"]["notes"]["args"], Json::array({"--stdio"}));

  // An array stands where the hub's settings object belongs, so there is nothing to merge into.
  // The start must still succeed, leave these two characters as they are and log the reason.
  testing::write_file(config, "[]");
  // A server the hub has not received yet, so this start has something to move and reaches the
  // unusable config.
  testing::write_file(home / ".claude.json", R"({"mcpServers":{"wiki":{"command":"wiki-mcp"}}})");
  auto id = start(launch());
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(live_host_pid(folder(*id) / "sock").has_value());
  EXPECT_EQ(testing::read_file(config), "[]");
  EXPECT_TRUE(log.has("could not move direct MCP servers into the velmora-mcp hub: "));
}

TEST_F(SessionStart, AModelOverrideIsRecorded) {
  SessionLaunch l = launch();
  // An override of blanks alone counts as none, so the key is left out of the record instead of
  // being stored as spaces.
  l.env = {{"BRINDLEMOR_MODEL", "  "}};
  auto blank = start(l);
  ASSERT_TRUE(blank.has_value()) << blank.error();
  EXPECT_FALSE(read_session_meta(folder(*blank))->contains("modelOverride"));
  l.name = "Claude 0D0D";
  l.env = {{"BRINDLEMOR_MODEL", "opus"}};
  auto chosen = start(l);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  auto meta = *read_session_meta(folder(*chosen));
  // The override is kept under its own key and also becomes the session's model.
  EXPECT_EQ(meta["modelOverride"], "opus");
  EXPECT_EQ(meta["model"], "opus");
}

TEST_F(SessionStart, AClaudeStartAtItsLimitFallsBackToCodexForTheMission) {
  // An executable named codex at the front of PATH makes that engine look installed; the old PATH
  // follows it so other programs are still found.
  bm::testing::TempDir bin("bm-bin");
  testing::make_executable(bin / "codex");
  std::string path = bin.path().string() + ":" + std::getenv("PATH");
  bm::testing::ScopedEnv on_path("PATH", path.c_str());
  State state = default_account_state();
  // The time is in Unix seconds, one hour ahead, so the default account stays spent for the whole
  // test.
  state.spent["default"] = static_cast<double>(std::time(nullptr)) + 3600;
  write_account_state(*account_dir_env("claude", data.path()), state);
  // The mission is saved beforehand because the fallback rewrites it: the agent becomes the Codex
  // author, and the engine and the list of limited engines are added.
  hub::Mission record;
  record.id = 4;
  record.agent = "Claude 3F2A";
  record.status = "running";
  ASSERT_TRUE(hub::save_mission(hub, record).has_value());

  // The second round meets a mission that already lists claude as limited; the list must still
  // hold it once.
  for (int round = 0; round < 2; ++round) {
    auto id = start_agent_session(data.path(), testing::zor_program(), launch(4), std::nullopt, true, agent_builder());
    ASSERT_TRUE(id.has_value()) << id.error();
    auto meta = *read_session_meta(folder(*id));
    EXPECT_EQ(meta["engine"], "codex");
    EXPECT_EQ(meta["kind"], "Codex");
    EXPECT_TRUE(meta["author"].get<std::string>().starts_with("Codex ")) << meta["author"];
    auto saved = hub::read_mission_file(hub, 4);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->agent, meta["author"].get<std::string>());
    ASSERT_NE(saved->extra.find("limitedEngines"), nullptr);
    EXPECT_EQ(*saved->extra.find("limitedEngines"), Json::array({"claude"})) << "listed once";
    EXPECT_EQ(*saved->extra.find("engine"), "codex");
    // End the host, so the next round starts afresh instead of reusing this session.
    auto pid = live_host_pid(folder(*id) / "sock");
    ASSERT_TRUE(pid.has_value());
    ::kill(*pid, SIGTERM);
    ASSERT_TRUE(testing::wait_process_gone(*pid));
    // 143 is 128 plus 15, the number of SIGTERM, which is how a shell reports a process ended by
    // that signal.
    testing::write_file(folder(*id) / "exit", "143");
  }
  EXPECT_TRUE(log.has("not starting claude: it is already at its usage limit, starting codex by agent priority"));
  EXPECT_NE(testing::read_file(data / "telemetry.json").find("\"fallback.mission.claude.codex\":2"), std::string::npos);

  // A resumed conversation stays on its engine.
  auto resumed =
      start_agent_session(data.path(), testing::zor_program(), launch(4), std::string("conv-1"), true, agent_builder());
  // Claude is still marked as spent and the flag is still true, so the conversation id is what
  // keeps this start on claude.
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  auto meta = *read_session_meta(folder(*resumed));
  EXPECT_EQ(meta["engine"], "claude");
  EXPECT_EQ(meta["conversation"], "conv-1");
  EXPECT_NE(testing::read_file(data / "telemetry.json").find("\"agent.resume\":1"), std::string::npos);
}

TEST(SessionHost, RefusesASocketPathTooLongForUnixSockets) {
  bm::testing::TempDir dir;
  // A Unix socket path on Linux has room for 108 bytes, so this 120-character folder name is too
  // long by itself, wherever the temporary folder lies.
  fs::path deep = dir / std::string(120, 'd') / "sock";
  auto started = spawn_session_host(testing::zor_program(), deep, "/", 80, 24, {testing::fake_agent(), "wait"}, {});
  EXPECT_EQ(started.error(), "The session folder's path is too long: " + deep.string());
}

TEST(SessionHost, IsLiveOnlyWhileItsPidServesThatSocket) {
  bm::testing::TempDir dir;
  fs::path socket = dir / "sock";
  ASSERT_TRUE(spawn_session_host(testing::zor_program(), socket, "/", 80, 24, {testing::fake_agent(), "wait"},
                                 {{"BM_UNUSED", "1"}})
                  .has_value());
  auto pid = live_host_pid(socket);
  ASSERT_TRUE(pid.has_value());
  // The answer belongs to one socket path: a running host says nothing about a folder beside it.
  EXPECT_EQ(live_host_pid(dir / "other" / "sock"), std::nullopt);
  // A pid file naming some other process (here this test) is no host.
  bm::testing::TempDir other;
  // host.pid is looked up next to the socket. The process named here is certainly running, so
  // being alive is not enough to pass as the host.
  testing::write_file(other / "host.pid", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(live_host_pid(other / "sock"), std::nullopt);
  testing::write_file(other / "host.pid", "nonsense");
  EXPECT_EQ(live_host_pid(other / "sock"), std::nullopt);
  // The host process is still running at this point; the marker alone ends the session. That is
  // why the pid was fetched earlier, to stop the process afterwards.
  testing::write_file(dir / "exit", "0");
  EXPECT_EQ(live_host_pid(socket), std::nullopt) << "an exit marker ends it";
  ::kill(*pid, SIGTERM);
  EXPECT_TRUE(testing::wait_process_gone(*pid));
}

TEST(FolderSessionLock, IsReentrantAndExcludesOtherThreads) {
  // A trailing slash does not make another key, so "/h/" and "/h" name one lock, which this thread
  // takes twice.
  auto outer = folder_session_lock("/h/", 1);
  auto inner = folder_session_lock("/h", 1);  // the same key: no deadlock on this thread
  // Atomic because the other thread sets it while this one reads it, before the join.
  std::atomic<bool> other_in{false};
  std::thread other([&] {
    auto held = folder_session_lock("/h", 1);
    other_in = true;
  });
  // Gives the other thread time to reach the lock; if the lock did not exclude it, the flag would
  // be set by now.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(other_in.load());
  { auto different = folder_session_lock("/h", 2); }
  // Moving the guard into an optional allows it to be released in mid-scope. One of the two holds
  // is then left, so the other thread must go on waiting.
  std::optional<FolderSessionGuard> release_outer(std::move(outer));
  release_outer.reset();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(other_in.load()) << "still held once";
  { auto drop = std::move(inner); }
  // The last hold was dropped just above, which lets the other thread in. Joining any earlier
  // would wait forever.
  other.join();
  EXPECT_TRUE(other_in.load());
}

}  // namespace
}  // namespace bm::agent
