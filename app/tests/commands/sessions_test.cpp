// The session commands through the real dispatcher against real sessions: the stand-in
// agent runs under the agent tool's name in the real companion's terminal host.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/session_close.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/terminal_client.h"
#include "agent/transcript_lookup.h"
#include "commands/command_support.h"
#include "hub_fixture.h"
#include "project/folder_sessions.h"
#include "support/env.h"
#include "support/files.h"
#include "system/paths.h"
#include "terminal_view.h"

namespace bm::app::commands {
namespace {

using namespace std::chrono_literals;
using bm::testing::write_file;

class SessionCommands : public HubCommandsTest {
 protected:
  // The base SetUp runs first, since the hub and project it makes are used by every start. A test
  // that wants another script must overwrite the script file before it calls start().
  void SetUp() override {
    HubCommandsTest::SetUp();
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), tools.path() / "claude");
    write_file(tools.path() / "script", "line ready for work\nwait\n");
    const std::string path = tools.path().string() + ":" + std::getenv("PATH");
    // The session's login shell reads the profile, so the stand-in is found there too.
    write_file(bm::testing::test_home() / ".profile", "PATH=\"" + path + "\"\n");
    // The variables are set here and not as member initialisers because their values depend on the
    // files made above. They stay in force through TearDown and are put back when the fixture is
    // destroyed.
    on_path.emplace("PATH", path.c_str());
    zor.emplace("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
    script.emplace("BM_FAKE_AGENT_SCRIPT", (tools.path() / "script").c_str());
    argv.emplace("BM_FAKE_AGENT_ARGV", (tools.path() / "argv.json").c_str());
  }
  // Sends SIGTERM to each host that still answers, before the base class clears up. It does not
  // wait for them to exit.
  void TearDown() override {
    std::error_code error;
    // With an error code given, a missing sessions folder yields an empty iteration and not an
    // exception, so tests that started nothing pass through here too.
    for (const auto& entry : fs::directory_iterator(data / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
    HubCommandsTest::TearDown();
  }
  // Runs a command that must succeed and returns its answer. A failure marks the test as failed
  // but lets it go on with a null Json; the message, and with it error(), is evaluated only in
  // that case.
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // The counterpart of ok() for a command that must fail; it returns the error text. An unexpected
  // success returns an empty string, so callers that only check for a non-empty text fail as well.
  std::string refused(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  // Polls the session's screen until the text appears: up to 100 tries with 100 ms between them,
  // so at least ten seconds before it gives up. A peek that fails counts as "not yet", which
  // covers a host that is still starting.
  bool shows(const std::string& id, std::string_view text) {
    for (int i = 0; i < 100; ++i) {
      auto peek = agent::peek_session_screen(data / "sessions" / id / "sock", 50, 0, 2s);
      if (peek) {
        // The host may answer with separate lines or with one replay text. In the first form the
        // text must lie within a single line, so search for short phrases that do not wrap.
        if (auto* lines = std::get_if<agent::PeekLines>(&*peek))
          for (const auto& line : lines->lines)
            if (line.find(text) != std::string::npos) return true;
        if (auto* replay = std::get_if<agent::PeekReplay>(&*peek); replay && replay->text.find(text) != std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Returns the session's row, or null when the list has none. Reading a key such as ["alive"]
  // from that null gives null again, so a comparison on a missing session fails cleanly. Each row
  // must carry an "id", because rows are read here as const.
  Json listed(const std::string& id) {
    for (const auto& row : ok("sessions", Json::object()))
      if (row["id"] == id) return row;
    return nullptr;
  }
  // Starts a claude session in the fixture's project and waits for the script's first line, so
  // callers can rely on a live host and a running agent. It returns an empty string when the
  // command gave no id, which callers check before going on.
  std::string start(Json extra = Json::object()) {
    Json args = {{"project", key}, {"engine", "claude"}};
    // Keys in extra replace the defaults: passing {"project", other} starts the session in the
    // other project, while "directory" is simply added.
    args.update(extra);
    Json id = ok("start_session", args);
    EXPECT_TRUE(id.is_string()) << id.dump();
    if (!id.is_string()) return {};
    EXPECT_TRUE(shows(id.get<std::string>(), "ready for work"));
    return id.get<std::string>();
  }

  fs::path data = system::data_dir();
  testing::TempDir tools{"bm-tools"};
  // Declared after tools, so these are destroyed first and the variables are restored before the
  // folder they point into is deleted.
  std::optional<testing::ScopedEnv> on_path, zor, script, argv;
};

// Follows one session from start to end and checks each place that knows of it: the meta file, the
// list, the attached viewer and the folder on disk.
TEST_F(SessionCommands, AStartedSessionIsListedAndEndingItRemovesItEverywhere) {
  testing::TempDir elsewhere{"bm-elsewhere"};
  std::string id = start({{"directory", elsewhere.path().string()}});
  ASSERT_FALSE(id.empty());
  auto meta = agent::read_session_meta(data / "sessions" / id);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(system::same_path(fs::path((*meta)["directory"].get<std::string>()), project.path()))
      << "a folder that is no worktree of the project starts in the project";
  EXPECT_EQ((*meta)["effort"], "default");
  EXPECT_TRUE((*meta)["author"].get<std::string>().starts_with("Claude ")) << meta->dump();

  Json row = listed(id);
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["alive"], true);
  EXPECT_EQ(row["canSleep"], true);
  EXPECT_EQ(row["kind"], "Claude");
  EXPECT_FALSE(row.contains("workflow"));

  // A viewer is attached so that the check after end_session can show that ending also drops it.
  ASSERT_TRUE(attach_terminal(data, id, "view-1"));
  EXPECT_TRUE(terminal_attached(id));
  auto pid = agent::live_host_pid(data / "sessions" / id / "sock");
  ASSERT_TRUE(pid);
  EXPECT_EQ(ok("end_session", {{"id", id}}), Json(nullptr));
  EXPECT_FALSE(terminal_attached(id));
  EXPECT_FALSE(fs::exists(data / "sessions" / id));
  EXPECT_TRUE(listed(id).is_null());
  // The folder is gone by now, so a second end is answered with a plain sentence.
  EXPECT_EQ(refused("end_session", {{"id", id}}), "This session has already ended.");
  // This has to come before the "../x" call below, which does write a line with this text to the
  // log.
  EXPECT_EQ(log_text().find("from command end_session"), std::string::npos) << "an ended session is no fault";
  EXPECT_EQ(refused("end_session", {{"id", "../x"}}), "Invalid session id");
  EXPECT_NE(log_text().find("recorded error.operation from command end_session: Invalid session id"), std::string::npos)
      << "a failure of the blocking work is recorded under its command";
}

// Builds one past conversation by hand, finds it by search, resumes it and checks that the list
// then ties it to the session that holds it.
TEST_F(SessionCommands, PastConversationsAreListedAndResumedInASession) {
  fs::path claude = tools.path() / "claude-config";
  testing::ScopedEnv config("CLAUDE_CONFIG_DIR", claude.c_str());
  const std::string folder = project.path().string();
  // The history line supplies the title, date and folder that the list shows; the transcript file
  // written below goes with it under the same id, "conv-x".
  write_file(claude / "history.jsonl",
             Json{{"sessionId", "conv-x"}, {"project", folder}, {"display", "Fix the cart"}, {"timestamp", 1000}}.dump() +
                 "\n");
  fs::create_directories(claude / "projects" / agent::claude_project_folder_name(folder));
  write_file(claude / "projects" / agent::claude_project_folder_name(folder) / "conv-x.jsonl", "{}\n");

  Json all = ok("past_conversations", {{"project", key}, {"query", ""}});
  EXPECT_EQ(all, (Json{{"list", Json::array({Json{{"engine", "claude"}, {"id", "conv-x"}, {"directory", folder},
                                                   {"title", "Fix the cart"}, {"date", 1000}, {"session", nullptr},
                                                   {"asleep", false}}})},
                       {"total", 1}}));
  // The query is trimmed and compared without regard to case, so "  CART " finds "Fix the cart".
  EXPECT_EQ(ok("past_conversations", {{"project", key}, {"query", "  CART "}})["total"], 1);
  EXPECT_EQ(ok("past_conversations", {{"project", key}, {"query", "paint"}}),
            (Json{{"list", Json::array()}, {"total", 0}}));

  // Engine and id must both match while no session holds the conversation.
  EXPECT_EQ(refused("resume_conversation", {{"project", key}, {"engine", "codex"}, {"id", "conv-x"}}),
            "This conversation cannot be found any more.");
  EXPECT_NE(log_text().find("from command resume_conversation: This conversation cannot be found any more."),
            std::string::npos);
  // The refused resume must not leave a session behind. This can only be checked before the
  // successful resume, which creates the folder.
  EXPECT_FALSE(fs::exists(data / "sessions"));
  Json id = ok("resume_conversation", {{"project", key}, {"engine", "claude"}, {"id", "conv-x"}});
  ASSERT_TRUE(id.is_string()) << id.dump();
  EXPECT_TRUE(shows(id.get<std::string>(), "ready for work"));
  // Read only after the screen showed the script's line, when the agent is known to have started
  // with these arguments.
  EXPECT_NE(testing::read_text(tools.path() / "argv.json").find(R"("--resume","conv-x")"), std::string::npos);
  EXPECT_EQ((*agent::read_session_meta(data / "sessions" / id.get<std::string>()))["conversation"], "conv-x");
  EXPECT_EQ(ok("past_conversations", {{"project", key}, {"query", ""}})["list"][0]["session"], id);
  // Resuming an open conversation starts nothing new and answers with the id of the session
  // already running it.
  EXPECT_EQ(ok("resume_conversation", {{"project", key}, {"engine", "claude"}, {"id", "conv-x"}}), id)
      << "the session that has it open";

  // An empty query lists everything, as above, but leaving the key out is an error.
  EXPECT_FALSE(refused("past_conversations", {{"project", key}}).empty()) << "the query is required";
}

// No host runs here: the subagent commands work from the session's ipc folder and the transcript
// files alone.
TEST_F(SessionCommands, SubagentsOfASessionComeFromItsTranscriptsFolder) {
  fs::path ipc = data / "sessions" / "s-sub" / "ipc";
  fs::create_directories(ipc);
  fs::path transcript = bm::testing::test_home() / ".claude" / "projects" / "-w" / "conv.jsonl";
  write_file(transcript, "{}\n");
  Json assistant = {{"type", "assistant"},
                    {"message", {{"content", Json::array({{{"type", "text"}, {"text", "Reading the tests"}}})}}}};
  // Subagents sit in a folder named after the transcript without its extension: conv.jsonl has
  // conv/subagents. The id "r1" comes from the file name agent-r1.jsonl, the step from the text in
  // it, and type and title from the meta file beside it.
  write_file(transcript.parent_path() / "conv" / "subagents" / "agent-r1.jsonl", assistant.dump() + "\n");
  write_file(transcript.parent_path() / "conv" / "subagents" / "agent-r1.meta.json",
             R"({"agentType":"Explore","description":"Survey the code"})");

  Json rows = ok("subagents", {{"ipc", ipc.string()}, {"transcript", transcript.string()}});
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], "r1");
  EXPECT_EQ(rows[0]["type"], "Explore");
  EXPECT_EQ(rows[0]["title"], "Survey the code");
  EXPECT_EQ(rows[0]["state"], "working");
  EXPECT_EQ(rows[0]["steps"], Json::array({"Reading the tests"}));

  // Without a transcript the one the hooks reported is used.
  write_file(ipc / "session.json", Json{{"transcript_path", transcript.string()}}.dump());
  EXPECT_EQ(ok("subagents", {{"ipc", ipc.string()}, {"transcript", ""}}).size(), 1u);

  // This path leads to the same folder as ipc, yet it is refused: a path with ".." in it is not
  // accepted even when it resolves to a session.
  EXPECT_EQ(refused("subagents", {{"ipc", (data / "sessions" / "s-sub" / ".." / "s-sub" / "ipc").string()},
                                  {"transcript", ""}}),
            "That is not a session folder.");
  EXPECT_EQ(refused("subagents", {{"ipc", data.string()}, {"transcript", ""}}), "That is not a session folder.");
  // The ipc folder is valid here, so the refusal comes from the transcript path alone. The log
  // line names both paths.
  EXPECT_EQ(refused("subagents", {{"ipc", ipc.string()}, {"transcript", "/etc/passwd"}}),
            "That is not a session folder.");
  EXPECT_NE(log_text().find("read refused: \"" + ipc.string() + "\" or \"/etc/passwd\" is not a session path"),
            std::string::npos);

  // Stopping it: the next scan shows it stopped; a second stop adds nothing.
  EXPECT_EQ(ok("stop_subagents", {{"ipc", ipc.string()}, {"ids", {"r1", "r1", "no such/id"}}}), Json::array({"r1"}));
  EXPECT_EQ(ok("stop_subagents", {{"ipc", ipc.string()}, {"ids", {"r1"}}}), Json::array());
  EXPECT_EQ(ok("subagents", {{"ipc", ipc.string()}, {"transcript", ""}})[0]["state"], "stopped");
  EXPECT_EQ(refused("stop_subagents", {{"ipc", data.string()}, {"ids", {"r1"}}}), "That is not a session folder.");
}

// Two live sessions in two projects show that removing one project ends its own session and no
// other.
TEST_F(SessionCommands, RemovingTheProjectFromTheListEndsItsLiveSessionsAndLeavesOthersRunning) {
  // The closer the desktop program installs at start, for this test only.
  project::set_session_closer(agent::close_session_tab);
  // Clears the closer when the test leaves this scope, also after a failed ASSERT, so that it does
  // not stay installed for later tests in the same process.
  struct Uninstall {
    ~Uninstall() { project::set_session_closer({}); }
  } uninstall;
  testing::TempDir elsewhere{"bm-other-project"};
  std::string inside = start();
  fs::path other_hub = hub::hub_folder_name(elsewhere.path(), data, "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, elsewhere.path()));
  // Projects are passed by the name of their hub folder, so the second project needs a hub of its
  // own before a session can start in it.
  std::string outside = start({{"project", other_hub.filename().string()}});
  ASSERT_FALSE(outside.empty());
  ASSERT_FALSE(inside.empty());
  ASSERT_TRUE(attach_terminal(data, inside, "view-1"));
  // The pid has to be taken now, because the socket it is found through goes away with the session
  // folder.
  auto host = agent::live_host_pid(data / "sessions" / inside / "sock");
  ASSERT_TRUE(host);

  EXPECT_EQ(ok("remove_project_from_list", {{"project", key}}), Json(nullptr));
  EXPECT_FALSE(terminal_attached(inside));
  EXPECT_FALSE(fs::exists(data / "sessions" / inside));
  EXPECT_TRUE(listed(inside).is_null());
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    // Signal 0 delivers nothing and only tests whether the process exists. The loop gives the host
    // up to 200 × 100 ms, about twenty seconds, to exit.
    ended = ::kill(*host, 0) != 0;
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ended) << "the session's terminal host still runs";
  EXPECT_EQ(listed(outside)["alive"], true) << "a session of another project keeps running";
  // The count of 1 shows that the other project's session was not taken along.
  EXPECT_NE(log_text().find(fmt::format("removed {} from list (1 session(s) ended", key)), std::string::npos);
  // Only the listing changes: the project's folder stays, and its hub gets a mark that it is
  // unlisted.
  EXPECT_TRUE(fs::is_directory(project.path()));
  EXPECT_EQ(bm::testing::read_text(hub / "unlisted"), "1\n");
}

// The three folders are written by hand and none has a host. s-dead has nothing else to keep it
// and is left out; s-asleep stays for its "slept" conversation and s-flow for its running
// workflow.
TEST_F(SessionCommands, TheListKeepsOnlyLiveAndSleepingSessions) {
  write_file(data / "sessions" / "s-dead" / "meta.json", R"({"engine":"claude","kind":"Claude"})");
  write_file(data / "sessions" / "s-asleep" / "meta.json",
             R"({"id":"s-asleep","engine":"claude","kind":"Claude","slept":"conv-9","project":"/p","directory":"/p"})");
  write_file(data / "sessions" / "s-flow" / "meta.json", R"({"workflow":"nightly","workflowRunning":true})");
  Json list = ok("sessions", Json::object());
  std::vector<std::string> ids;
  // The meta files of s-dead and s-flow hold no id, so the one seen for s-flow is its folder name.
  // The ids are sorted below to keep the check independent of the list's order.
  for (const auto& row : list) ids.push_back(row["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"s-asleep", "s-flow"}));
  EXPECT_EQ(listed("s-flow")["workflow"], "nightly");
  EXPECT_EQ(listed("s-asleep")["asleep"], true);
}

TEST_F(SessionCommands, WithoutTheCompanionNothingStartsOrWakes) {
  // Overrides the value the fixture set. It ends before the fixture does, so the two are undone in
  // reverse order.
  testing::ScopedEnv no_zor("BRINDLEMOR_ZOR", nullptr);
  const std::string text = "The app has no brindlemor-zor to start terminal sessions with.";
  EXPECT_EQ(refused("start_session", {{"project", key}, {"engine", "claude"}}), text);
  EXPECT_EQ(refused("wake_session", {{"id", "../x"}}), text) << "the companion is looked for before the id";
  std::error_code error;
  // Either the sessions folder was never made or nothing was left in it; both mean that the
  // refused calls started nothing.
  EXPECT_TRUE(!fs::exists(data / "sessions", error) || fs::is_empty(data / "sessions", error));
  EXPECT_FALSE(refused("start_session", {{"project", "../outside"}, {"engine", "claude"}}).empty());
  EXPECT_FALSE(refused("start_session", {{"project", key}}).empty());
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  // The language is looked up at the time of the call, so setting it here is enough. A null
  // directory is accepted, as the call still gets as far as the companion check.
  EXPECT_EQ(refused("start_session", {{"project", key}, {"engine", "shell"}, {"directory", nullptr}}),
            "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다.");
}

// Puts a session to sleep by hand, reads it through the sleeping commands, then wakes it and
// checks that the traces of sleep are gone.
TEST_F(SessionCommands, ASleepingSessionWakesOnItsConversation) {
  std::string id = start();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(ok("wake_session", {{"id", id}}), Json(nullptr)) << "waking a session that is awake is no error";
  const fs::path folder = data / "sessions" / id;
  // Ended the way sleeping leaves it: no host, the conversation marked, a screen kept.
  auto pid = agent::live_host_pid(folder / "sock");
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGTERM);
  // Waits up to five seconds (100 × 50 ms) for the host to stop answering, so the meta file is
  // rewritten only once the session is down.
  for (int i = 0; i < 100 && agent::live_host_pid(folder / "sock"); ++i) std::this_thread::sleep_for(50ms);
  Json meta = *agent::read_session_meta(folder);
  meta["slept"] = "conv-42";
  ASSERT_TRUE(agent::write_session_meta(folder, meta));
  write_file(folder / "screen.ansi", "\x1b[32mall green\x1b[0m\n$ ");

  EXPECT_EQ(listed(id)["asleep"], true);
  Json sleeping = ok("sleeping_sessions", {{"path", project.path().string()}});
  ASSERT_EQ(sleeping.size(), 1u) << sleeping.dump();
  EXPECT_EQ(sleeping[0]["conversation"], "conv-42");
  EXPECT_EQ(sleeping[0]["kept"], true);
  EXPECT_EQ(ok("sleeping_sessions", {{"path", "/elsewhere"}}), Json::array());
  // The screen comes back as lines of styled runs: the colour code 32 turns into "fg":"2" for "all
  // green", and after the reset "$ " has no colour.
  EXPECT_EQ(ok("sleeping_screen", {{"id", id}}).dump(),
            R"([[{"text":"all green","fg":"2"}],[{"text":"$ "}]])");
  // An id with a slash or a dot gets an empty screen here, not an error.
  EXPECT_EQ(ok("sleeping_screen", {{"id", "a/b"}}), Json::array());
  EXPECT_EQ(ok("sleeping_screen", {{"id", "a.b"}}), Json::array());

  EXPECT_EQ(ok("wake_session", {{"id", id}}), Json(nullptr));
  EXPECT_TRUE(shows(id, "ready for work"));
  // The first start wrote this file as well, but it knew nothing of conv-42, so finding that id
  // proves the arguments come from the waking.
  const std::string args = read_text(tools.path() / "argv.json");
  EXPECT_NE(args.find("conv-42"), std::string::npos) << "the tool resumes its conversation: " << args;
  meta = *agent::read_session_meta(folder);
  // Waking has to remove both the mark and the kept screen, or the running session would still
  // carry the signs of a sleeping one.
  EXPECT_FALSE(meta.contains("slept"));
  EXPECT_FALSE(fs::exists(folder / "screen.ansi"));
  EXPECT_EQ(listed(id)["alive"], true);
}

// The session has a meta file but no host and no "slept" mark, so it can neither be woken nor put
// to sleep.
TEST_F(SessionCommands, WakeAndSleepRefuseWhatTheyCannotDo) {
  write_file(data / "sessions" / "s-shell" / "meta.json", R"({"engine":"shell","directory":"/tmp"})");
  EXPECT_EQ(refused("wake_session", {{"id", "s-shell"}}), "This session is not asleep.");
  EXPECT_EQ(refused("sleep_session", {{"id", "s-shell"}, {"screen", ""}}),
            "Only a running Claude, Codex, Antigravity or Grok session can be put to sleep.");
  EXPECT_FALSE(call("wake_session", Json::object()));
  // The refusals a user meets are answered, not recorded as faults, in either language.
  EXPECT_EQ(log_text().find("from command wake_session"), std::string::npos);
  EXPECT_EQ(log_text().find("from command sleep_session"), std::string::npos);
  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(refused("wake_session", {{"id", "s-shell"}}), "잠든 세션이 아닙니다.");
  EXPECT_EQ(refused("sleep_session", {{"id", "s-shell"}, {"screen", ""}}),
            "실행 중인 Claude, Codex, Antigravity, Grok 세션만 재울 수 있습니다.");
  // Checked again after the Korean answers, since these refusals must stay out of the log whatever
  // language they are worded in.
  EXPECT_EQ(log_text().find("from command sleep_session"), std::string::npos);

}

TEST_F(SessionCommands, ABlankScreenGetsTheSessionsLastKnownState) {
  // An id of 65 characters is refused, while the well-formed but unknown "s-none" below gets an
  // empty state and no error.
  const std::string long_id(65, 'a');
  EXPECT_EQ(refused("blank_screen", {{"id", long_id}}), "\"" + long_id + "\" is no session id");
  EXPECT_EQ(ok("blank_screen", {{"id", "s-none"}}),
            (Json{{"note", ""}, {"idleSeconds", nullptr}, {"stuck", false}, {"mission", nullptr}}));
  write_file(data / "sessions" / "s-1" / "meta.json", R"({"mission":4})");
  EXPECT_EQ(ok("blank_screen", {{"id", "s-1"}})["mission"], 4);
}

TEST_F(SessionCommands, AProjectsDefaultsAreSavedCheckedAndAnswered) {
  EXPECT_EQ(ok("set_project_agent_defaults", {{"project", key}, {"defaults", {{"agent", nullptr}, {"agents", Json::object()}}}}),
            (Json{{"agent", nullptr}, {"agents", Json::object()}}));
  Json saved = ok("set_project_agent_defaults",
                  {{"project", key},
                   {"defaults", {{"agent", " codex "}, {"agents", {{"codex", {{"model", "gpt-5"}, {"effort", "high"}}}}},
                                 {"colour", "blue"}}}});
  // The name " codex " is trimmed and the unknown key "colour" is dropped. Comparing the dumped
  // text fixes the order of the keys too.
  EXPECT_EQ(saved.dump(), R"({"agent":"codex","agents":{"codex":{"model":"gpt-5","effort":"high"}}})");
  EXPECT_EQ(ok("project_agent_defaults", {{"project", key}}), saved);
  // Kept after the successful save, as the text every refusal below must leave in place.
  const std::string file = read_text(hub / "agent-defaults.json");

  // The refused shapes in turn: an agent nobody knows, an agent that is a number, defaults that
  // are no object, and an effort outside the accepted words.
  EXPECT_FALSE(refused("set_project_agent_defaults", {{"project", key}, {"defaults", {{"agent", "nobody"}}}}).empty());
  EXPECT_FALSE(refused("set_project_agent_defaults", {{"project", key}, {"defaults", {{"agent", 3}}}}).empty());
  EXPECT_FALSE(refused("set_project_agent_defaults", {{"project", key}, {"defaults", "codex"}}).empty());
  EXPECT_FALSE(
      refused("set_project_agent_defaults", {{"project", key}, {"defaults", {{"agents", {{"codex", {{"effort", "huge"}}}}}}}})
          .empty());
  EXPECT_EQ(read_text(hub / "agent-defaults.json"), file) << "a refusal leaves the file as it was";
  EXPECT_EQ(refused("set_project_agent_defaults", {{"project", "../outside"}, {"defaults", Json::object()}}),
            hub_dir_of_project("../outside").error());
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

TEST_F(SessionCommands, ADirectMessageToAStartedAgentIsTypedIntoItsTerminal) {
  write_file(tools.path() / "script", "line ready for work\necho\n");
  std::string id = start();
  ASSERT_FALSE(id.empty());
  Json row = listed(id);
  // A channel of "@" and the session's author addresses that agent directly. The text has several
  // lines, and the check below looks for the last of them.
  Json sent = ok("send_message", {{"project", key},
                                  {"channel", "@" + row["author"].get<std::string>()},
                                  {"text", "/drops/frame-1.png\n\n1. the colour flips here"},
                                  {"replyTo", nullptr}});
  EXPECT_EQ(sent["delivery"], "delivered") << sent.dump();
  EXPECT_TRUE(shows(id, "the colour flips here")) << log_text();
}

TEST_F(SessionCommands, ARequestForASessionTheWindowShowsKeepsTheWindowsView) {
  write_file(tools.path() / "script", "line ready for work\necho\n");
  std::string id = start();
  ASSERT_FALSE(id.empty());
  // The viewer has to be attached before the message is sent, because the test is about which
  // connection the typing goes through.
  ASSERT_TRUE(attach_terminal(data, id, "view-1"));
  Json sent = ok("send_message", {{"project", key},
                                  {"channel", "@" + listed(id)["author"].get<std::string>()},
                                  {"text", "is the order sent?"},
                                  {"replyTo", nullptr}});
  EXPECT_EQ(sent["delivery"], "delivered") << sent.dump();
  EXPECT_TRUE(shows(id, "is the order sent?")) << log_text();
  // The host serves one viewer: typing through a second connection would have taken the
  // window's place, and the window's view would have ended.
  EXPECT_TRUE(terminal_attached(id));
  EXPECT_EQ(log_text().find(id + ": viewer dropped"), std::string::npos);
  detach_terminal(id, "view-1");
}

}  // namespace
}  // namespace bm::app::commands
