// The real agent command-line tools started in a fresh worktree through the companion's
// terminal host, as a session starts them: after the trust stores were written the
// tool draws its first working screen, not its folder-trust question.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <variant>

#include "agent/agents_md.h"
#include "agent/session_host.h"
#include "agent/terminal_client.h"
#include "agent/trust_stores.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/model_stand_in.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/posix.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_text;
using bm::testing::write_file;

void git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@e"});
  reliability::ChildCommand command{"git", args, dir, {}, {}};
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

// Every process whose command line names the folder: the tool and the background
// servers it leaves behind in its home. Ended with the test.
void end_processes_under(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = system::posix::read_file(entry.path() / "cmdline");
    if (!cmdline || cmdline->find(folder.string()) == std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid != ::getpid()) ::kill(pid, SIGKILL);
  }
}

struct ToolCase {
  std::string tool;
  std::vector<std::string> env;          // besides HOME, PATH, TERM
  std::vector<std::string> past_trust;   // any of these on screen: the tool went on
  std::string question;                  // the tool's folder-trust question
};

// A home with an agent tool's own settings, the default data folder in it, a project
// and a linked worktree of it where the session's agent starts.
class RealAgentTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(temp.path());
    home = root / "home";
    project = home / "project";
    worktree = home / "wt";
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "a.txt", "a\n");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "start"});
    git(project, {"worktree", "add", "-q", "-b", "work", worktree.string()});
  }
  void TearDown() override { end_processes_under(root); }

  // The screen's text once it shows the question, or once it has shown one of `went_on`
  // for 5 s (a tool may draw its prompt before the question over it); after 40 s, what
  // it shows then.
  std::string screen_until(const fs::path& socket, const std::string& question, const std::vector<std::string>& went_on) {
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::optional<std::chrono::steady_clock::time_point> settled;
    while (std::chrono::steady_clock::now() < until) {
      auto peek = agent::peek_session_screen(socket, 40, 0, std::chrono::milliseconds(500));
      if (peek && std::holds_alternative<agent::PeekLines>(*peek)) {
        text.clear();
        for (const auto& line : std::get<agent::PeekLines>(*peek).lines) text += line + "\n";
        if (text.find(question) != std::string::npos) return text;
        for (const auto& want : went_on)
          if (!settled && text.find(want) != std::string::npos)
            settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (settled && std::chrono::steady_clock::now() > *settled) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return text;
  }

  // Starts the tool in `folder` under the companion's host, as a session would.
  std::string first_screen(const ToolCase& c, const fs::path& folder, const std::string& session) {
    fs::path socket = root / session / "sock";
    fs::create_directories(socket.parent_path());
    // The machine's sandbox marks would change what the tools ask; an empty value drops one.
    agent::EnvList env{{"HOME", home.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TERM", "xterm-256color"},
                       {"LANG", "C.UTF-8"}, {"IS_SANDBOX", ""}};
    for (const auto& pair : c.env) {
      auto eq = pair.find('=');
      env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    auto started = agent::spawn_session_host(testing::zor_program(), socket, folder, 120, 40,
                                             {bm::testing::agent_cli(c.tool).string()}, env);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return {};
    std::string text = screen_until(socket, c.question, c.past_trust);
    if (auto pid = agent::live_host_pid(socket)) ::kill(*pid, SIGTERM);
    return text;
  }

  bm::testing::TempDir temp{"bm-trust-agent"};
  fs::path root, home, project, worktree;
};

TEST_F(RealAgentTrust, TrustedWorktreesOpenWithoutTheToolsTrustQuestion) {
  // The model service is never reached: the tools only draw their first screens.
  std::vector<ToolCase> cases = {
      {"codex",
       {"CODEX_HOME=" + (home / ".codex").string(), "CODEX_API_KEY=test"},
       {"Ask Codex to do anything"},
       "Trust this folder?"},
      {"claude",
       {"ANTHROPIC_API_KEY=test", "ANTHROPIC_BASE_URL=http://127.0.0.1:9", "DISABLE_AUTOUPDATER=1",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1", "DISABLE_TELEMETRY=1"},
       {"Do you want to use this API key", "for shortcuts"},
       "Trust this repository?"},
  };
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv isolated{"BRINDLEMOR_HOME", nullptr};
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", nullptr};
  bm::testing::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", nullptr};
  fs::path data = home / ".brindlemor";
  fs::create_directories(data);

  // The tools' own settings, which the trust stores must keep byte for byte.
  std::string codex_settings =
      "model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\nname = \"stand-in\"\n"
      "base_url = \"http://127.0.0.1:9/v1\"\nenv_key = \"CODEX_API_KEY\"\nwire_api = \"responses\"\n";
  write_file(home / ".codex" / "config.toml", codex_settings);
  write_file(home / ".claude.json", "{\n  \"hasCompletedOnboarding\": true,\n  \"numStartups\": 3\n}\n");

  // Without the stores written the tools ask, so the screens below tell the two apart.
  for (const auto& c : cases) {
    std::string screen = first_screen(c, worktree, c.tool + "-before");
    EXPECT_NE(screen.find(c.question), std::string::npos) << c.tool << ":\n" << screen;
  }

  // What the tools left in their settings; every key of it must survive.
  std::string codex_before = read_text(home / ".codex" / "config.toml");
  auto claude_before = parse_json(read_text(home / ".claude.json"));
  ASSERT_TRUE(claude_before && claude_before->is_object());
  EXPECT_TRUE(codex_before.starts_with(codex_settings)) << codex_before;

  EXPECT_GT(agent::trust_project_folders(data, "codex", std::nullopt, worktree), 0);
  std::string codex_after = read_text(home / ".codex" / "config.toml");
  EXPECT_TRUE(codex_after.starts_with(codex_before)) << codex_after;
  for (const auto& folder : {worktree, project})
    EXPECT_NE(codex_after.find(fmt::format("[projects.\"{}\"]\ntrust_level = \"trusted\"\n", folder.string())),
              std::string::npos)
        << codex_after;
  auto claude_after = parse_json(read_text(home / ".claude.json"));
  ASSERT_TRUE(claude_after && claude_after->is_object());
  for (const auto& [key, value] : claude_before->items()) {
    if (key == "projects") continue;
    EXPECT_EQ((*claude_after)[key], value) << key;
  }
  std::vector<std::string> keys_before, keys_after;
  for (const auto& [key, value] : claude_before->items()) keys_before.push_back(key);
  for (const auto& [key, value] : claude_after->items()) keys_after.push_back(key);
  keys_after.resize(std::min(keys_after.size(), keys_before.size()));
  EXPECT_EQ(keys_after, keys_before) << "the tool's keys keep their order";
  for (const auto& folder : {worktree, project})
    EXPECT_EQ((*claude_after)["projects"][folder.string()]["hasTrustDialogAccepted"], true) << claude_after->dump(2);

  for (const auto& c : cases) {
    std::string screen = first_screen(c, worktree, c.tool + "-after");
    bool went_on = false;
    for (const auto& text : c.past_trust) went_on = went_on || screen.find(text) != std::string::npos;
    EXPECT_TRUE(went_on) << c.tool << ":\n" << screen;
    EXPECT_EQ(screen.find(c.question), std::string::npos) << c.tool << ":\n" << screen;
  }
}

TEST_F(RealAgentTrust, CodexReadsTheDeliveredRulesFromItsGlobalRuleFile) {
  Json turn = Json::object();
  turn["text"] = "Done.";
  Json conversation = Json::object();
  conversation["turns"] = Json::array({turn});
  Json script = Json::object();
  script["conversations"] = Json::array({conversation});
  bm::testing::ModelStandIn model(script);
  bm::testing::ScopedEnv home_env{"HOME", home.c_str()};
  bm::testing::ScopedEnv isolated{"BRINDLEMOR_HOME", nullptr};
  bm::testing::ScopedEnv codex_home{"CODEX_HOME", nullptr};
  fs::path data = home / ".brindlemor";
  fs::create_directories(data);
  write_file(home / ".codex" / "config.toml",
             fmt::format("model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
                         "name = \"stand-in\"\nbase_url = \"{}/v1\"\nenv_key = \"CODEX_API_KEY\"\n"
                         "wire_api = \"responses\"\n",
                         model.base_url()));
  write_file(home / ".codex" / "AGENTS.md", "USER RULE: answer in French.\n");

  agent::RulesDelivery delivered = agent::deliver_agent_rules(data);
  ASSERT_TRUE(delivered.codex);

  reliability::ChildCommand command{bm::testing::agent_cli("codex").string(),
                                    {"exec", "--skip-git-repo-check", "Say hello."},
                                    project,
                                    {},
                                    {}};
  command.base_env = bm::testing::agent_cli_env(model, home);
  command.base_env->push_back("CODEX_HOME=" + (home / ".codex").string());
  command.base_env->push_back("CODEX_API_KEY=test");
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(180), true);
  ASSERT_TRUE(out && out->success) << (out ? out->stdout_bytes + out->stderr_bytes : out.error());

  // What codex sent the model holds the user's own rule and the block, each once.
  auto turns = model.turns();
  ASSERT_FALSE(turns.empty());
  std::string sent = bm::testing::all_text(turns.front());
  EXPECT_NE(sent.find("USER RULE: answer in French."), std::string::npos) << sent.substr(0, 2000);
  EXPECT_NE(sent.find("# Brindlemor agent rules"), std::string::npos) << sent.substr(0, 2000);
  EXPECT_NE(sent.find("Tailoring: Brindlemor adapts to this user."), std::string::npos);
  EXPECT_EQ(sent.find("# Brindlemor agent rules"), sent.rfind("# Brindlemor agent rules"));
}

}  // namespace
}  // namespace bm::mcp
