/*
 * Runs one agent without a window and blocks until it ends. The start becomes a command line, gets
 * its model options, is wrapped in a login shell and runs as a step process with its own
 * registered IPC folder and a time limit. Failures go through note_failure, which logs them and
 * comments on the issue. A mission that hits a usage limit goes to after_limit instead, and the
 * start that comes back, if there is one, is run by the same function.
 */
#include "sessions/headless_run.h"

#include <fmt/format.h>

#include <ctime>
#include <unistd.h>
#include <optional>

#include "agent/agents_md.h"
#include "agent/cmdline.h"
#include "agent/engine_defaults.h"
#include "agent/limit_detect.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "hub/issue_store.h"
#include "mission/adversary/adversary_command.h"
#include "mission/waits/limit_resume.h"
#include "system/language.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/paths.h"
#include "system/text.h"
#include "workflow/step_process.h"

namespace bm::app::sessions {

namespace fs = std::filesystem;

namespace {

void log(const std::string& message) { system::log_line("issue", message); }

// The last lines of what the tool printed, as the failure note shows them.
std::string output_tail(const std::string& output) {
  constexpr std::size_t kMaxBytes = 2000;
  constexpr int kMaxLines = 20;
  std::string text(system::trim(output));
  std::size_t from = text.size();
  for (int lines = 0; from > 0 && lines < kMaxLines; ++lines) {
    auto at = text.rfind('\n', from - 1);
    from = at == std::string::npos ? 0 : at;
    if (at == std::string::npos) break;
  }
  std::string tail = text.substr(from);
  // The end is what stays: 2,500 bytes lose their first 500.
  if (tail.size() > kMaxBytes) tail = tail.substr(tail.size() - kMaxBytes);
  return std::string(system::trim(tail));
}

void note_failure(const MissionSessionStart& start, const std::string& text) {
  log(fmt::format("#{} agent {} failed: {}", start.issue, start.author, text));
  // Without an issue number or a hub there is nowhere to put a comment, so the log line above is
  // the only record.
  if (start.issue == 0 || start.hub.empty()) return;
  std::string lead = system::ui_is_korean() ? "에이전트가 일을 끝내지 못했습니다:" : "The agent could not finish:";
  auto noted = hub::add_issue_comment(start.hub, static_cast<std::int64_t>(start.issue), start.author,
                                      fmt::format("{} {}", lead, text), false);
  // A comment that cannot be stored is only logged; callers are not told and return their own
  // failure as before.
  if (!noted) log(fmt::format("#{} failure could not be noted: {}", start.issue, noted.error()));
}

// The hub's default model for the engine is applied first, then the start's own, so the second
// step sees arguments that may already name a model. A start without a hub skips the default.
std::vector<std::string> with_options(const MissionSessionStart& start, std::vector<std::string> args) {
  if (!start.hub.empty())
    if (auto model = agent::default_model_for(start.hub, start.engine)) args = agent::add_model_flag(*model, std::move(args));
  return agent::add_model_arg_if_valid(std::move(args), start.model);
}

// One decimal is kept: 90,500 milliseconds read "90.5s". The time limit is printed through this as
// well.
std::string run_time(std::chrono::steady_clock::duration taken) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(taken).count());
}

// The usage-limit resume's next start for the mission, or none when there is none.
std::optional<MissionSessionStart> after_limit(const MissionSessionStart& start, const fs::path& data,
                                               const std::string& message) {
  mission::HeadlessLimitReport report;
  report.kind = mission::HeadlessReportKind::UsageLimit;
  // The mission is read without a check, so a caller must have made sure there is one.
  report.mission = static_cast<std::int64_t>(*start.mission);
  report.engine = start.engine;
  report.session = start.author;
  report.project_folder = start.project_folder;
  report.limit_message = message;
  // The plan repeats the start's engine, effort, folder, prompt and labels, so the resume has what
  // it needs to describe a following start.
  report.plan.mission = report.mission;
  report.plan.engine = start.engine;
  report.plan.effort = start.effort;
  report.plan.folder = start.directory;
  report.plan.prompt = start.prompt;
  report.plan.agent_label = start.author;
  report.plan.hub_folder = start.hub;
  report.plan.project_folder = start.project_folder;
  report.plan.issue = static_cast<std::int64_t>(start.issue);
  auto next = mission::continue_headless_after_limit(data, report, static_cast<double>(std::time(nullptr)));
  if (!next) {
    system::log_line("usage-limit-resume",
                     fmt::format("headless mission {} could not pause/handoff: {}", *start.mission, next.error()));
    return std::nullopt;
  }
  // Another kind of answer means there is nothing to start now. It is no error, so it is not
  // logged here.
  if (next->kind != mission::HandOverKind::Start) return std::nullopt;
  // No model was put into the report's plan, so the start's own is passed on beside it.
  return mission_session_start(next->plan, start.model);
}

}  // namespace

HeadlessRunOptions default_headless_run_options() {
  HeadlessRunOptions options;
  // The agent rules are delivered when a command is asked for, so this happens for each run and
  // not when the options are made.
  options.command = [](const MissionSessionStart& start, const std::string& approval) {
    return mission::compact_agent_invocation(start.engine, start.prompt, approval,
                                             agent::deliver_agent_rules(system::data_dir()));
  };
  return options;
}

bool run_agent_headless(const MissionSessionStart& start, const fs::path& data, const std::string& approval) {
  return run_agent_headless(start, data, approval, default_headless_run_options());
}

bool run_agent_headless(const MissionSessionStart& start, const fs::path& data, const std::string& approval,
                        const HeadlessRunOptions& options) {
  auto command = options.command ? options.command(start, approval) : std::nullopt;
  // An unset command function, one that gives nothing and an empty list all end here. args.front()
  // further down relies on there being at least one word.
  if (!command || command->empty()) {
    note_failure(start, fmt::format("no command for {}", start.engine));
    return false;
  }
  std::vector<std::string> args = with_options(start, std::move(*command));
  // Asked with the bare arguments, while the agent's program is still the first word and before a
  // folder has been made for the run.
  if (auto refusal = agent::claude_root_refusal(args, {}, ::geteuid())) {
    note_failure(start, *refusal);
    return false;
  }
  // The user's profile may set PATH afresh: the agent search path goes back in front.
  std::vector<std::string> wrapped{mission::adversary_shell(), "-l", "-c",
                                   system::keep_path_prefix(system::KeptPath::Agent) + "exec \"$@\"",
                                   "brindlemor-agent"};
  // With sh -c the word after the script becomes $0 and the rest become "$@". So
  // "brindlemor-agent" is just the shell's name, and a prompt with spaces or quotes reaches the
  // agent as one unchanged argument. The exec lets the agent take the shell's place, so the exit
  // code is the agent's own.
  wrapped.insert(wrapped.end(), args.begin(), args.end());

  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Issue number and milliseconds name the folder: issue 42 at millisecond 5000 gives "42-5000",
  // and a later run on the issue gets another one.
  fs::path ipc = data / "desktop-agents" / fmt::format("{}-{}", start.issue, stamp.count());
  std::error_code error;
  fs::create_directories(ipc, error);
  if (error) {
    note_failure(start, fmt::format("{}: {}", ipc.string(), error.message()));
    return false;
  }
  Json registration = Json::object();
  registration["directory"] = start.hub;
  registration["author"] = start.author;
  registration["project"] = start.project_folder;
  // Registered before the agent is started, so the folder named in ZOR_IPC_DIR is already known
  // when the agent first uses it.
  if (auto registered = agent::write_ipc_registration(data, ipc, registration); !registered) {
    note_failure(start, fmt::format("{}: {}", ipc.string(), registered.error().text()));
    return false;
  }
  const std::string path = agent::agent_path();
  // The search path goes in twice: a login profile may overwrite PATH, but the second variable
  // still holds the path for the prefix in front of exec.
  std::vector<std::pair<std::string, std::string>> env{
      {"PATH", path},
      {std::string(system::kept_path_variable(system::KeptPath::Agent)), path},
      {"ZOR_IPC_DIR", ipc.string()},
      {"ZOR_ENGINE", start.engine},
      {"BRINDLEMOR_AGENT", start.engine},
      {"BRINDLEMOR_PROJECT", start.project_folder}};
  if (start.model) env.emplace_back("BRINDLEMOR_MODEL", *start.model);
  for (auto& job : agent::cargo_build_jobs()) env.push_back(std::move(job));

  // The agent works in the start's folder (its worktree), else in the project.
  fs::path folder = start.directory.empty() ? fs::path(start.project_folder) : fs::path(start.directory);
  // The log gets the length of the request and not its text.
  log(fmt::format("#{} agent {} starts in {} ({}, effort {}, request {} chars)", start.issue, start.author,
                  folder.string(), start.engine, start.effort, start.prompt.size()));
  auto began = std::chrono::steady_clock::now();
  workflow::StepCommand step;
  // wrapped and env are given away here, while args stays whole for the failure note after the
  // spawn.
  step.args = std::move(wrapped);
  step.folder = folder;
  step.env = std::move(env);
  step.grace = options.grace;
  // The deadline is a fixed moment counted from began, so time spent on spawning is part of the
  // limit.
  step.stop_requested = workflow::stop_at(began + options.limit);
  auto spawned = workflow::spawn_step_process(step);
  if (!spawned) {
    note_failure(start, fmt::format("{}: {}", args.front(), spawned.error()));
    return false;
  }
  workflow::StepOutput& result = *spawned;
  // An exit code that is absent is unequal to 0, so an agent ended by a signal goes on to the
  // failure handling.
  if (result.exit_code == 0) {
    log(fmt::format("#{} agent {} ended well after {}", start.issue, start.author,
                    run_time(std::chrono::steady_clock::now() - began)));
    return true;
  }
  std::string tail = output_tail(result.output);
  // Tested before the usage limit, so a run cut off by the clock is noted as that, whatever its
  // last lines say.
  if (result.stopped) {
    note_failure(start, fmt::format("stopped at its time limit of {}", run_time(options.limit)));
    return false;
  }
  // A mission's usage limit goes to the resume, which keeps its own record; a bare issue
  // has none and gets the note below like any other failure.
  if (start.mission && agent::is_usage_limit_text(result.exit_code, tail)) {
    auto next = after_limit(start, data, tail);
    // The next start goes through this whole function again, with its own IPC folder and a time
    // limit counted afresh, and its outcome becomes this call's. Without one the answer is false,
    // and no comment is put on the issue here.
    return next ? run_agent_headless(*next, data, approval, options) : false;
  }
  std::string status = result.exit_code ? std::to_string(*result.exit_code) : std::string("by a signal");
  // Code 3 with the tail "no login" reads "exit 3: no login"; a signal without output reads "exit
  // by a signal", with no colon after it.
  note_failure(start, fmt::format("exit {}{}", status, tail.empty() ? std::string() : ": " + tail));
  return false;
}

}  // namespace bm::app::sessions
