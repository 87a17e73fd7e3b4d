/*
 * Runs a queued mission's agent without the desktop program, in two halves joined by a child
 * process. The process that made the mission checks that the app is closed and no run holds the
 * mission, then starts the given executable detached and has a thread reap it. The child takes the
 * per-mission lock, checks the app and the mission for itself, launches it, runs the agent to its
 * end, releases the lock and calls the after-run step. The child must check again because things
 * can change between the two processes; its lock, not the first check, decides who runs the
 * mission.
 */
#include "mission/launch/appless_start.h"

#include "agent/engine.h"
#include "agent/engine_install.h"
#include "mission/watchdog/start_failure.h"

#include <fmt/format.h>
#include <optional>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "agent/agents_md.h"
#include "agent/cmdline.h"
#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/adversary/adversary_command.h"
#include "mission/hub_context.h"
#include "mission/launch/launch_mission.h"
#include "reliability/appless_lock.h"
#include "reliability/duration_text.h"
#include "reliability/process.h"
#include "system/instance_lock.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/threads.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

void log(const std::string& message) { system::log_line("appless", message); }

// Waits for the detached run on a thread of its own, so that it never lingers as a
// zombie of the process that made the mission.
void reap_in_background(std::int64_t mission_id, reliability::RunningChild child) {
  auto reaper = reliability::start_reaper_thread("appless-reap", std::move(child));
  // A thread that cannot start is only logged; the caller reports the run as started either way.
  if (!reaper) log(fmt::format("mission {}: its app-less run goes unreaped: {}", mission_id, reaper.error()));
}

}  // namespace

std::optional<std::vector<std::string>> appless_agent_command(const MissionLaunch& launch,
                                                              const ApplessApproval& approval) {
  const IssueStartPlan& plan = launch.second;
  if (approval.stand_in)
    return std::vector<std::string>{"sh", "-c", *approval.stand_in, "appless-stand-in", plan.prompt};
  auto args = compact_agent_invocation(plan.engine, plan.prompt, approval.mode, agent::deliver_agent_rules(system::data_dir()));
  if (!args) return std::nullopt;
  if (auto model = agent::default_model_for(plan.hub_folder, plan.engine)) args = agent::add_model_flag(*model, *args);
  return args;
}

ApplessOutcome appless_start(const fs::path& data, const fs::path& hub_folder, std::int64_t mission_id,
                             const AgentCommandProvider& agent_command, const ApplessAfterRun& after_run) {
  const auto began = std::chrono::steady_clock::now();
  // Taken before anything is read, so that two runs cannot both find the mission queued, and kept
  // until the agent has ended. The early returns release it through its destructor.
  auto lock = reliability::take_appless_lock(hub_folder, mission_id);
  if (!lock) {
    log(fmt::format("mission {}: another app-less run holds it; not started twice", mission_id));
    return ApplessOutcome::held;
  }
  // The app may have opened since this process was started; then it is the app's.
  if (system::instance_lock_held(data)) {
    log(fmt::format("mission {}: the app opened meanwhile, so it starts the mission", mission_id));
    return ApplessOutcome::app_open;
  }
  auto hub = open_hub(hub_folder);
  if (!hub) {
    log(fmt::format("mission {}: {} is no hub", mission_id, hub_folder.string()));
    return ApplessOutcome::not_started;
  }
  auto stored = hub::read_mission_file(hub_folder, mission_id);
  // Read under the lock, because the mission may have been started or merged since this process
  // was asked for.
  if (!stored || stored->queued != true || stored->status == "merged") {
    log(fmt::format("mission {}: no longer queued, so nothing starts", mission_id));
    return ApplessOutcome::not_started;
  }
  const std::string starter = system::ui_is_korean() ? "나" : "Me";
  auto launched = launch_mission(*hub, mission_id, starter, agent::agent_search_path());
  if (!launched) {
    // The prefix is the only thing that tells a start under way elsewhere from a launch that
    // failed, so the two outcomes depend on its wording.
    if (launched.error().starts_with(kLaunchBusyPrefix)) {
      log(fmt::format("mission {}: already being started elsewhere: {}", mission_id, launched.error()));
      return ApplessOutcome::held;
    }
    log(fmt::format("mission {}: could not be started without the app: {}", mission_id, launched.error()));
    return ApplessOutcome::not_started;
  }
  // Without its program the agent would end at once: the mission fails at its start,
  // where the board shows it, instead of waiting on a run that never works.
  const std::string& engine = launched->second.engine;
  auto probe = agent_command ? agent_command(*launched) : std::nullopt;
  if (auto own = agent::engine_command(engine); own && probe && !probe->empty() && probe->front() == *own &&
                                               !agent::program_on_search_path(agent::agent_search_path(), *own)) {
    std::string missing = agent::agent_missing_text(engine);
    // The launch has already happened, so the failure is written to the mission; if that fails as
    // well, the log line says so and the outcome stays the same.
    auto failed = fail_mission_start(hub_folder, mission_id, engine, agent::agent_missing_sentence(missing),
                                     std::nullopt, "");
    log(fmt::format("mission {}: not started without the app: {}{}", mission_id, missing,
                    failed ? std::string() : fmt::format(" (not recorded: {})", failed.error())));
    return ApplessOutcome::not_started;
  }
  // Tells the desktop program, should it open, that this run has the mission.
  launched->first.extra.set("applessRun", reliability::appless_lock_path(hub_folder, mission_id).string());
  // The record is taken back as it was saved, since the after-run step receives it. A failed save
  // is only logged and the agent runs all the same.
  if (auto saved = hub::save_mission(hub_folder, launched->first))
    launched->first = std::move(*saved);
  else
    log(fmt::format("mission {}: its run could not be noted: {}", mission_id, saved.error()));
  const IssueStartPlan& plan = launched->second;
  // Counts from the entry into this function, so the duration logged at the end includes the
  // launch as well as the agent's own time.
  auto since_request = [&] { return std::chrono::steady_clock::now() - began; };
  log(fmt::format("mission {}: agent {} ({}) started without the app {} ms after the request, in {}", mission_id,
                  plan.agent_label, plan.engine,
                  std::chrono::duration_cast<std::chrono::milliseconds>(since_request()).count(),
                  plan.folder.string()));

  const bool well = run_headless_agent(data, *launched, agent_command);
  log(fmt::format("mission {}: app-less agent ended {} after {}", mission_id, well ? "well" : "with a failure",
                  reliability::exact_duration_text(since_request())));
  // Released before the after-run step, so that whatever follows does not meet this run's own lock
  // on the mission.
  lock.reset();
  if (after_run) after_run(data, launched->first, mission_id);
  return well ? ApplessOutcome::ended_well : ApplessOutcome::ended_with_failure;
}

bool start_appless_if_app_closed(const fs::path& data, const fs::path& hub_folder, std::int64_t mission_id,
                                 const fs::path& executable) {
  if (const char* setting = std::getenv("BRINDLEMOR_APPLESS"); setting && std::string_view(setting) == "off")
    return false;
  // No instance lock: the desktop program never ran on this data folder.
  std::error_code error;
  // With the error code a path that cannot be checked counts as having no lock file instead of
  // throwing.
  if (!fs::is_regular_file(data / "instance.lock", error)) return false;
  if (system::instance_lock_held(data)) return false;
  // Spares a process that would only find the lock taken.
  if (reliability::appless_run_held(hub_folder, mission_id)) {
    log(fmt::format("mission {}: an app-less run already holds it", mission_id));
    return false;
  }
  reliability::ChildCommand command;
  command.program = executable.string();
  // The data folder is not among the arguments, so the started process has to work it out for
  // itself.
  command.args = {"appless-start", hub_folder.string(), std::to_string(mission_id)};
  // Null streams and a session of its own cut the run loose from this process's terminal and
  // pipes: closing the terminal does not hang it up, and no reader waits on a pipe it keeps open.
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  command.new_session = true;
  auto started = reliability::start_child(command);
  // Nothing has touched the mission up to here, so it stays queued for the app to start.
  if (!started) {
    log(fmt::format("mission {}: the app is closed, but {} could not start: {}; it waits for the app", mission_id,
                    executable.string(), started.error()));
    return false;
  }
  // The run outlives whatever unit of work made the mission: nobody's cut may end it.
  started->owned.reset();
  // Copied now because the child is moved into the reaper before the log line is written.
  const pid_t pid = started->pid;
  reap_in_background(mission_id, std::move(*started));
  log(fmt::format("mission {}: the app is closed, so its agent starts without it (pid {}, {})", mission_id, pid,
                  hub_folder.string()));
  return true;
}

}  // namespace bm::mission
