// The whole road of a typed request through the real desktop program with no window on a
// private X display: the window command makes a mission with a pool worktree, its agent
// session runs under the companion's host, the stand-in agent works through the
// companion's MCP server, and the timer's grading round merges it into the work branch,
// or sends it back when its check fails. The test sees what the window would: command
// answers, "terminal" events and the mission list, all in their wire form.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "git/worktree_pool.h"
#include "hub/mission_files.h"
#include "road/road_home.h"

namespace bm::app::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;
using bm::testing::write_file;

// The stand-in's script: each agent reads the mission id from its prompt and the MCP
// configuration from its command line, as a real agent tool does.
std::string agent_script(const std::vector<std::string>& work) {
  std::string script;
  for (const auto& line : work) script += line + "\n";
  return script;
}
std::string mcp(const std::string& tool, const std::string& arguments) {
  return fmt::format(R"(mcp-call {{arg-after:--mcp-config}} brindlemor {} {{"id":{{number-after:Pass }},{}}})", tool,
                     arguments);
}

class DesktopRoad : public RoadHome {
 protected:
  DesktopRoad() : RoadHome("desktop-road", DataFolder::Named) {}
  fs::path bare = root / "origin.git";
  fs::path script = root / "agent-script";
  bm::testing::ScopedEnv script_env{"BM_FAKE_AGENT_SCRIPT", script.c_str()};
  // The agent's arguments are its command line, not commands.
  bm::testing::ScopedEnv argv_env{"BM_FAKE_AGENT_ARGV", (root / "agent-argv.json").c_str()};

  void SetUp() override {
    // The agent runs through the user's login shell: its profile puts the tool on PATH.
    make_home(fmt::format("PATH=\"{}:$PATH\"\nexport PATH\n", agents.string()));
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), agents / "claude");
    git_ok(root.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    git_ok(project, {"remote", "add", "origin", bare.string()});
    git_ok(project, {"push", "-q", "origin", "main"});
    // Agents may do everything, so their missions are graded by their checks.
    ASSERT_NO_FATAL_FAILURE(make_hub("all"));
  }

  std::unique_ptr<DesktopProgram> desktop;

  // The stand-in's script, then the real program reached through its loopback.
  void start_program(const std::vector<std::string>& work) {
    write_file(script, agent_script(work));
    desktop = std::make_unique<DesktopProgram>(bm::testing::built_program("brindlemor"), root.path());
    auto connected = desktop->connect(60s);
    ASSERT_TRUE(connected) << connected.error();
  }

  // The mission list the window gets next, as the answer of a planned request.
  Json next_list() const {
    auto list = desktop->invoke("start_new_mission", {{"project", hub_key}, {"goal", "Plan the release notes"}, {"runNow", false}});
    EXPECT_TRUE(list) << list.error();
    return list.value_or(Json());
  }

  fs::path hub_folder() const { return data / "hub" / hub_key; }
  std::optional<hub::Mission> stored(std::int64_t id) const { return hub::read_mission_file(hub_folder(), id); }

  // The mission of the list whose title starts as the request did.
  static Json listed(const Json& list, std::string_view title) {
    if (list.is_array())
      for (const auto& view : list)
        if (view.value("title", "").starts_with(title)) return view;
    return Json();
  }

  // Starts the typed request, attaches a terminal view to its session and waits for the
  // stand-in's last line on it; gives the mission's view and its session.
  std::pair<Json, std::string> start_request(DesktopProgram& program, const std::string& goal) {
    auto list = program.invoke("start_new_mission", {{"project", hub_key}, {"goal", goal}, {"agent", "claude"}});
    EXPECT_TRUE(list) << list.error() << program.output();
    if (!list) return {};
    Json view = listed(*list, goal.substr(0, 12));
    EXPECT_TRUE(view.is_object()) << list->dump(1);
    if (!view.is_object()) return {};
    std::int64_t id = view.at("id");
    std::optional<std::string> session;
    // Under memory pressure the start gate rightly holds the start until the machine has
    // room again; the deadline only guards against a start that never comes.
    EXPECT_TRUE(poll_until(200s, [&] { return (session = session_of(id)).has_value(); })) << said(program);
    if (!session) return {};
    auto attached = program.invoke("terminal_attach", {{"id", *session}, {"token", "view-1"}});
    EXPECT_TRUE(attached) << attached.error();
    bool done = poll_until(60s, [&] { return terminal_text(program, "view-1").find("agent done") != std::string::npos; });
    EXPECT_TRUE(done) << "the terminal showed: " << terminal_text(program, "view-1");
    return {view, *session};
  }
};

TEST_F(DesktopRoad, ATypedRequestIsWorkedByItsAgentAndMergedByTheGradingRound) {
  ASSERT_NO_FATAL_FAILURE(start_program({
                         "write-file greeting.txt hello\\n",
                         "commit feat: add the greeting",
                         mcp("mission_define",
                             R"("criteria":[{"text":"The greeting file says hello","check":"grep -q hello greeting.txt"}])"),
                         mcp("mission_finish", R"("summary":"Added the greeting file.")"),
                         "line agent done",
                         "wait",
                     }));
  DesktopProgram& program = *desktop;

  auto [view, session] = start_request(program, "Add a greeting file for new users");
  ASSERT_TRUE(view.is_object());
  std::int64_t id = view.at("id");
  // The list answered in wire form: the new mission in its pool worktree, with its agent.
  ASSERT_TRUE(view.at("directory").is_string()) << view.dump(1);
  fs::path worktree = view.at("directory").get<std::string>();
  EXPECT_TRUE(git::is_pool_slot_path(worktree.string())) << worktree;
  ASSERT_TRUE(view.at("baseBranch").is_string());
  std::string work_branch = view.at("baseBranch");
  ASSERT_TRUE(view.at("agent").is_string());
  // The session's own program is the companion's host, and the agent got its MCP wiring.
  auto host = agent::live_host_pid(data / "sessions" / session / "sock");
  ASSERT_TRUE(host.has_value()) << "no live host for " << session;
  std::ifstream comm(fmt::format("/proc/{}/comm", *host));
  std::string host_name;
  std::getline(comm, host_name);
  EXPECT_EQ(host_name, "brindlemor-zor");
  // The agent's MCP server is the companion's.
  Json argv = Json::parse(std::ifstream(root / "agent-argv.json"), nullptr, false);
  auto flag = std::find(argv.begin(), argv.end(), "--mcp-config");
  ASSERT_TRUE(flag != argv.end() && flag + 1 != argv.end()) << argv.dump();
  Json servers = Json::parse(std::ifstream((flag + 1)->get<std::string>()), nullptr, false);
  ASSERT_TRUE(servers.contains("mcpServers")) << servers.dump();
  const Json& server = servers["mcpServers"]["brindlemor"];
  EXPECT_EQ(fs::path(server.value("command", "")).filename(), "brindlemor-zor") << server.dump();
  EXPECT_EQ(server.value("args", Json::array()), Json::array({"mcp"})) << server.dump();
  // The terminal events carry what the window's view needs, as the page reads them.
  for (const auto& event : program.events())
    if (event.name == "terminal" && event.payload.contains("text")) {
      EXPECT_EQ(event.payload.value("token", ""), "view-1");
      EXPECT_EQ(event.payload.value("ended", true), false);
      EXPECT_TRUE(event.payload.at("status").is_null()) << event.payload.dump();
    }
  EXPECT_NE(terminal_text(program, "view-1").find("mcp-call mission_finish"), std::string::npos)
      << terminal_text(program, "view-1");

  ASSERT_TRUE(poll_until(120s, [&] {
    auto m = stored(id);
    return m && m->status == "merged";
  })) << encode_mission(*stored(id)) << said(program);
  auto merged = *stored(id);
  ASSERT_EQ(merged.criteria.size(), 1u);
  EXPECT_EQ(merged.criteria[0].passed, true) << "the grading round ran the check";
  EXPECT_EQ(git_ok(project, {"show", work_branch + ":greeting.txt"}), "hello\n");
  // The clean-up waits for the agent's turn, at most two minutes for a tool whose turn cannot be read.
  EXPECT_TRUE(poll_until(150s, [&] { return git::pool_slot_is_idle(worktree.string()); }))
      << "the worktree went back to the pool";

  // The next list the window gets shows the mission merged, with its check passed.
  Json later = next_list();
  Json after = listed(later, "Add a greeting");
  ASSERT_TRUE(after.is_object()) << later.dump(1);
  EXPECT_EQ(after.at("status"), "merged");
  EXPECT_EQ(after.at("criteria"), 1);
  EXPECT_EQ(after.at("passed"), 1) << after.dump(1);
  EXPECT_TRUE(program.wait_for_event(1s, [](const WindowEvent& e) {
    return e.name == "hub-changed" && e.payload.value("areas", Json()).dump().find("missions") != std::string::npos;
  })) << "the window was told the mission list changed";
}

TEST_F(DesktopRoad, AMissionWhoseCheckFailsAtGradingIsSentBack) {
  // The agent insists on finishing twice although its own check fails: the grading round decides.
  ASSERT_NO_FATAL_FAILURE(start_program({
                         "write-file status.txt half\\n",
                         "commit feat: record the status",
                         mcp("mission_define",
                             R"("criteria":[{"text":"The status file says ready","check":"grep -q ready status.txt"}])"),
                         mcp("mission_finish", R"("summary":"Recorded the status.")"),
                         mcp("mission_finish", R"("summary":"Recorded the status.")"),
                         "line agent done",
                         "wait",
                     }));
  DesktopProgram& program = *desktop;

  auto [view, session] = start_request(program, "Record the shop status");
  ASSERT_TRUE(view.is_object());
  std::int64_t id = view.at("id");
  // Finished, then graded and sent back: the round may be done before a look at the
  // finished state, so what is waited for is the round's own mark on the criterion.
  ASSERT_TRUE(poll_until(120s, [&] {
    auto m = stored(id);
    return m && !m->finished.value_or(false) && m->criteria.size() == 1 && m->criteria[0].passed.has_value();
  })) << encode_mission(*stored(id)) << said(program) << terminal_text(program, "view-1");
  auto back = *stored(id);
  EXPECT_NE(back.status, "merged");
  ASSERT_EQ(back.criteria.size(), 1u);
  EXPECT_EQ(back.criteria[0].passed, false);
  EXPECT_FALSE(git_try(project, {"cat-file", "-e", "brindlemor-work:status.txt"}).first)
      << "the failing work never reached the work branch";
  ASSERT_TRUE(back.directory);
  EXPECT_TRUE(fs::is_directory(*back.directory)) << "the agent keeps its worktree to fix the work";
  // The window's next list shows it at work again with its check failed.
  Json later = next_list();
  Json after = listed(later, "Record the shop");
  ASSERT_TRUE(after.is_object()) << later.dump(1);
  EXPECT_EQ(after.at("finished"), false);
  EXPECT_EQ(after.at("passed"), 0) << after.dump(1);
}

}  // namespace
}  // namespace bm::app::road
