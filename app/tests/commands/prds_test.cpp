#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <signal.h>

#include <chrono>
#include <thread>

#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "hub_fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include <cstdlib>

namespace bm::app::commands {
namespace {

// Git for the fixture's repository, by absolute path so PATH cannot change it.
void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string command;
  for (const auto& a : argv) command += "'" + a + "' ";
  ASSERT_EQ(std::system((command + ">/dev/null 2>&1").c_str()), 0) << command;
}

void set_time(const fs::path& file, std::int64_t seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
}

class PrdCommandsTest : public HubCommandsTest {
 protected:
  fs::path folder() const { return project.path(); }
  fs::path prd(std::string_view slug, const fs::path& in) const {
    return in / "docs" / "prd" / (std::string(slug) + ".md");
  }
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  std::string refused(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  Json create(std::string_view title, Json targets = Json::array(), std::string_view idea = "") {
    return ok("create_prd", {{"project", key}, {"title", title}, {"idea", idea}, {"targets", targets}});
  }
};

TEST_F(PrdCommandsTest, CreatesReadsSavesAndDeletes) {
  EXPECT_EQ(ok("prds", {{"project", key}}), Json::array());
  Json made = create("Login & Sign-up", Json::array({"agents", "agents"}));
  EXPECT_EQ(made.at("slug"), "login-sign-up");
  EXPECT_EQ(made.at("path"), "docs/prd/login-sign-up.md");
  EXPECT_EQ(made.at("title"), "Login & Sign-up");
  EXPECT_TRUE(made.at("agentsMd").get<bool>());
  EXPECT_FALSE(made.at("claudeMd").get<bool>());
  EXPECT_NE(made.at("content").get<std::string>().find(
                "## Background and Goal\n- State why we are building this and what problem it solves.\n"),
            std::string::npos);
  std::string agents = read_text(folder() / "AGENTS.md");
  EXPECT_EQ(agents.find("docs/prd/login-sign-up.md)"), agents.rfind("docs/prd/login-sign-up.md)")) << agents;
  EXPECT_EQ(create("Login & Sign-up").at("slug"), "login-sign-up-2");
  EXPECT_EQ(create("?!").at("slug"), "prd");

  Json read = ok("read_prd", {{"project", key}, {"slug", "login-sign-up"}});
  EXPECT_EQ(read.at("content"), made.at("content"));
  std::vector<std::string> keys;
  for (auto it = read.begin(); it != read.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 8u);

  Json saved = ok("save_prd", {{"project", key}, {"slug", "login-sign-up"}, {"content", "# Sign in\nno newline"}});
  EXPECT_EQ(saved.at("title"), "Sign in");
  EXPECT_EQ(read_text(prd("login-sign-up", folder())), "# Sign in\nno newline");
  EXPECT_NE(read_text(folder() / "AGENTS.md").find("- [Sign in](docs/prd/login-sign-up.md)"), std::string::npos);
  Json listed = ok("prds", {{"project", key}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_FALSE(listed[0].contains("content"));

  EXPECT_EQ(ok("delete_prd", {{"project", key}, {"slug", "login-sign-up"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(prd("login-sign-up", folder())));
  EXPECT_EQ(read_text(folder() / "AGENTS.md").find("login-sign-up.md"), std::string::npos);
  EXPECT_EQ(ok("prds", {{"project", key}}).size(), 2u);
  // A slug without a file still resolves and leaves its references gone.
  EXPECT_EQ(ok("delete_prd", {{"project", key}, {"slug", "login-sign-up"}}), Json(nullptr));
}

TEST_F(PrdCommandsTest, SwitchesReferences) {
  create("Login");
  Json on = ok("set_prd_reference", {{"project", key}, {"slug", "login"}, {"target", "CLAUDE.md"}, {"enabled", true}});
  EXPECT_TRUE(on.at("claudeMd").get<bool>());
  Json off = ok("set_prd_reference", {{"project", key}, {"slug", "login"}, {"target", "claude"}, {"enabled", false}});
  EXPECT_FALSE(off.at("claudeMd").get<bool>());

  // A file that already names the PRD outside its block is left as the user wrote it.
  write_text(folder() / "AGENTS.md", "Always read docs/prd/login.md\n");
  Json same = ok("set_prd_reference", {{"project", key}, {"slug", "login"}, {"target", "agents"}, {"enabled", true}});
  EXPECT_TRUE(same.at("agentsMd").get<bool>());
  EXPECT_EQ(read_text(folder() / "AGENTS.md"), "Always read docs/prd/login.md\n");
}

TEST_F(PrdCommandsTest, RefusesInOneSentenceAndRecordsOnlyTheCoreFailures) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
    bool recorded;
  };
  create("Login");
  const std::vector<Case> cases = {
      {"prds", {{"project", "nope"}}, "This project's folder could not be found.", false},
      // A PRD gone from the disk is an expected answer of reading, never a fault.
      {"read_prd", {{"project", key}, {"slug", "ghost"}}, "PRD document not found.", false},
      {"read_prd", {{"project", key}, {"slug", "-draft"}}, "Invalid PRD file name.", true},
      {"save_prd", {{"project", key}, {"slug", "ghost"}, {"content", "x"}}, "PRD document not found.", true},
      {"create_prd", {{"project", key}, {"title", " "}, {"idea", ""}, {"targets", Json::array()}}, "Enter a PRD title.",
       true},
      {"create_prd",
       {{"project", key}, {"title", "Docs"}, {"idea", ""}, {"targets", Json::array({"docs"})}},
       "Unsupported instruction file: docs",
       true},
      {"set_prd_reference",
       {{"project", key}, {"slug", "login"}, {"target", "README"}, {"enabled", true}},
       "Unsupported instruction file: README",
       true},
  };
  for (const Case& c : cases) {
    reliability::clear_repeat_table();
    bm::testing::LogSince log;
    EXPECT_EQ(refused(c.command, c.args), c.error) << c.command;
    EXPECT_EQ(log.count("from command " + c.command + ": " + c.error), c.recorded ? 1u : 0u) << c.command << log.text();
  }
  EXPECT_FALSE(fs::exists(prd("docs", folder())));
  EXPECT_NE(refused("create_prd", {{"project", key}, {"title", "x"}, {"idea", ""}}).find("targets"), std::string::npos);

  reliability::clear_repeat_table();
  set_program_args({"--smoke"});
  bm::testing::LogSince smoke;
  EXPECT_EQ(refused("save_prd", {{"project", key}, {"slug", "ghost"}, {"content", ""}}), "PRD document not found.");
  EXPECT_EQ(smoke.count("from command save_prd"), 0u);
  set_program_args({});
}

TEST_F(PrdCommandsTest, WorksAcrossTheWorkBranchCheckout) {
  git(folder(), {"init", "-q", "-b", "main"});
  write_text(folder() / "README.md", "x\n");
  git(folder(), {"add", "."});
  git(folder(), {"commit", "-q", "-m", "init"});
  testing::TempDir wt_root;
  fs::path worktree = wt_root / "work";
  git(folder(), {"worktree", "add", "-q", "-b", "work", worktree.string()});
  bm::testing::ScopedEnv branch("BRINDLEMOR_WORK_BRANCH", "work");

  // New PRDs go to the work-branch checkout.
  create("Plan");
  EXPECT_TRUE(fs::exists(prd("plan", worktree)));
  EXPECT_FALSE(fs::exists(prd("plan", folder())));

  // The same slug in both: listed once with the newer copy; actions hit the newer copy.
  write_text(prd("both", folder()), "# Old copy\n");
  write_text(prd("both", worktree), "# New copy\n");
  set_time(prd("both", folder()), 1'700'000'000);
  set_time(prd("both", worktree), 1'700'000'100);
  Json listed = ok("prds", {{"project", key}});
  std::vector<std::string> titles;
  for (const auto& entry : listed) titles.push_back(entry.at("title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Plan", "New copy"}));
  EXPECT_EQ(ok("read_prd", {{"project", key}, {"slug", "both"}}).at("title"), "New copy");
  ok("delete_prd", {{"project", key}, {"slug", "both"}});
  EXPECT_TRUE(fs::exists(prd("both", folder())));
  EXPECT_EQ(ok("read_prd", {{"project", key}, {"slug", "both"}}).at("title"), "Old copy");
}

// A planning session through the real companion's terminal host, with the stand-in agent
// under the agent tool's name recording the command line it was started with.
class PrdSessionTest : public PrdCommandsTest {
 protected:
  void SetUp() override {
    PrdCommandsTest::SetUp();
    fs::create_symlink(bm::testing::built_program("bm-fake-agent"), tools.path() / "claude");
    write_text(tools.path() / "script", "line planning\nwait\n");
    const std::string path = tools.path().string() + ":" + std::getenv("PATH");
    write_text(bm::testing::test_home() / ".profile", "PATH=\"" + path + "\"\n");
    on_path.emplace("PATH", path.c_str());
    script.emplace("BM_FAKE_AGENT_SCRIPT", (tools.path() / "script").c_str());
    argv.emplace("BM_FAKE_AGENT_ARGV", (tools.path() / "argv.json").c_str());
  }
  void TearDown() override {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(system::data_dir() / "sessions", error))
      if (auto pid = agent::live_host_pid(entry.path() / "sock")) ::kill(*pid, SIGTERM);
    PrdCommandsTest::TearDown();
  }
  std::string started_argv() {
    for (int i = 0; i < 200 && !fs::exists(tools.path() / "argv.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(tools.path() / "argv.json") ? read_text(tools.path() / "argv.json") : std::string();
  }
  testing::TempDir tools{"bm-tools"};
  std::optional<testing::ScopedEnv> on_path, script, argv;
};

TEST_F(PrdSessionTest, StartsInThePrdFolderWithThePlanningPrompt) {
  {
    testing::ScopedEnv no_zor("BRINDLEMOR_ZOR", "/nonexistent/brindlemor-zor");
    if (!agent::find_zor_binary()) {
      EXPECT_EQ(refused("start_prd_session", {{"project", key}, {"slug", "ghost"}, {"engine", "claude"}}),
                "The app has no brindlemor-zor to start terminal sessions with.");
    }
  }
  testing::ScopedEnv zor("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  EXPECT_EQ(refused("start_prd_session", {{"project", key}, {"slug", "ghost"}, {"engine", "claude"}}),
            "PRD document not found.");
  EXPECT_FALSE(fs::exists(system::data_dir() / "sessions") && !fs::is_empty(system::data_dir() / "sessions"));

  create("Login");
  ok("set_prd_reference", {{"project", key}, {"slug", "login"}, {"target", "claude"}, {"enabled", true}});
  bm::testing::LogSince log;
  Json id = ok("start_prd_session", {{"project", key}, {"slug", "login"}, {"engine", "claude"}, {"idea", "  Accounts  "}});
  ASSERT_TRUE(id.is_string()) << id.dump();
  auto meta = agent::read_session_meta(system::data_dir() / "sessions" / id.get<std::string>());
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_TRUE(system::same_path(fs::path((*meta)["directory"].get<std::string>()), folder())) << meta->dump();
  const std::string args = started_argv();
  EXPECT_NE(args.find("Target PRD file: `docs/prd/login.md` (title: 'Login')"), std::string::npos) << args;
  EXPECT_NE(args.find("Initial idea and context: Accounts"), std::string::npos) << args;
  EXPECT_NE(args.find("keep all existing instructions in CLAUDE.md intact"), std::string::npos) << args;
  EXPECT_TRUE(log.has(fmt::format("started PRD session {} (claude) for login in {}", id.get<std::string>(), key)))
      << log.text();
}

}  // namespace
}  // namespace bm::app::commands
