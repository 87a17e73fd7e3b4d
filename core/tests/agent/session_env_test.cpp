// The environment a session's program gets, and the live vault loader run by real shells.
#include "agent/session_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "agent/session_host.h"
#include "agent/session_vault.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/app_log.h"
#include "vault/vault_items.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

using bm::testing::write_file;

// What the child would see of the list: the last pair of a name, empty meaning unset.
std::map<std::string, std::string> effective(const EnvList& env) {
  // Pairs are applied in order, so a later one overrides an earlier one both ways: a value
  // followed by an empty one ends up absent, and an empty one followed by a value ends up set.
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : env) {
    if (value.empty())
      out.erase(name);
    else
      out[name] = value;
  }
  return out;
}

// Tells an explicit removal from a name that was never listed, which effective() cannot do. The
// search runs from the back because the last pair of a name decides.
bool removes(const EnvList& env, std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == name) return it->second.empty();
  return false;
}

// Every plan in a test shares one session folder and one launch, so files and settings from an
// earlier step are still there for the next.
class SessionEnv : public ::testing::Test {
 protected:
  SessionEnv() {
    fs::create_directories(session / "ipc");
    launch.cwd = "/src/p";
    launch.project = "/src/p";
    launch.hub = (data / "hub").string();
  }
  // Changes only the engine, so a test sets the other launch fields first. A failed plan is
  // reported and gives an empty list, and the test runs on.
  EnvList plan(std::string engine) {
    launch.engine = std::move(engine);
    auto made = session_start_plan(data.path(), "/opt/bm/brindlemor-zor", session, launch, std::nullopt);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? made->env : EnvList{};
  }

  bm::testing::TempDir data;
  // Must follow data, because members are initialised in the order they are declared.
  fs::path session = data / "sessions" / "AB12CD34";
  SessionLaunch launch;
};

TEST_F(SessionEnv, StartsWithTheCompanionsVariablesInOrder) {
  EnvList env = plan("claude");
  // Stops the test here if the list is short, since the loop below indexes seven pairs.
  ASSERT_GE(env.size(), 7u);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 7; ++i) first.push_back(env[i].first);
  EXPECT_EQ(first, (std::vector<std::string>{"PATH", "BRINDLEMOR_HOME", "BRINDLEMOR_PROJECT", "BRINDLEMOR_ZOR",
                                             "BRINDLEMOR_LANGUAGE", "ZOR_IPC_DIR", "ZOR_ENGINE"}));
  auto seen = effective(env);
  EXPECT_EQ(seen["BRINDLEMOR_HOME"], data.path().string());
  EXPECT_EQ(seen["BRINDLEMOR_ZOR"], "/opt/bm/brindlemor-zor");
  EXPECT_EQ(seen["ZOR_IPC_DIR"], (session / "ipc").string());
  EXPECT_EQ(seen["ZOR_ENGINE"], "claude");
  EXPECT_EQ(seen["BRINDLEMOR_AGENT"], "claude");
  EXPECT_EQ(seen["BASH_DEFAULT_TIMEOUT_MS"], "1800000");
  // The login-shell wrapper puts the session's PATH back after the user's profile.
  EXPECT_EQ(seen["BRINDLEMOR_AGENT_PATH"], seen["PATH"]);
  // Bash reads the file named by BASH_ENV when it runs a script or command, and zsh takes its
  // start files from ZDOTDIR, so both kinds of shell pass through the session folder.
  EXPECT_EQ(seen["BASH_ENV"], (session / "vault-env.sh").string());
  EXPECT_EQ(seen["ZDOTDIR"], (session / "zdotdir").string());
  EXPECT_EQ(seen["COLORTERM"], "truecolor");
  // An explicit removal, so that a value inherited from the parent process cannot reach the
  // program.
  EXPECT_TRUE(removes(env, "BRINDLEMOR_GUARD_DIR"));
  EXPECT_TRUE(fs::exists(session / "hooks.json"));
}

TEST_F(SessionEnv, AShellGetsColoursButNoAgentVariables) {
  auto env = plan("shell");
  auto seen = effective(env);
  for (const char* absent : {"BASH_DEFAULT_TIMEOUT_MS", "BASH_MAX_TIMEOUT_MS", "BRINDLEMOR_AGENT",
                             "BRINDLEMOR_GUARD_DIR", "BASH_ENV", "BRINDLEMOR_VAULT_REV"})
    EXPECT_FALSE(seen.contains(absent)) << absent;
  // Absence from the list would let an inherited value through, so the name has to be listed as
  // removed.
  EXPECT_TRUE(removes(env, "BRINDLEMOR_AGENT"));
  for (const char* present :
       {"COLORTERM", "COLORFGBG", "AGY_CLI_DISABLE_AUTO_UPDATE", "PYTHONIOENCODING", "ZOR_IPC_DIR"})
    EXPECT_TRUE(seen.contains(present)) << present;
}

TEST_F(SessionEnv, CustomPairsWinAndAnEmptyValueRemoves) {
  // These two are put into the test's own environment, as when the companion is itself started
  // from inside such a tool.
  bm::testing::ScopedEnv marker("CLAUDE_CODE_ENTRYPOINT", "cli");
  bm::testing::ScopedEnv code("CLAUDECODE", "1");
  launch.project = "";
  // Covers an override, a removal by empty value and a name in lower case, which must keep its
  // spelling.
  launch.env = {{"PATH", "/only/here"}, {"TERM_PROGRAM", ""}, {"claude_config_dir", "/acct"}};
  auto env = plan("claude");
  auto seen = effective(env);
  EXPECT_EQ(seen["PATH"], "/only/here");
  // The copy has to follow the custom PATH, or the login-shell wrapper would put a different one
  // back.
  EXPECT_EQ(seen["BRINDLEMOR_AGENT_PATH"], "/only/here");
  EXPECT_FALSE(seen.contains("BRINDLEMOR_PROJECT"));
  EXPECT_TRUE(removes(env, "BRINDLEMOR_PROJECT"));
  EXPECT_TRUE(removes(env, "TERM_PROGRAM"));
  EXPECT_TRUE(removes(env, "CLAUDE_CODE_ENTRYPOINT"));
  EXPECT_TRUE(removes(env, "CLAUDECODE"));
  EXPECT_EQ(seen["claude_config_dir"], "/acct");
}

TEST_F(SessionEnv, TavAndCodexGetTheirOwnPairs) {
  // Surrounding spaces are trimmed from the effort. The value "default" below sets no variable at
  // all.
  launch.effort = " high ";
  EXPECT_EQ(effective(plan("tav"))["TAV_EFFORT"], "high");
  launch.effort = "default";
  EXPECT_FALSE(effective(plan("tav")).contains("TAV_EFFORT"));
  // The variable's name is built from the server and the header in capitals, with the dash as an
  // underscore: "docs" and "x-key" give DOCS_X_KEY.
  write_file(session / "mcp.json", R"({"mcpServers":{"docs":{"type":"http","url":"u","headers":{"x-key":"s3"}}}})");
  EXPECT_EQ(effective(plan("codex"))["BRINDLEMOR_MCP_HDR_DOCS_X_KEY"], "s3");
  EXPECT_EQ(effective(plan("dadi"))["BRINDLEMOR_MCP_CONFIG"], (session / "mcp.json").string());
  auto grok = effective(plan("grok"));
  // Either theme is accepted because the choice is not fixed by this test.
  EXPECT_TRUE(grok["GROK_THEME"] == "groknight" || grok["GROK_THEME"] == "grokday");
}

TEST_F(SessionEnv, GrokReachesTheHubThroughTheCompanion) {
  bm::testing::TempDir grok("bm-grok");
  // Points Grok's home at a temporary folder, so the rewrite below cannot touch the user's real
  // config.toml.
  bm::testing::ScopedEnv home("GROK_HOME", grok.path().c_str());
  write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"/opt/hub/velmora-mcp serve"})");
  write_file(grok / "config.toml", "[mcp_servers.velmora-mcp]\ncommand = \"/opt/hub/velmora-mcp\"\n");
  // Only the program is passed on; the argument "serve" is dropped.
  EXPECT_EQ(effective(plan("claude"))["BRINDLEMOR_HUB_CMD"], "/opt/hub/velmora-mcp");
  std::ifstream before(grok / "config.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}),
            "[mcp_servers.velmora-mcp]\ncommand = \"/opt/hub/velmora-mcp\"\n")
      << "only a Grok session changes Grok's file";
  // Called for its effect on config.toml, so the returned list is ignored.
  plan("grok");
  std::ifstream after(grok / "config.toml");
  std::string text(std::istreambuf_iterator<char>(after), {});
  EXPECT_NE(text.find("command = \"/bin/sh\"\nargs = [\"-c\""), std::string::npos) << text;
  EXPECT_NE(text.find("hub-bridge"), std::string::npos) << text;
}

TEST(SessionColours, FollowTheAppearanceBeforeTheDesktop) {
  // In the first two cases the desktop flag says the opposite of the setting, which shows that the
  // setting wins. With "system" the flag decides.
  EXPECT_EQ(color_fg_bg("dark", false), "15;0");
  EXPECT_EQ(color_fg_bg("light", true), "0;15");
  EXPECT_EQ(color_fg_bg("system", true), "15;0");
  EXPECT_EQ(color_fg_bg("system", false), "0;15");
}

TEST(EnvList, FoldsIntoSetAndRemove) {
  reliability::ChildCommand command;
  // A ends empty and is removed, B goes from 2 to 3, and C is emptied and then set to 4. Each name
  // lands in just one of the two results.
  apply_env_list({{"A", "1"}, {"B", "2"}, {"A", ""}, {"B", "3"}, {"C", ""}, {"C", "4"}}, command);
  EXPECT_EQ(command.env_set, (EnvList{{"B", "3"}, {"C", "4"}}));
  EXPECT_EQ(command.env_remove, (std::vector<std::string>{"A"}));
}

TEST(PaneSize, IsReadFromTheDataFolder) {
  bm::testing::TempDir data;
  write_file(data / "terminal-size", "150 40\n");
  EXPECT_EQ(last_pane_size(data.path()), (std::pair{150u, 40u}));
  bm::testing::TempDir other;
  EXPECT_EQ(last_pane_size(other.path()), std::nullopt);
}

// Runs a shell command and gives its output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  // A pipe that failed to open skips the loop and gives an empty string, which matches none of the
  // expected outputs. Reading goes on to the end before the pipe is closed.
  for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  if (pipe) ::pclose(pipe);
  return out;
}

TEST(VaultLoader, BringsInVariablesSavedAfterTheStart) {
  bm::testing::TempDir data;
  fs::path session = data / "S";
  fs::create_directories(session);
  write_file(data / "vault-env.rev", "3\n");
  fs::path zor = data / "zor";
  write_file(zor, "#!/bin/sh\n[ \"$1 $2\" = \"vault-env --sh\" ] && echo \"export SAVED_TOKEN=fresh\"\n");
  fs::permissions(zor, fs::perms::owner_all);
  EnvList env;
  // Records revision 3 as the state at the start, against which the loader compares the file
  // later.
  write_vault_env_loader(data.path(), session, vault_env_revision(data.path()), {"A", "B"}, env);
  auto seen = effective(env);
  EXPECT_EQ(seen["BRINDLEMOR_VAULT_REV"], "3");
  EXPECT_EQ(seen["BRINDLEMOR_VAULT_NAMES"], "A B");
  for (const char* file : {".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout"})
    EXPECT_TRUE(fs::exists(session / "zdotdir" / file)) << file;

  // Passes the variables through env in single quotes, so a value that held a single quote would
  // break the command.
  std::string prefix = "env";
  for (const auto& [name, value] : seen) prefix += " " + name + "='" + value + "'";
  prefix += " BRINDLEMOR_HOME='" + data.path().string() + "' BRINDLEMOR_ZOR='" + zor.string() + "'";
  // The single quotes leave ${SAVED_TOKEN:-none} for the inner bash to expand, after its start
  // file has been read.
  std::string probe = " bash -c 'echo \"token=${SAVED_TOKEN:-none}\"'";
  EXPECT_EQ(run(prefix + probe), "token=none\n") << "nothing changed since the start";
  // 4 differs from the 3 in the environment, so the loader fetches the variables again.
  write_file(data / "vault-env.rev", "4\r\n");
  EXPECT_EQ(run(prefix + probe), "token=fresh\n");
  // An interactive sh reads the file named by ENV instead of BASH_ENV, so this covers the other
  // way in.
  EXPECT_EQ(run(prefix + " sh -i -c 'echo \"token=${SAVED_TOKEN:-none}\"' 2>/dev/null </dev/null"), "token=fresh\n");
  // The second BRINDLEMOR_HOME on the command line replaces the first, and the loader then leaves
  // the shell alone.
  EXPECT_EQ(run(prefix + " BRINDLEMOR_HOME=/other" + probe), "token=none\n") << "another data folder's shell";
}

TEST(VaultLoader, AnAgentSessionStartsWithItsProjectsSavedVariablesBehindItsOwnPairs) {
  bm::testing::TempDir dir;
  // save_vault_item is given no folder, so this variable is what directs it to the temporary one.
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", (dir / "data").c_str());
  fs::path data = dir / "data";
  fs::path session = data / "sessions" / "S";
  fs::create_directories(session);
  EnvList bare{{"API", "built"}};
  add_session_vault_env(data, session, "/src/p", bare);
  EXPECT_EQ(bare.front(), (std::pair<std::string, std::string>{"API", "built"})) << "no vault, nothing saved";
  EXPECT_EQ(effective(bare)["BRINDLEMOR_VAULT_NAMES"], "");

  // The ASSERT returns from the lambda only, so a failed save is reported while the test
  // continues. Leaving projects unset makes an item apply to any project.
  auto saved = [](std::string name, std::string value, std::optional<std::vector<std::string>> projects) {
    auto item = vault::new_vault_item("env", name);
    item.password = std::move(value);
    item.projects = std::move(projects);
    auto done = vault::save_vault_item(item);
    ASSERT_TRUE(done) << done.error();
  };
  saved("TOKEN", "t0k", std::vector<std::string>{"/src/p"});
  saved("API", "from-vault", std::nullopt);
  saved("ELSEWHERE", "x", std::vector<std::string>{"/src/q"});
  bm::testing::LogSince log;
  EnvList env{{"API", "built"}};
  add_session_vault_env(data, session, "/src/p", env);
  ASSERT_GE(env.size(), 3u);
  // Saved variables go in front of the existing pairs. As the last pair of a name wins, "built"
  // beats "from-vault" without the vault's pair being taken out.
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"API", "from-vault"}));
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"TOKEN", "t0k"}));
  EXPECT_EQ(env[2], (std::pair<std::string, std::string>{"API", "built"}));
  auto seen = effective(env);
  EXPECT_EQ(seen["API"], "built");
  EXPECT_EQ(seen.count("ELSEWHERE"), 0u);
  // API is still listed although the session's own pair overrides it.
  EXPECT_EQ(seen["BRINDLEMOR_VAULT_NAMES"], "API TOKEN");
  EXPECT_EQ(seen["BRINDLEMOR_VAULT_REV"], vault_env_revision(data));
  EXPECT_TRUE(log.has("session: interactive session gets 2 saved vault variable(s): API, TOKEN")) << log.text();
  // The log may name the variables but must not show their values.
  EXPECT_FALSE(log.has("t0k"));

  // Without a project nothing is brought in, not even API, which is tied to no project.
  EnvList no_project;
  add_session_vault_env(data, session, "", no_project);
  EXPECT_EQ(effective(no_project)["BRINDLEMOR_VAULT_NAMES"], "");
  EXPECT_EQ(effective(no_project).count("TOKEN"), 0u);
}

TEST(VaultLoader, ChainsTheUsersOwnStartFilesButNeverItself) {
  // The spaces around the path are there to be trimmed.
  bm::testing::ScopedEnv bash_env("BASH_ENV", " /home/u/.bashrc ");
  // ENV already points at a loader, recognised by its ending. Chaining to it would make the loader
  // read itself, so there is no target.
  bm::testing::ScopedEnv env_file("ENV", "/x/sessions/S/vault-env.sh");
  bm::testing::ScopedEnv saved("BRINDLEMOR_ORIG_ENV", nullptr);
  EXPECT_EQ(inherited_loader_target("BRINDLEMOR_ORIG_BASH_ENV", "BASH_ENV", "/vault-env.sh"), "/home/u/.bashrc");
  EXPECT_EQ(inherited_loader_target("BRINDLEMOR_ORIG_ENV", "ENV", "/vault-env.sh"), std::nullopt);
  // The saved original is used even while ENV names a loader, so the user's own file survives a
  // session started inside another.
  bm::testing::ScopedEnv outer("BRINDLEMOR_ORIG_ENV", "/home/u/.shrc");
  EXPECT_EQ(inherited_loader_target("BRINDLEMOR_ORIG_ENV", "ENV", "/vault-env.sh"), "/home/u/.shrc");
}

}  // namespace
}  // namespace bm::agent
