/*
 * Runs one agent tool as a child process in a worktree and turns its end into output, a timeout or
 * a start failure. A runner holds the data folder and the agent search path, which the usability
 * test and the run share, so an engine is looked for and started under the same PATH. A run builds
 * the engine's command, wraps it in a login shell, then spawns it with a deadline.
 */
#include "mission/adversary/adversary_runner.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "agent/engine.h"
#include "agent/engine_usable.h"
#include "git/output.h"
#include "mission/adversary/adversary_command.h"
#include "system/login_path.h"
#include "system/paths.h"
#include "workflow/step_process.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// An unset and an empty variable both fall back to the folder under home: with `.codex` that gives
// `<home>/.codex/config.toml`, while a value of `/tmp/c` gives `/tmp/c/config.toml`.
fs::path config_in(const char* variable, std::string_view under) {
  const char* value = std::getenv(variable);
  fs::path folder = value && *value ? fs::path(value) : system::home_dir() / under;
  return folder / "config.toml";
}

}  // namespace

std::optional<fs::path> companion_beside_program() {
  std::error_code ec;
  // Only the folder of this link is used. Where `/proc` can't be read, the result is none rather
  // than an exception.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path zor = self.parent_path() / "brindlemor-zor";
  if (!fs::is_regular_file(zor, ec)) return std::nullopt;
  return zor;
}

AdversaryRunner AdversaryRunner::for_this_process() {
  return AdversaryRunner(system::data_dir(), agent::agent_search_path());
}

std::vector<std::string> AdversaryRunner::adversary_candidates() const { return agent::read_agent_priority(m_data); }

bool AdversaryRunner::adversary_engine_usable(const std::string& engine) const {
  return agent::engine_usable_now(engine, m_data, m_agent_path);
}

AdversaryRunResult AdversaryRunner::run_adversary(std::string_view engine, const fs::path& worktree,
                                                  std::string_view prompt, std::chrono::nanoseconds limit,
                                                  const std::atomic<bool>& stop) const {
  auto command = adversary_command(engine, prompt, m_data, companion_beside_program(), config_in("CODEX_HOME", ".codex"),
                                   config_in("GROK_HOME", ".grok"));
  if (!command) return AdversaryStartFailed{fmt::format("no command for {}", engine)};
  // The user's profile may set PATH afresh: the agent search path goes back in front.
  std::vector<std::string> argv = {adversary_shell(), "-l", "-c",
                                   system::keep_path_prefix(system::KeptPath::Agent) + command->script,
                                   "brindlemor-adversary"};
  // After `-c` and the script, the next word becomes `$0`, so these arguments reach the script
  // from `$1` on.
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", m_agent_path}, {std::string(system::kept_path_variable(system::KeptPath::Agent)), m_agent_path}};
  env.insert(env.end(), command->env.begin(), command->env.end());
  if (stop.load()) return AdversaryStartFailed{"stopped before it started"};
  // Taken before the spawn, so the time spent starting the process counts against the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  workflow::StepCommand step;
  step.args = std::move(argv);
  step.folder = worktree;
  step.env = std::move(env);
  step.grace = std::chrono::seconds(5);
  step.stop_requested = workflow::stop_at(deadline);
  auto run = workflow::spawn_step_process(step);
  if (!run) return AdversaryStartFailed{run.error()};
  if (run->stopped) return AdversaryTimedOut{};
  // A tool ended by a signal has no exit code of its own.
  return AdversaryOutput{git::text_from_bytes(run->output), run->signal ? std::nullopt : run->exit_code};
}

}  // namespace bm::mission
