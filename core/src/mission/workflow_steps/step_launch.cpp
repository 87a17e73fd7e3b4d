/*
 * Turns one shell or agent step into a running process and its result into a StepOutcome.
 * run_process_step gathers the saved variables, asks build_step_command for the command line, adds
 * the run, hand-off and engine variables, then blocks in spawn_step_process. run_shell_step comes
 * before it for shell steps: it tries to take over a process recorded by an earlier launch and
 * starts a new one only when that gives nothing. The two share context.slots->shell_step, guarded
 * by the slots' mutex, which tells the launcher which run and step index a detached process
 * belongs to.
 */
#include "mission/workflow_steps/step_launch.h"

#include <filesystem>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "agent/account_folders.h"
#include "agent/antigravity_plugin.h"
#include "agent/engine_defaults.h"
#include "agent/grok_hub_route.h"
#include "agent/session_helpers.h"
#include "agent/session_ipc.h"
#include "agent/tav_launch.h"
#include "agent/trust_stores.h"
#include "git/protected.h"
#include "mission/launch/agent_invocation.h"
#include "mission/workflow_steps/step_command.h"
#include "system/language.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/paths.h"
#include "system/text.h"
#include "vault/master_key.h"
#include "vault/vault_items.h"
#include "workflow/follow_up.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/shell_takeover.h"
#include "workflow/step_output.h"
#include "workflow/step_process.h"

namespace bm::mission {
namespace fs = std::filesystem;
using workflow::RunContext;
using workflow::StepOutcome;
using Env = std::vector<std::pair<std::string, std::string>>;

namespace {

void log(const std::string& line) { system::log_line("workflow", line); }

// The wrapper that lets a detached shell step leave its output and exit status in files.
constexpr std::string_view kDetachScript =
    "o=$1; e=$2; shift 2; \"$@\" >>\"$o\" 2>&1 </dev/null; c=$?; printf '%s\\n' \"$c\" >\"$e.tmp\" && mv -f "
    "\"$e.tmp\" \"$e\"; exit \"$c\"";

// The project's saved variables, by name, when the vault can be opened without asking.
std::map<std::string, std::string> saved_variables(const RunContext& context, const fs::path& project) {
  // Each early return means no saved variables, and the step still runs without them. Only "env"
  // items with both a name and a value count, and when two items share a name the later one wins.
  // The map sorts by name, so the environment and the log line keep a stable order.
  std::error_code error;
  if (!fs::is_regular_file(context.data / "vault.sealed", error)) return {};
  if (vault::keyring_lock_file() == 1) return {};
  auto items = vault::items_for_project(project.string());
  if (!items) return {};
  std::map<std::string, std::string> vars;
  for (const auto& item : *items)
    if (item.kind == "env" && !item.name.empty() && !item.password.empty()) vars[item.name] = item.password;
  return vars;
}

// Grok's own configuration file, under `GROK_HOME` when it is set.
fs::path grok_config_file() {
  // An empty GROK_HOME counts as unset, so the path then falls back to .grok in the home folder.
  const char* home = std::getenv("GROK_HOME");
  return (home && *home ? fs::path(home) : system::home_dir() / ".grok") / "config.toml";
}

std::string processors_capped() {
  // hardware_concurrency may return 0 when the number is unknown, and the clamp makes that 1. A
  // machine with 16 processors gives "4", one with 2 gives "2".
  unsigned count = std::thread::hardware_concurrency();
  return std::to_string(std::clamp(count, 1u, 4u));
}

}  // namespace

// An empty `engine` means no engine choice was made, as for shell steps. `retry_allowed` is false
// on the second pass of the effort retry at the end, which keeps the recursion to one level.
StepOutcome run_process_step(const RunContext& context, const workflow::Step& step, const workflow::Workflow& workflow,
                             std::int64_t run, std::string_view source, const std::optional<StepEngine>& engine,
                             const workflow::BotHandoff* handoff, bool retry_allowed,
                             const std::optional<std::string>& model) {
  StepOutcome outcome;
  const bool korean = system::ui_is_korean();
  const std::string description = workflow::describe_step(step);
  // Saved variables, BRINDLEMOR_PROJECT and the work branch come from this folder, while the
  // process itself starts in context.project_folder. The two differ when the steps run in a
  // worktree.
  const fs::path effective = effective_project_folder(context);

  Env env;
  auto vars = saved_variables(context, effective);
  std::vector<std::string> names;
  for (const auto& [name, value] : vars) {
    env.emplace_back(name, value);
    names.push_back(name);
  }
  // Only the names are logged or handed to the command builder; the values go into the environment
  // alone.
  if (!names.empty()) log(fmt::format("step gets {} saved variable(s): {}", names.size(), fmt::join(names, ", ")));

  auto built = build_step_command(context, step, workflow, run, source, handoff, names);
  if (!built) {
    outcome.output = std::string(korean ? "이 에이전트를 실행할 방법을 모릅니다. 단계를 다시 만들어 주세요."
                                        : "There is no way to run this agent. Make the step again.") +
                     "\n";
    outcome.not_started = fmt::format("no command for {}", description);
    return outcome;
  }
  // Only argv is moved out. The effort, tools, companion and browser of `built` are still read
  // further down.
  std::vector<std::string> args = std::move(built->argv);
  if (model && !model->empty()) args = agent::add_model_arg_if_valid(std::move(args), model);

  // The IPC token is handed over only when the workflow's approval is "all"; other steps do not
  // get the variable from here.
  if (context.approval == "all") env.emplace_back("BRINDLEMOR_IPC_TOKEN", agent::ipc_token());
  // A job count already set in this program's own environment is left to stand.
  if (!std::getenv("CARGO_BUILD_JOBS")) env.emplace_back("CARGO_BUILD_JOBS", processors_capped());
  env.emplace_back("PATH", context.search_path);
  // Put back in front by the login shell's wrapper after the user's profile has run.
  env.emplace_back(system::kept_path_variable(system::KeptPath::Step), context.search_path);
  if (model && !model->empty()) env.emplace_back("BRINDLEMOR_MODEL", *model);
  env.emplace_back("BRINDLEMOR_PROJECT", effective.string());
  env.emplace_back("ZOR_WORKFLOW", workflow.name);
  // Workflow 7 in run 12 gives "7-12", the same form server_env in step_tools.cpp gives the
  // companion server.
  env.emplace_back("ZOR_WORKFLOW_RUN", fmt::format("{}-{}", workflow.id, run));
  if (source == "routine") env.emplace_back("ZOR_ROUTINE_WORKFLOW", std::to_string(workflow.id));
  // Steps that commit work on the project's own work branch, unless the program was given one.
  if (const char* given = std::getenv("BRINDLEMOR_WORK_BRANCH"); !(given && *given)) {
    std::error_code error;
    // Testing that .git exists, rather than that it is a folder, also accepts a git worktree,
    // where .git is a file. Without a hub folder for the workflows, or with an empty branch name,
    // the variable is not set.
    if (workflow::hub_dir_for_project_path(context.workflows_dir) && fs::exists(effective / ".git", error))
      if (std::string branch = git::project_work_branch(effective); !branch.empty())
        env.emplace_back("BRINDLEMOR_WORK_BRANCH", branch);
  }
  if (handoff) {
    // The three decision variables are set together or not at all, so an answer is never passed
    // without the decision it belongs to.
    if (!handoff->decision.empty()) {
      env.emplace_back("BRINDLEMOR_DECISION", handoff->decision);
      env.emplace_back("BRINDLEMOR_DECISION_BOT", handoff->decision_bot);
      env.emplace_back("BRINDLEMOR_ANSWER", handoff->answer);
    }
    // Publishes one value under both variable names so that they agree. An empty value adds
    // nothing here, unlike the trigger's variables below, where an empty text is passed on to
    // remove the variable.
    auto both = [&](const char* zor, const char* ours, const std::string& value) {
      if (value.empty()) return;
      env.emplace_back(zor, value);
      env.emplace_back(ours, value);
    };
    // A `merged` of 0 stands for no mission and sets neither variable; 42 sets both to "42".
    if (handoff->merged != 0) both("ZOR_BOT_MISSION", "BRINDLEMOR_BOT_MISSION", std::to_string(handoff->merged));
    both("ZOR_BOT_BRANCH", "BRINDLEMOR_BOT_BRANCH", handoff->branch);
    both("ZOR_BOT_COMMIT", "BRINDLEMOR_BOT_COMMIT", handoff->commit);
    both("ZOR_BOT_SUMMARY", "BRINDLEMOR_BOT_SUMMARY", handoff->summary);
  }
  if (auto trigger = copy_run_trigger(context)) {
    // An empty text removes the variable rather than setting it empty.
    env.emplace_back("BRINDLEMOR_BOT_NAME", trigger->bot);
    env.emplace_back("BRINDLEMOR_BOT_TRIGGER", trigger->trigger);
    env.emplace_back("BRINDLEMOR_BOT_NEWS", trigger->news);
  }

  const bool agent_step = step.kind == "agent";
  // The engine that was picked wins over the one written in the step, and the branches below
  // follow it. BRINDLEMOR_AGENT still carries the step's own engine, so the two can differ.
  const std::string ran_engine = engine ? engine->engine : step.engine.value_or("");
  std::optional<fs::path> account_folder;
  if (agent_step) {
    env.emplace_back("BRINDLEMOR_AGENT", step.engine.value_or(""));
    if (ran_engine == "antigravity") {
      // Antigravity's own variables of this program stay out of the step.
      for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view pair(*entry);
        std::string name(pair.substr(0, pair.find('=')));
        // The upper-case copy is only for the comparison, so "antigravity_x" matches too. The
        // variable is pushed under its original spelling because environment names are
        // case-sensitive, and its empty value removes it from the step.
        std::string upper = name;
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper.starts_with("ANTIGRAVITY_")) env.emplace_back(name, "");
      }
    }
    // Grok starts the hub from its own configuration file: through the bridge, like ours.
    if (ran_engine == "grok") (void)agent::route_velmora_with_default_home(grok_config_file(), context.data);
    // Set whether or not the step got tools. For Antigravity, the script from agy_mcp_setup_script
    // registers the hub only when this variable is not empty.
    if (ran_engine == "antigravity" || ran_engine == "grok" || ran_engine == "dadi")
      if (auto hub_command = agent::hub_serve_command(context.data))
        env.emplace_back("BRINDLEMOR_HUB_CMD", *hub_command);
    if (ran_engine == "antigravity") {
      // With no folder to guard the value is empty, which removes a BRINDLEMOR_GUARD_DIR inherited
      // from this program.
      auto guarded = step_guarded_folder(context);
      env.emplace_back("BRINDLEMOR_GUARD_DIR", guarded ? guarded->string() : std::string());
    }
    const auto& tools = built->tools;
    if (tools && (ran_engine == "antigravity" || ran_engine == "grok" || ran_engine == "dadi")) {
      // The plugin lives in the user's own Antigravity folder: only the default data folder's steps put it there.
      if (ran_engine == "antigravity" && system::same_path(context.data, system::default_data_dir()))
        (void)agent::install_agent_plugin(system::home_dir() / ".gemini" / "config", built->companion);
      // The servers that agy_mcp_setup_script registers read BRINDLEMOR_ZOR and the browser pair
      // when they start, so these names must match the ones in that script.
      env.emplace_back("ZOR_IPC_DIR", tools->ipc.string());
      env.emplace_back("ZOR_ENGINE", ran_engine);
      env.emplace_back("BRINDLEMOR_ZOR", built->companion.string());
      std::error_code error;
      if (ran_engine == "dadi" && fs::is_regular_file(tools->mcp_json, error))
        env.emplace_back("BRINDLEMOR_MCP_CONFIG", tools->mcp_json.string());
      if (built->browser) {
        env.emplace_back("BRINDLEMOR_BROWSER_MCP", built->browser->string());
        env.emplace_back("BRINDLEMOR_BROWSER_MCP_ARG", browser_mcp_arg(*built->browser));
      }
    }
    if (ran_engine == "tav") {
      std::error_code error;
      std::optional<fs::path> mcp_json;
      if (tools && fs::is_regular_file(tools->mcp_json, error)) mcp_json = tools->mcp_json;
      // A step with tools uses the companion that serves them; without tools one is looked up and
      // may be absent.
      const std::optional<fs::path> companion = tools ? std::optional<fs::path>(built->companion) : agent::find_zor_binary();
      // Without tools there is no IPC folder to work in, so workflow 7 gets workflow-tools/tav-7
      // under the data folder.
      const fs::path workspace =
          tools ? tools->ipc : context.data / "workflow-tools" / fmt::format("tav-{}", workflow.id);
      for (auto& pair : agent::tav_launch_env(context.project_folder, mcp_json, context.approval,
                                              step_guarded_folder(context), companion, workspace))
        env.push_back(std::move(pair));
      if (auto hub = workflow::hub_dir_for_project_path(context.workflows_dir))
        if (auto tav_model = agent::default_model_for(*hub, "tav")) env.emplace_back("TAV_MODEL", *tav_model);
      if (built->effort) {
        // An effort that is blank after trimming, or "default", leaves TAV_EFFORT unset here.
        std::string effort(system::trim(*built->effort));
        if (!effort.empty() && effort != "default") env.emplace_back("TAV_EFFORT", effort);
      }
    }
    if (engine && engine->account) {
      // The handle names the variable that points the engine at an account's folder. The folder is
      // also kept in account_folder so that trust_project_folders below receives the account the
      // step runs on; it stays empty when no folder was found.
      if (auto handle = agent::account_dir_env(engine->engine, context.data)) {
        std::string value = agent::user_account_dir(*handle, *engine->account);
        if (!value.empty()) {
          env.emplace_back(std::string(handle->home_env), value);
          account_folder = fs::path(value);
        }
        log(fmt::format("{} step of {} runs on {} account {}", description, workflow.id, engine->engine,
                        engine->account->id));
      }
    }
    (void)agent::trust_project_folders(context.data, ran_engine, account_folder, context.project_folder);
  }

  // A shell step inside the desktop program outlives it: output and status go to files.
  std::optional<std::pair<std::int64_t, std::size_t>> slot;
  if (context.slots) {
    std::lock_guard lock(context.slots->mutex);
    // Reading and clearing happen under one lock, so a slot is claimed by a single step. It is
    // cleared even when the step turns out not to be a detached shell step.
    slot = std::exchange(context.slots->shell_step, std::nullopt);
  }
  std::optional<workflow::StepFiles> files;
  std::size_t step_index = 0;
  if (slot && step.kind == "shell" && context.detach) {
    step_index = slot->second;
    files = workflow::shell_step_output_paths(context.workflows_dir, workflow.id, slot->first, slot->second);
    std::error_code ignored;
    // Leftovers from an earlier launch must go first: the wrapper appends to the output file, and
    // an old status file would read as the result of this run.
    fs::remove(files->out, ignored);
    fs::remove(files->exit, ignored);
    // After the script, "brindlemor-step" becomes $0, the output file $1 and the status file $2.
    // The script's "shift 2" then leaves the step's own command as "$@", so its arguments need no
    // quoting. The status is written to a .tmp file and renamed, so a reader never finds it half
    // written.
    std::vector<std::string> wrapped = {"/bin/sh", "-c", std::string(kDetachScript), "brindlemor-step",
                                        files->out.string(), files->exit.string()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    args = std::move(wrapped);
  }

  workflow::StepCommand command;
  command.args = args;
  command.folder = context.project_folder;
  command.env = std::move(env);
  // Only a detached shell step writes to a file that outlasts this program.
  if (files) command.output_file = files->out;
  command.grace = context.stop_grace;
  const fs::path dir = context.workflows_dir;
  const std::int64_t id = workflow.id;
  // The folder and id are captured by value here. The callbacks below hold references to locals of
  // this function, so they may run only while spawn_step_process is still blocking.
  command.stop_requested = [dir, id] { return workflow::stop_requested(dir, id); };
  // Whole seconds, for the log line only; the cast drops fractions, so a grace of 1500 ms is
  // logged as 1s.
  const auto grace = std::chrono::duration_cast<std::chrono::seconds>(context.stop_grace);
  command.signal_notice = [&](bool killed, pid_t group) {
    if (!killed)
      log(fmt::format("stopping {} step of {}: asked process group {} to end", description, id, group));
    else
      log(fmt::format("stopping {} step of {}: still running after {}s, killed", description, id, grace.count()));
  };
  // Runs once the process group is known. The adoptable record ties run, step index, group and
  // both files together, and run_shell_step looks for it after a restart.
  command.started = [&](pid_t group) {
    workflow::write_step_group(dir, id, group);
    if (files)
      workflow::write_adoptable(dir, id,
                                workflow::Adoptable{run, static_cast<std::int64_t>(step_index), group,
                                                    files->out.string(), files->exit.string()});
  };
  auto ran = workflow::spawn_step_process(command);
  // The process has ended or never started, so its records are dropped at once. A record left
  // behind could make run_shell_step try to take over a step that is already over.
  if (files) (void)workflow::discard_adoptable(dir, id);
  (void)workflow::remove_step_file(dir, id);

  outcome.effort = built->effort;
  if (!ran) {
    outcome.output = fmt::format("{}: {}. {}\n", korean ? "단계를 시작하지 못했습니다" : "The step could not be started",
                                 ran.error(),
                                 korean ? "프로젝트 폴더와 셸이 있는지 확인하세요."
                                        : "Check that the project folder and the shell exist.");
    // For a detached step args.front() is the /bin/sh wrapper, not the step's own program.
    outcome.not_started = fmt::format("start {}: {}", args.front(), ran.error());
    return outcome;
  }
  auto [text, cut] = workflow::keep_output_tail(ran->output, ran->truncated);
  // Only Antigravity's output can hold the clean-up notice that its setup script prints, so other
  // output passes unchanged.
  outcome.output = agent_step && ran_engine == "antigravity"
                       ? strip_agy_cleanup_notice(std::move(text), fmt::format("{} step of {}", description, workflow.id))
                       : std::move(text);
  outcome.truncated = cut;
  outcome.exit_code = ran->exit_code;
  outcome.stopped = ran->stopped;
  // An error from waiting on the process is also reported through not_started, next to whatever
  // output was collected.
  if (ran->wait_error) outcome.not_started = *ran->wait_error;

  // Antigravity turns an effort its model lacks away; one more run with the one it names.
  if (retry_allowed && !files && agent_step && ran_engine == "antigravity" && ran->exit_code &&
      *ran->exit_code != 0 && !ran->stopped) {
    // The effort actually used comes first, then the one written in the step, then "default". If
    // "high" was tried and the output leads effort_fallback to "low", the step runs again with
    // "low"; an answer of "high" would end here.
    const std::string tried = built->effort.value_or(step.effort.value_or("default"));
    if (auto next = effort_fallback(tried, outcome.output); next && *next != tried) {
      log(fmt::format("workflow {}: antigravity model rejected effort {}, retrying with {}", workflow.id, tried, *next));
      workflow::Step again = step;
      again.effort = *next;
      // The step is built anew from its changed copy, with retries off. The outcome of the first
      // run is dropped and the second one is returned.
      return run_process_step(context, again, workflow, run, source, engine, handoff, false, model);
    }
  }
  return outcome;
}

// A record is taken over only when both its run and its step index match this call; otherwise the
// step is launched as new.
StepOutcome run_shell_step(const workflow::StepCall& call) {
  const RunContext& context = call.context;
  if (auto record = workflow::adoptable_step(context.workflows_dir, call.workflow.id);
      record && record->run == call.run.id && record->step == static_cast<std::int64_t>(call.index)) {
    {
      // The slot is emptied before the takeover, and the lock is released before
      // take_over_shell_step is called.
      std::lock_guard lock(context.slots->mutex);
      context.slots->shell_step.reset();
    }
    workflow::Run watched = call.run;
    if (auto taken = workflow::take_over_shell_step(context, call.workflow, call.label, watched, call.index, {},
                                                    *record))
      return *taken;
    // The takeover gave nothing, so the slot is filled again. Without it run_process_step would
    // find no slot and would run the step attached, with no output files and no record.
    std::lock_guard lock(context.slots->mutex);
    context.slots->shell_step = std::make_pair(call.run.id, call.index);
  }
  // A shell step has no engine, account or model, hence the two empty values.
  return run_process_step(context, call.step, call.workflow, call.run.id, call.source, std::nullopt, &call.handoff,
                          true, std::nullopt);
}

}  // namespace bm::mission
