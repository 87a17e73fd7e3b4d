#include "tools/workflow_start.h"

#include <optional>
#include <sys/wait.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "reliability/process.h"
#include "subcommands/workflow_run_command.h"
#include "system/log.h"
#include "tools/workflow_get.h"
#include "bot/direct_request.h"
#include "hub/hub_folders.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;

// The run children this server started, so that their exit status is collected while it
// lives; the runs themselves go on when it ends.
std::mutex g_started_mutex;
std::vector<reliability::RunningChild> g_started;

// With g_started_mutex held.
void reap_locked() {
  std::size_t removed = 0;
  std::vector<reliability::RunningChild> kept;
  for (auto& child : g_started) {
    int status = 0;
    pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == 0) {
      kept.push_back(std::move(child));
      continue;
    }
    ++removed;  // ended, or the question itself failed: nothing more to wait for
  }
  if (kept.empty())
    std::vector<reliability::RunningChild>().swap(g_started);
  else
    g_started = std::move(kept);
  if (removed > 0)
    system::log_line("workflow", fmt::format("reaped {} finished workflow run process(es), {} still running", removed,
                                             g_started.size()));
}

// The run of a workflow whose trigger a request named; its number, or none (logged).
std::optional<std::int64_t> start_trigger_run(const fs::path& hub, std::int64_t number, std::string_view text,
                                              std::string_view origin, std::string_view asker) {
  auto refused = [&](std::string_view why) -> std::optional<std::int64_t> {
    system::log_line("workflow", fmt::format("a request for workflow {} in {} did not start it: {}", number,
                                             hub.filename().string(), why));
    return std::nullopt;
  };
  const fs::path workflows = hub_workflows_dir(hub);
  auto definition = workflow::read_workflow_file(workflows, number);
  if (!definition) return refused("the workflow is gone");
  if (definition->steps.empty()) return refused("it has no steps");
  auto folder = hub::read_folder_json(hub);
  if (!folder || folder->path.empty()) return refused("its project folder is not known");
  if (workflow::run_lock_holder_alive(workflows, number)) return refused("it is already running");
  (void)workflow::cleanup_abandoned_run(workflows, number);
  auto run = workflow::create_waiting_run(workflows, *definition, "trigger");
  if (!run) return refused(run.error());
  run->extra.set("trigger", Json(std::string(origin)));
  if (!asker.empty()) run->extra.set("asker", Json(std::string(asker)));
  run->extra.set("news", Json(std::string(text)));
  auto settle = [&](std::string_view why) {
    // A waiting record nobody drives would look like a run that never ends.
    run->ended = workflow::run_clock_now();
    run->stopped = true;
    (void)workflow::save_run(workflows, *run);
    return refused(why);
  };
  if (auto saved = workflow::save_run(workflows, *run); !saved) return settle(saved.error());
  if (auto started = start_detached_workflow_run(folder->path, number, hub, run->id); !started)
    return settle(started.error());
  system::log_line("workflow", fmt::format("run {} of {} in {} queued by a request of {}", run->id, number,
                                           hub.filename().string(), asker));
  return run->id;
}

}  // namespace

void install_trigger_starter() {
  bot::set_trigger_starter([](const fs::path& hub, const fs::path&, std::int64_t number, std::string_view text,
                              std::string_view origin, std::string_view asker) {
    return start_trigger_run(hub, number, text, origin, asker);
  });
}

std::expected<void, std::string> start_detached_workflow_run(const fs::path& project_dir, std::int64_t workflow,
                                                             const fs::path& hub, std::optional<std::int64_t> run) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  reliability::ChildCommand command;
  command.program = self.string();
  command.args = {"workflow", "run", project_dir.string(), std::to_string(workflow), hub.string()};
  if (run) {
    command.args.emplace_back("--run");
    command.args.push_back(std::to_string(*run));
  }
  command.cwd = project_dir;
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  // The run goes on when this server or its terminal goes away.
  command.new_session = true;
  auto child = reliability::start_child(command);
  if (!child) return std::unexpected(child.error());
  child->owned.reset();
  std::lock_guard lock(g_started_mutex);
  reap_locked();
  g_started.push_back(std::move(*child));
  return {};
}

bool workflow_runs_pending() {
  std::lock_guard lock(g_started_mutex);
  return !g_started.empty();
}

void reap_finished_workflow_runs() {
  std::lock_guard lock(g_started_mutex);
  if (!g_started.empty()) reap_locked();
}

std::expected<std::string, std::string> workflow_run_tool(const HubContext& project, const Json& args) {
  const fs::path workflows = hub_workflows_dir(project.hub_dir);
  auto loaded = load_workflow_arg(args, workflows);
  if (!loaded) return std::unexpected(loaded.error());
  const std::int64_t id = loaded->id;
  if (loaded->steps.empty()) return std::unexpected(fmt::format("Workflow {} has no steps yet.", id));
  if (workflow::run_lock_holder_alive(workflows, id))
    return std::unexpected(fmt::format("Workflow {} is running already; workflow_get shows how far it is.", id));
  if (!project.project_dir || project.project_dir->empty())
    return std::unexpected(std::string(
        "This session does not know its project folder; the user runs the workflow from the app's 'Workflows' page."));
  if (auto started = start_detached_workflow_run(*project.project_dir, id, project.hub_dir); !started)
    return std::unexpected(started.error());
  system::log_line("workflow", fmt::format("run of {} in {} started by an agent", id,
                                           workflows.filename().string()));
  return fmt::format("started workflow {} {}. It runs on by itself; workflow_get shows its steps' results.", id,
                     loaded->name);
}

}  // namespace bm::mcp
