// Saved vault variables reaching what runs for a project: the companion's `vault-env`
// answered by the broker's vault-env worker, the shells of a real agent session, and
// the after-merge scripts.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "agent/session_start.h"
#include "agent/terminal_client.h"
#include "broker/session_requests.h"
#include "broker/vault_broker.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "mission/after_merge/after_merge_step.h"
#include "info_tab_lock.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "vault/env_vars.h"
#include "vault/side_files.h"
#include "vault/vault_items.h"
#include "zor_process.h"

namespace bm::app::broker {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls for up to a minute; false when the condition never held.
bool eventually(const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A data folder of its own with a vault (its key in the folder, as for every custom
// data folder), a project folder and the broker serving the sessions' requests.
class VaultEnvFixture : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"bm-vault-env"};
  fs::path data = dir / "data";
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.c_str()};
  fs::path project = dir / "project";
  std::jthread broker;

  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(data / "hub");
    broker = std::jthread([folder = data](std::stop_token stop) { run_broker(folder, stop); });
  }

  // Saves (or changes) the env variable; the vault's revision moves on.
  void save(const std::string& name, const std::string& value, std::optional<std::string> only_for = std::nullopt) {
    auto items = vault::read_vault_items();
    ASSERT_TRUE(items) << items.error();
    vault::VaultItem item = vault::new_vault_item("env", name);
    for (const auto& existing : *items)
      if (existing.name == name) item = existing;
    item.password = value;
    item.projects = std::vector<std::string>{only_for.value_or(project.string())};
    auto saved = vault::save_vault_item(item);
    ASSERT_TRUE(saved) << saved.error();
  }
  void remove(const std::string& name) {
    auto items = vault::read_vault_items();
    ASSERT_TRUE(items) << items.error();
    for (const auto& existing : *items)
      if (existing.name == name) ASSERT_TRUE(vault::remove_vault_item(existing.id));
  }
};

using CompanionVaultEnv = VaultEnvFixture;

TEST_F(CompanionVaultEnv, TheBrokersWorkerAnswersTheCompanionWithTheSessionsProjectVariables) {
  save("TOKEN", "it's s3cret");
  save("API_URL", "https://api.example");
  save("OTHER", "not yours", "/somewhere/else");
  fs::path ipc = data / "sessions" / "s-env" / "ipc";
  fs::path bare = data / "sessions" / "s-bare" / "ipc";
  for (const auto& [folder, owner] :
       {std::pair{ipc, Json{{"directory", ""}, {"author", "ada"}, {"project", project.string()}}},
        std::pair{bare, Json{{"directory", ""}, {"author", "bob"}, {"project", ""}}}}) {
    fs::create_directories(folder / "requests");
    ASSERT_TRUE(agent::write_ipc_registration(data, folder, owner).has_value());
  }
  std::string rev = vault::read_vault_env_rev(data);
  auto vault_env = [&](const fs::path& folder, std::string form) {
    return mcp::testing::run_zor({"vault-env", form}, {},
                                 {{"BRINDLEMOR_HOME", data.string()},
                                  {"ZOR_IPC_DIR", folder.string()},
                                  {"BRINDLEMOR_HELPER", std::nullopt},
                                  {"BRINDLEMOR_VAULT_NAMES", "GONE TOKEN"}});
  };

  auto posix = vault_env(ipc, "--sh");
  EXPECT_EQ(posix.status, 0);
  EXPECT_EQ(posix.out, fmt::format("unset GONE\nexport API_URL='https://api.example'\nexport TOKEN='it'\\''s s3cret'\n"
                                   "export BRINDLEMOR_VAULT_REV='{}'\nexport BRINDLEMOR_VAULT_NAMES='API_URL TOKEN'\n",
                                   rev));
  auto powershell = vault_env(ipc, "--ps1");
  EXPECT_EQ(powershell.out,
            fmt::format("Remove-Item -Path 'Env:GONE' -ErrorAction SilentlyContinue\n"
                        "$env:API_URL = 'https://api.example'\n$env:TOKEN = 'it''s s3cret'\n"
                        "$env:BRINDLEMOR_VAULT_REV = '{}'\n$env:BRINDLEMOR_VAULT_NAMES = 'API_URL TOKEN'\n",
                        rev));

  // A session started outside any project is refused by the worker: the shell keeps what it had.
  bm::testing::LogSince log;
  auto refused = vault_env(bare, "--sh");
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(log.has("vault: vault_env by bob refused: the session names no project")) << log.text();
  EXPECT_TRUE(log.has("vault: vault-env refresh skipped: Saved info is only for agents the Brindlemor app started in a "
                      "project."))
      << log.text();
  EXPECT_FALSE(log.has("s3cret"));
}

// The companion's vault tools, over MCP, answered by the broker: a note saved by an
// agent reads back by its name, and a call without a name asks nothing.
TEST_F(CompanionVaultEnv, TheVaultToolsSaveListAndReadThroughTheBroker) {
  unlock_info_tab();
  fs::path ipc = data / "sessions" / "s-tools" / "ipc";
  fs::create_directories(ipc / "requests");
  ASSERT_TRUE(agent::write_ipc_registration(data, ipc, Json{{"directory", ""}, {"author", "ada"}, {"project", project.string()}})
                  .has_value());
  auto call = [](int id, std::string_view tool, const Json& arguments) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
               .dump() +
           "\n";
  };
  std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n" +
      call(2, "vault_put", {{"name", "  Office  "}, {"kind", "note"}, {"value", " Main St 1 "}}) +
      call(3, "vault_list", Json::object()) + call(4, "vault_get", {{"name", "Office"}}) +
      call(5, "vault_get", {{"name", "   "}}) + call(6, "vault_put", {{"value", "x"}}) +
      call(7, "vault_get", {{"name", "Office"}, {"reveal", "true"}});
  auto served = mcp::testing::run_zor({"mcp"}, input,
                                      {{"BRINDLEMOR_HOME", data.string()}, {"ZOR_IPC_DIR", ipc.string()},
                                       {"BRINDLEMOR_HELPER", std::nullopt}});
  std::map<int, Json> answers;
  std::istringstream lines(served.out);
  for (std::string line; std::getline(lines, line);) {
    Json message = Json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"].is_number_integer())
      answers[message["id"].get<int>()] = message;
  }
  auto text_of = [&](int id) {
    const Json& result = answers[id]["result"];
    return std::pair{result.value("isError", false), result["content"][0].value("text", std::string())};
  };
  EXPECT_EQ(text_of(2), std::pair(false, std::string("Saved \"Office\" (note) in the 'Info' tab, for this project only. "
                                                      "Read it with vault_get.")))
      << served.out << served.err;
  auto [list_error, list] = text_of(3);
  EXPECT_FALSE(list_error);
  EXPECT_NE(list.find("- Office [note]"), std::string::npos) << list;
  auto [get_error, got] = text_of(4);
  EXPECT_FALSE(get_error);
  EXPECT_NE(got.find("call again with reveal true"), std::string::npos) << got;
  EXPECT_EQ(got.find("Main St"), std::string::npos) << "shown without reveal: " << got;
  auto [shown_error, shown] = text_of(7);
  EXPECT_FALSE(shown_error);
  EXPECT_NE(shown.find(" Main St 1 "), std::string::npos) << "the value is kept as given: " << shown;
  EXPECT_EQ(text_of(5), std::pair(true, std::string("vault_get needs name: one vault_list shows.")));
  EXPECT_EQ(text_of(6), std::pair(true, std::string("vault_put needs name: what the item is called in the 'Info' tab.")));
  // The saved note is the project's own.
  auto items = vault::read_vault_items();
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().name, "Office");
  EXPECT_EQ(items->front().projects, std::vector<std::string>{project.string()});
}

// A real agent session: the companion's terminal host runs the agent stand-in, whose
// shell commands run in bash as an agent tool's do, sourcing the session's loader.
class AgentShellVaultEnv : public VaultEnvFixture {
 protected:
  fs::path out = dir / "out";
  std::string id;

  void TearDown() override {
    if (!id.empty())
      if (auto pid = agent::live_host_pid(data / "sessions" / id / "sock")) ::kill(*pid, SIGTERM);
  }

  // One shell of the agent: what it printed of the variables, once it is written whole.
  static std::string shell_step(const fs::path& file) {
    return fmt::format("shell {{ printenv TOKEN || echo TOKEN unset; printenv NEWER || echo NEWER unset; }} > {0}.part "
                       "&& mv {0}.part {0}",
                       file.string());
  }
  std::string read_when_written(const fs::path& file) {
    EXPECT_TRUE(eventually([&] { return fs::exists(file); })) << file;
    return bm::testing::read_text(file);
  }
  void type(const std::string& text) {
    auto typed = agent::type_request_into_session(data, id, text);
    ASSERT_TRUE(typed) << typed.error();
  }
};

TEST_F(AgentShellVaultEnv, ShellsGetTheSavedVariablesAndFollowChangesAndRemovals) {
  save("TOKEN", "first");
  fs::create_directories(out);
  std::vector<std::string> script = {bm::testing::built_program("bm-fake-agent").string(),
                                     shell_step(out / "1.txt"),
                                     "expect go-2",
                                     shell_step(out / "2.txt"),
                                     "expect go-3",
                                     shell_step(out / "3.txt"),
                                     "wait"};
  agent::SessionLaunch launch;
  launch.engine = "claude";
  launch.cwd = project.string();
  launch.project = project.string();
  launch.name = "Claude 1A2B";
  bm::testing::LogSince log;
  auto started = agent::start_agent_session(
      data, bm::testing::built_program("brindlemor-zor"), launch, std::nullopt, false,
      [&](const std::string&, const std::string&, const agent::ToolContext&) {
        return std::optional<std::vector<std::string>>(script);
      });
  ASSERT_TRUE(started) << started.error();
  id = *started;

  // Saved before the start: the session's environment carries it.
  EXPECT_EQ(read_when_written(out / "1.txt"), "first\nNEWER unset\n") << log.text();

  // Changed and added while it runs: the next shell's loader asks the companion.
  save("TOKEN", "second");
  save("NEWER", "added later");
  type("go-2");
  EXPECT_EQ(read_when_written(out / "2.txt"), "second\nadded later\n") << log.text();

  // Removed: the next shell no longer has it, though the session started with it.
  remove("TOKEN");
  type("go-3");
  EXPECT_EQ(read_when_written(out / "3.txt"), "TOKEN unset\nadded later\n") << log.text();
  EXPECT_FALSE(log.has("vault-env refresh skipped")) << log.text();
}

// The after-merge step of a merged mission, as the desktop program runs it once its
// start has installed the vault's reader.
TEST(AfterMergeVaultEnv, TheStepSeesTheProjectsSavedVariables) {
  bm::testing::TempDir dir{"bm-after-merge-vault"};
  fs::path data = dir / "data";
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.c_str()};
  bm::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  git::testing::Repo repo{"target"};
  hub::reset_hub_caches_for_testing();
  fs::path hub = data / "hub" / "shop-0a1b2c3d";
  ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
  bm::testing::write_file(data / "grade-missions", "on");
  repo.write(".brindlemor/after-merge.sh", "printf %s \"$DEPLOY_KEY\" > key.out\n");

  vault::VaultItem item = vault::new_vault_item("env", "DEPLOY_KEY");
  item.password = "k-123";
  item.projects = std::vector<std::string>{repo.path().string()};
  ASSERT_TRUE(vault::save_vault_item(item));

  mission::AfterMergeJob job{"main", repo.path(), {"a.txt"}, hub, std::nullopt, 4};
  mission::AfterMergeOptions options;
  install_vault_env_source();
  bm::testing::LogSince log;
  auto outcome = mission::run_after_merge_step(job, options);
  EXPECT_TRUE(outcome.passed) << outcome.text;
  EXPECT_EQ(git::testing::read_file(repo / "key.out"), "k-123");
  EXPECT_TRUE(log.has("mission: [after-merge] mission 4 gets 1 saved variable(s): DEPLOY_KEY")) << log.text();
  EXPECT_FALSE(log.has("k-123"));

  // A hub name that would leave the hub folder, or a hub that records no project, gets none.
  EXPECT_EQ(vault::vault_env_vars("shop-0a1b2c3d").size(), 1u);
  EXPECT_TRUE(vault::vault_env_vars("../hub/shop-0a1b2c3d").empty());
  EXPECT_TRUE(vault::vault_env_vars("no-such-hub").empty());
  vault::set_env_var_source({});
}

}  // namespace
}  // namespace bm::app::broker
