#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"
#include "workflow/run_record.h"
#include "workflow/step_process.h"
#include "workflow/workflow_file.h"

namespace bm::workflow {

// What one run may spend before it stops starting steps.
struct ExecutionBudget {
  std::uint64_t duration_limit = 21600;  // seconds
  double cost_limit = 25.0;
  std::uint32_t call_limit = 64;
  std::uint32_t failure_limit = 3;
};

// What earlier bot and decide steps of a run pass on to the later steps.
struct BotHandoff {
  std::string mission_label, branch, commit, summary, decision_bot, decision, answer;
  std::uint64_t merged = 0;  // the merged mission's number, 0 for none
  bool operator==(const BotHandoff&) const = default;
};
Json bot_handoff_json(const BotHandoff& handoff);
std::optional<BotHandoff> bot_handoff_from_json(const Json& value);

// What a step runner reports back to the driver.
struct StepOutcome {
  std::optional<std::int64_t> mission;
  std::string output;
  std::vector<std::string> limited;  // engines found at their usage limit
  std::optional<std::string> not_started;
  std::optional<std::string> engine;
  std::optional<std::string> model_refused;
  std::optional<BotHandoff> handoff;
  std::optional<std::string> effort;
  std::optional<std::string> decided_no_by;
  std::optional<Json> left_work;
  std::optional<std::int32_t> exit_code;
  bool truncated = false;
  bool stopped = false;
  bool failed = false;   // failed even with exit code 0
  bool skipped = false;  // the step's own check found nothing to run
};

// The bot and news that started a bot-started run.
struct RunTrigger {
  std::string bot, trigger, news;
  std::optional<std::string> probe;
  bool skip_unless = false;
};
// Present when the run's "bot" is a non-blank text and it has a "trigger".
std::optional<RunTrigger> read_run_trigger(const Run& run);

// The runs this process drives now, for the update restart and the window.
class ActiveRunRegistry {
 public:
  struct Entry {
    std::string project;
    std::uint64_t token = 0;
    std::int64_t workflow = 0, run = 0;
    bool busy = false;
    std::uint8_t state = 0;  // 0 normal, 2 waiting for the update restart
  };
  std::uint64_t add(std::string project, std::int64_t workflow, std::int64_t run);
  void remove(std::uint64_t token);
  void mark(std::uint64_t token, bool busy, std::uint8_t state = 0);
  std::vector<Entry> entries() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;  // guarded by m_mutex
};

struct RunContext;
// Told after every save of the run (progress for the window, the phone or a worker).
using RunObserver = std::function<void(const Run&)>;

struct StepCall {
  const RunContext& context;
  const Step& step;
  const Workflow& workflow;
  const Run& run;  // earlier steps as recorded so far
  std::size_t index;
  std::string_view label;
  std::string_view source;
  const BotHandoff& handoff;
  std::uint64_t registry_token = 0;  // the run's entry in the context's registry
  // The run's one mission, which a bot step may set, and whether it was already waited
  // for and found merged; none outside a driven run.
  std::optional<std::int64_t>* run_mission = nullptr;
  bool* mission_merged = nullptr;
  const RunObserver* observer = nullptr;
};
using StepRunner = std::function<StepOutcome(const StepCall&)>;

// Slots the driver shares with the step launchers of the same run.
struct RunSlots {
  std::mutex mutex;
  std::optional<RunTrigger> trigger;                             // guarded by mutex
  std::optional<std::pair<std::int64_t, std::size_t>> shell_step;  // guarded by mutex
  std::set<std::string> limited_engines;  // found at their usage limit in this run; guarded by mutex
};

// Everything a run works with, made by the caller.
struct RunContext {
  std::filesystem::path workflows_dir;  // the project's folder under `workflows`
  std::filesystem::path project_folder;  // where steps run
  std::filesystem::path data;
  std::string search_path;
  std::string approval;
  std::string preparation_error;  // the context could not be made; empty when usable
  std::optional<ExecutionBudget> budget;
  std::shared_ptr<RunSlots> slots = std::make_shared<RunSlots>();
  std::shared_ptr<ActiveRunRegistry> registry = std::make_shared<ActiveRunRegistry>();
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(10);  // from SIGTERM to SIGKILL
  bool detach = false;    // inside the desktop program: shell steps may outlive it
  bool momentum = false;  // the run counts toward the momentum record
  bool step_tools = false;  // agent steps get the companion's MCP servers
  // The runner of each step kind that is built; a kind without one fails the step.
  std::map<std::string, StepRunner, std::less<>> runners;
  // The project's own folder when the steps run in a separate worktree.
  std::optional<std::filesystem::path> origin_folder;
  std::string shell = user_shell();  // the user's login shell
  // An agent's headless command line (program first, the task as an argument) for an
  // engine name, or none; agent steps cannot run without one.
  std::function<std::optional<std::vector<std::string>>(std::string_view engine, std::string_view prompt)>
      agent_command;
  // How often and how long a step waiting for a mission's merge looks at it.
  std::chrono::nanoseconds mission_poll = std::chrono::seconds(5);
  std::chrono::nanoseconds mission_wait_limit = std::chrono::seconds(86400);
  // Whether a fallback engine may take a step; unset: its program must be on the path.
  std::function<bool(const std::string& engine)> engine_available;
  // The monotonic clock of goal loops; unset: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Set by the program that drives the run: whether an update restart is draining the
  // work (steps then wait), and the telemetry event of a run.
  std::function<bool()> draining_for_update;
  std::function<void(const std::filesystem::path& data, const std::string& event)> telemetry;
};

// One line for log lines and prompts: "agent(claude, effort high)", "bot(@ops)",
// "decide(@judge)", "emit(release.done)", or the shell command.
std::string describe_step(const Step& step);

// Carries a run from its first waiting step to its end on the caller's thread; the
// caller holds the workflow's run lock. The only errors are failed saves.
[[nodiscard]] std::expected<Run, std::string> drive_workflow_run(const RunContext& context, const Workflow& workflow,
                                                                 std::string_view source, std::string_view label,
                                                                 Run run, const RunObserver& observer = {});

// Makes a new run of the workflow and drives it to its end. None when the still-due
// test said no; errors are the user's sentences or the services' texts.
[[nodiscard]] std::expected<std::optional<Run>, std::string> start_workflow_run(
    const RunContext& context, const Workflow& workflow, std::string_view source,
    const std::function<bool()>& still_due = {}, std::optional<std::int64_t> reruns = std::nullopt,
    const RunObserver& observer = {});

// Drives a run its caller made under the run lock it took; releases the lock.
[[nodiscard]] std::expected<Run, std::string> run_workflow_to_end(const RunContext& context, const Workflow& workflow,
                                                                  Run run, const RunObserver& observer = {});

// A copy of the context that grants the run's agents every permission.
RunContext with_full_approval(const RunContext& context);

// "{} in {}": the workflow's name and the project key.
std::string run_label(const Workflow& workflow, const std::filesystem::path& workflows_dir);

}  // namespace bm::workflow
