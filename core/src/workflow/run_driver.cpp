/*
 * Drives the steps of a workflow run one after another on the caller's thread and keeps the stored
 * run in step with what happened. start_workflow_run takes the run lock, makes a run and hands it
 * to drive_workflow_run; run_workflow_to_end does the same for a run whose caller already took the
 * lock. The drive loop picks a runner by step kind, turns its StepOutcome into the step's stored
 * state, and carries the hand-off, the run's mission and the budget use forward. Stop and force
 * requests are files beside the lock, so the loop looks for them itself between steps.
 */
#include "workflow/run_driver.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/follow_up.h"
#include "workflow/report_markers.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void log(const std::string& message) { system::log_line("workflow", message); }

// A missing key (null pointer) and a value that is not a string both give an empty text, so
// callers cannot tell them apart.
std::string json_text(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Adds without wrapping: the sum is made in 64 bits and held at the maximum of T. For a 32-bit T,
// 4294967295 + 1 gives 4294967296, which is over the maximum, so the result stays 4294967295. A
// wrapped counter would start again near 0 and slip under its limit.
template <typename T>
T saturating_add(T a, std::uint64_t b) {
  std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  // A sum smaller than b means that the 64-bit addition itself wrapped.
  if (sum < b || sum > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(sum);
}

// Counted afresh in each call of drive_workflow_run; steps that an earlier drive of the same run
// finished are not included.
struct BudgetUse {
  std::uint32_t calls = 0, failures = 0;
  std::uint64_t elapsed = 0;
  double cost = 0;
};

// Names the first limit that is reached, or none while steps may still start. Limits are
// inclusive: with a call limit of 64, 64 counted steps are allowed and the next is refused, and a
// limit of 0 refuses the first step. When several limits are reached at once, the order of the
// tests decides which one is reported.
std::optional<std::string_view> budget_reason(const ExecutionBudget& budget, const BudgetUse& use) {
  if (use.calls >= budget.call_limit) return "call_limit_reached";
  if (use.failures >= budget.failure_limit) return "failure_limit_reached";
  if (use.elapsed >= budget.duration_limit) return "duration_limit_reached";
  // Written as a negated "less than" with finite checks, so NaN or infinity on either side counts
  // as reached; an infinite limit therefore does not mean unlimited.
  if (!(std::isfinite(budget.cost_limit) && std::isfinite(use.cost) && use.cost < budget.cost_limit))
    return "cost_limit_reached";
  return std::nullopt;
}

// Counts separators plus one, for the log only: "/bin:/usr/bin" gives 2, and an empty path still
// gives 1.
std::size_t path_folder_count(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), ':')) + 1;
}

// Removes the registry entry on every way out.
struct Registered {
  ActiveRunRegistry& registry;
  std::uint64_t token;
  ~Registered() { registry.remove(token); }
};

// Merges a new handoff over the current one: what it leaves empty is carried on.
BotHandoff merged_handoff(const BotHandoff& current, BotHandoff next) {
  // The three decision fields move as one group, as do the five mission fields below, so a
  // decision is never paired with another bot's answer. Example: if the current hand-off has
  // merged 12 and a decide step returns only a decision, the result holds the new decision and
  // still mission 12.
  if (next.decision.empty()) {
    next.decision_bot = current.decision_bot;
    next.decision = current.decision;
    next.answer = current.answer;
  }
  if (next.merged == 0) {
    next.mission_label = current.mission_label;
    next.branch = current.branch;
    next.commit = current.commit;
    next.summary = current.summary;
    next.merged = current.merged;
  }
  return next;
}

}  // namespace

// The key names differ from the fields: "mission" holds the merged number and "number" holds the
// label. bot_handoff_from_json must use the same keys, because a continued run gets its hand-off
// back through this form.
Json bot_handoff_json(const BotHandoff& handoff) {
  Json out = Json::object();
  out["mission"] = handoff.merged;
  out["number"] = handoff.mission_label;
  out["branch"] = handoff.branch;
  out["commit"] = handoff.commit;
  out["summary"] = handoff.summary;
  // The decision fields are left out when empty; the reader turns a missing key back into an empty
  // text, so nothing is lost.
  if (!handoff.decision_bot.empty()) out["decision_bot"] = handoff.decision_bot;
  if (!handoff.decision.empty()) out["decision"] = handoff.decision;
  if (!handoff.answer.empty()) out["answer"] = handoff.answer;
  return out;
}

// Reads leniently: only a value that is not an object gives none. A field that is missing or has
// another type keeps its default, so a negative "mission" leaves merged at 0, which means no
// merged mission.
std::optional<BotHandoff> bot_handoff_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  BotHandoff handoff;
  auto mission = value.find("mission");
  if (mission != value.end() && mission->is_number_unsigned()) handoff.merged = mission->get<std::uint64_t>();
  auto text = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  handoff.mission_label = text("number");
  handoff.branch = text("branch");
  handoff.commit = text("commit");
  handoff.summary = text("summary");
  handoff.decision_bot = text("decision_bot");
  handoff.decision = text("decision");
  handoff.answer = text("answer");
  return handoff;
}

// The blank test works on a trimmed copy, but the bot's name is kept as stored. A "trigger" that
// is present but not a string still counts as present and is read as an empty text.
std::optional<RunTrigger> read_run_trigger(const Run& run) {
  const Json* bot = run.extra.find("bot");
  if (!bot || !bot->is_string() || system::trim(bot->get<std::string>()).empty() || !run.extra.contains("trigger"))
    return std::nullopt;
  RunTrigger trigger;
  trigger.bot = bot->get<std::string>();
  trigger.trigger = json_text(run.extra.find("trigger"));
  trigger.news = json_text(run.extra.find("news"));
  // Stays unset, rather than empty, when there is no text, so a runner can tell "no probe" from a
  // blank one.
  if (const Json* probe = run.extra.find("probe"); probe && probe->is_string()) trigger.probe = probe->get<std::string>();
  const Json* skip = run.extra.find("skip_unless");
  trigger.skip_unless = skip && skip->is_boolean() && skip->get<bool>();
  return trigger;
}

std::uint64_t ActiveRunRegistry::add(std::string project, std::int64_t workflow, std::int64_t run) {
  // Shared by all registries in the process, so a token is unique across them; the first one is 1.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t token = ++counter;
  std::lock_guard lock(m_mutex);
  m_entries.push_back({std::move(project), token, workflow, run, false, 0});
  return token;
}

// An unknown or already removed token changes nothing.
void ActiveRunRegistry::remove(std::uint64_t token) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& entry) { return entry.token == token; });
}

// Sets both values at once: a call without a state puts it back to 0, so a waiting mark does not
// survive the next busy mark. An unknown token is ignored.
void ActiveRunRegistry::mark(std::uint64_t token, bool busy, std::uint8_t state) {
  std::lock_guard lock(m_mutex);
  for (auto& entry : m_entries)
    if (entry.token == token) {
      entry.busy = busy;
      entry.state = state;
    }
}

// Returns a copy made under the lock, so the caller can walk it while runs come and go.
std::vector<ActiveRunRegistry::Entry> ActiveRunRegistry::entries() const {
  std::lock_guard lock(m_mutex);
  return m_entries;
}

std::string describe_step(const Step& step) {
  if (step.kind == "agent") {
    // A missing engine shows as "?", while the optional parts appear only when set. An agent step
    // with engine "claude" and no other option becomes "agent(claude)".
    std::string options = step.engine.value_or("?");
    if (step.effort) options += ", effort " + *step.effort;
    if (step.goal_loop == true) options += ", goal loop";
    return fmt::format("agent({})", options);
  }
  if (step.kind == "bot") return fmt::format("bot(@{}{})", step.bot.value_or(""), step.wait == true ? ", wait" : "");
  if (step.kind == "decide") return fmt::format("decide(@{})", step.bot.value_or(""));
  if (step.kind == "emit") return fmt::format("emit({})", json_text(step.extra.find("topic")));
  if (step.kind == "shell") return step.command.value_or("");
  // Kinds not listed above are shown by their bare name, which also covers a kind that has no
  // runner.
  return step.kind;
}

std::string run_label(const Workflow& workflow, const fs::path& workflows_dir) {
  return fmt::format("{} in {}", workflow.name, workflows_dir.filename().string());
}

[[nodiscard]] std::expected<Run, std::string> drive_workflow_run(const RunContext& context, const Workflow& workflow,
                                                                 std::string_view source, std::string_view label,
                                                                 Run run, const RunObserver& observer) {
  const fs::path& dir = context.workflows_dir;
  // Saves first and tells the observer only after success, so an observer never hears of a state
  // that was not stored. Later code treats a failed save as the end of the drive.
  auto saved = [&]() -> std::expected<void, std::string> {
    if (auto written = save_run(dir, run); !written) return written;
    if (observer) observer(run);
    return {};
  };

  if (context.telemetry) context.telemetry(context.data, "workflow.run");
  auto trigger = read_run_trigger(run);
  if (trigger)
    log(fmt::format("run {} of {} carries the trigger of @{} ({}): {} chars of news", run.id, label, trigger->bot,
                    trigger->trigger, system::utf8_char_count(trigger->news)));
  {
    // The slots are held by pointer and shared by copies of the context, so what an earlier run
    // left there is replaced before the first step reads it.
    std::lock_guard lock(context.slots->mutex);
    context.slots->trigger = trigger;
    context.slots->limited_engines.clear();
  }
  // Declared before the loop so that its destructor also runs on the early returns for failed
  // saves. The token goes to the step runners, which can mark this entry through it.
  Registered registered{*context.registry, context.registry->add(dir.filename().string(), workflow.id, run.id)};

  // The hand-off and the mission are read back from the run's extra data, so a run that already
  // has finished steps goes on with what they passed along.
  BotHandoff handoff;
  if (const Json* carried = run.extra.find("botHandoff"))
    if (auto read = bot_handoff_from_json(*carried)) handoff = *read;
  std::optional<std::int64_t> run_mission;
  if (const Json* mission = run.extra.find("runMission"); mission && mission->is_number_integer())
    run_mission = mission->get<std::int64_t>();
  // A restored hand-off of the run's own mission means its merge was already waited for.
  bool mission_merged = run_mission && handoff.merged != 0 && handoff.merged == static_cast<std::uint64_t>(*run_mission);

  // Without a budget in the context the defaults hold: 21600 seconds, a cost of 25.0, 64 calls and
  // 3 failures.
  const ExecutionBudget budget = context.budget.value_or(ExecutionBudget{});
  BudgetUse use;
  auto budget_numbers = [&] {
    return fmt::format("calls={}/{}, failures={}/{}, elapsed={}s/{}s", use.calls, budget.call_limit, use.failures,
                       budget.failure_limit, use.elapsed, budget.duration_limit);
  };

  bool halted = false;
  std::optional<NextSuggestion> last_suggestion;  // the run's last proposal wins
  for (std::size_t index = 0; index < run.steps.size(); ++index) {
    StepResult& result = run.steps[index];
    // Only waiting steps are driven. This lets a partly finished run continue where it stopped,
    // and passes over steps that a "no" decision has already marked as skipped.
    if (result.state != "waiting") continue;
    const std::size_t number = index + 1;
    // After a failure, a stop or an exhausted budget the loop still visits the remaining steps,
    // because each waiting one must end up as skipped in the record.
    if (halted) {
      result.state = "skipped";
      continue;
    }
    // A stop found before a step starts leaves that step skipped, not failed; the run itself is
    // marked as stopped.
    if (stop_requested(dir, workflow.id)) {
      run.stopped = true;
      result.state = "skipped";
      halted = true;
      continue;
    }
    // The first step that the budget refuses is recorded as failed with the reason as its output,
    // and the later ones become skipped. With 64 calls already counted against a limit of 64, step
    // 65 gets this record.
    if (auto reason = budget_reason(budget, use)) {
      std::string message = fmt::format("Workflow execution budget exhausted ({}: {}).", *reason, budget_numbers());
      result.state = "failed";
      // Equal times give the step a duration of zero, since no runner was called.
      result.started = result.ended = run_clock_now();
      result.output = message + "\n";
      run.extra.set("budgetStopReason", std::string(*reason));
      log(fmt::format("run {} of {}: stopped before step {} by execution budget ({}): {}", run.id, label, number,
                      *reason, message));
      if (auto written = saved(); !written) return std::unexpected(written.error());
      halted = true;
      continue;
    }
    // Taken before the possible wait below, so that wait counts toward the elapsed budget, whereas
    // the step's own start time is set after it.
    const auto step_began = Clock::now();
    if (context.detach && context.draining_for_update && context.draining_for_update()) {
      // State 2 shows the entry as waiting for the update restart. It must be set back once the
      // wait is over, or the run would keep looking held up.
      context.registry->mark(registered.token, true, 2);
      log(fmt::format("run {} of {}: step {} waits for the update restart to pass before it starts", run.id, label,
                      number));
      while (context.draining_for_update() && !stop_requested(dir, workflow.id))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      context.registry->mark(registered.token, false, 0);
      // The wait ends either because draining is over or because a stop came in, so the stop file
      // has to be checked once more before the step may start.
      if (stop_requested(dir, workflow.id)) {
        run.stopped = true;
        result.state = "skipped";
        halted = true;
        continue;
      }
    }

    const Step step = result.step;
    // Stored as running before the runner is called, so the record shows which step was under way
    // if the process dies during it. If this save fails, the step is not started.
    result.state = "running";
    result.started = run_clock_now();
    if (auto written = saved(); !written) return std::unexpected(written.error());
    const std::string description = describe_step(step);
    log(fmt::format("run {} of {}: step {} {} started", run.id, label, number, description));

    const bool shell = step.kind == "shell";
    // With detach on, a shell step may outlive this process, so the entry is marked busy for as
    // long as the runner works.
    if (shell && context.detach) context.registry->mark(registered.token, true);
    if (shell) {
      std::lock_guard lock(context.slots->mutex);
      // Holds the run's id and the zero-based step index, not the step number used in log lines.
      context.slots->shell_step = std::make_pair(run.id, index);
    }
    StepOutcome outcome;
    // An entry that holds an empty function is treated like a missing one, since calling it would
    // throw. The outcome then has no exit code, which the state rule below turns into a failure.
    if (auto runner = context.runners.find(step.kind); runner != context.runners.end() && runner->second) {
      outcome = runner->second(StepCall{context, step, workflow, run, index, label, source, handoff, registered.token,
                                        &run_mission, &mission_merged, &observer});
    } else {
      outcome.output = fmt::format("Unknown step kind {}.\n", step.kind);
      outcome.not_started = fmt::format("unknown step kind {}", step.kind);
    }
    if (shell) {
      context.registry->mark(registered.token, false);
      std::lock_guard lock(context.slots->mutex);
      context.slots->shell_step.reset();
    }

    // The proposal is cut out of the output before anything is stored, whether or not the step
    // succeeded. The remaining text is copied first because the next line moves the whole object
    // away.
    if (auto next = take_next_suggestion(outcome.output)) {
      outcome.output = next->rest;
      last_suggestion = std::move(next);
    }
    bool reported_failure = false;
    // An agent can end with exit code 0 and still say in its output that the step failed. The
    // marker is removed from the text and the step becomes failed, while the stored exit code
    // stays 0.
    if (step.kind == "agent" && outcome.exit_code == 0 && !outcome.stopped && !outcome.skipped)
      if (auto stripped = strip_step_failed_marker(outcome.output)) {
        outcome.output = std::move(*stripped);
        reported_failure = true;
      }

    result.ended = run_clock_now();
    result.exit_code = outcome.exit_code;
    result.output = outcome.output;
    result.truncated = outcome.truncated;
    // Kept on the run as well as on the step: later steps see it through run_mission, and a
    // continued run reads it back from "runMission".
    if (outcome.mission) {
      run_mission = outcome.mission;
      run.extra.set("runMission", *outcome.mission);
      result.extra.set("mission", *outcome.mission);
    }
    if (outcome.effort) result.extra.set("effort", *outcome.effort);
    if (outcome.engine) result.extra.set("engine", *outcome.engine);
    if (outcome.model_refused) result.extra.set("modelRefused", *outcome.model_refused);
    if (!outcome.limited.empty()) result.extra.set("limited", Json(outcome.limited));
    if (outcome.left_work) result.extra.set("leftWork", *outcome.left_work);

    // Read after the runner returns, so a force stop made while the step was working is seen here.
    const bool forced = force_requested(dir, workflow.id);
    // Success needs an exit code that is present and 0; a step that never started has none and
    // fails. A runner's skipped flag matters only on this path, so exit code 0 with skipped set
    // gives "skipped", but exit code 1 with skipped set gives "failed".
    if (outcome.exit_code == 0 && !forced && !outcome.stopped && !outcome.failed && !reported_failure)
      result.state = outcome.skipped ? "skipped" : "succeeded";
    else
      result.state = "failed";
    if (outcome.stopped || forced) {
      run.stopped = true;
      if (result.state == "failed" && forced) result.output = append_force_stopped_note(result.output);
    }
    const bool failed = result.state == "failed";
    // One failed step ends the work; the steps still waiting are marked as skipped on the next
    // rounds.
    if (failed) halted = true;

    // A "no" is not a failure: the decide step keeps its state and the run is not halted. With
    // five steps and a "no" at step 2, the indices 2 to 4 are set to skipped, and the loop then
    // passes over them because they are no longer waiting.
    if (outcome.decided_no_by && !failed) {
      std::size_t skipped = 0;
      for (std::size_t later = index + 1; later < run.steps.size(); ++later) {
        if (run.steps[later].state != "waiting") continue;
        run.steps[later].state = "skipped";
        run.steps[later].extra.set("skippedByDecision", *outcome.decided_no_by);
        ++skipped;
      }
      log(fmt::format("run {} of {}: @{} decided no at step {}: {} later step(s) skipped", run.id, label,
                      *outcome.decided_no_by, number, skipped));
    }

    // A step whose own check found nothing to run uses up none of the budget.
    if (!outcome.skipped) {
      use.calls = saturating_add(use.calls, 1);
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - step_began).count();
      // Whole seconds, rounded down, so a step of 0.9 seconds adds 0. The clamp keeps a negative
      // count from becoming a huge unsigned number.
      use.elapsed = saturating_add(use.elapsed, static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
      use.cost += 0;
      if (failed) use.failures = saturating_add(use.failures, 1);
      // The reason is recorded as soon as a limit is reached; the check at the top of the loop
      // then refuses the next waiting step.
      if (auto reason = budget_reason(budget, use)) {
        run.extra.set("budgetStopReason", std::string(*reason));
        log(fmt::format("run {} of {}: execution budget reached after step {} ({}; {})", run.id, label, number,
                        *reason, budget_numbers()));
      }
    }

    // A failed step passes nothing on. A merged number of 0 means that the hand-off is a decision,
    // which is how the log line chooses its words.
    if (outcome.handoff && !failed) {
      log(fmt::format("run {} of {}: steps after {} get {}", run.id, label, number,
                      outcome.handoff->merged != 0
                          ? fmt::format("bot mission {}", outcome.handoff->merged)
                          : fmt::format("@{}'s decision {}", outcome.handoff->decision_bot, outcome.handoff->decision)));
      handoff = merged_handoff(handoff, *outcome.handoff);
      // Stored in the run so that the merged result, not just this step's part, can be restored.
      run.extra.set("botHandoff", bot_handoff_json(handoff));
    }

    std::string notes;
    if (outcome.exit_code)
      notes += fmt::format(", exit {}", *outcome.exit_code);
    else
      notes += fmt::format(", not started: {}", outcome.not_started.value_or("unknown"));
    if (outcome.skipped) notes += ", its check ended with 0, no agent started";
    if (reported_failure) notes += ", agent reported failure";
    if (outcome.stopped) notes += ", stopped";
    if (outcome.engine) notes += ", ran on " + *outcome.engine;
    if (!outcome.limited.empty()) notes += fmt::format(", at the usage limit: {}", fmt::join(outcome.limited, ", "));
    double took = *result.ended - *result.started;
    // Converting a negative or non-finite double to an unsigned integer is undefined, so such a
    // difference is logged as 0 seconds.
    std::uint64_t took_seconds = std::isfinite(took) && took > 0 ? static_cast<std::uint64_t>(took) : 0;
    log(fmt::format("run {} of {}: step {} {} {}{}, {}s, {} bytes of output", run.id, label, number, description,
                    result.state, notes, took_seconds, result.output.size()));
    // A failed step is not saved here: the remaining steps are first marked as skipped, and the
    // final save stores it all together.
    if (!failed)
      if (auto written = saved(); !written) return std::unexpected(written.error());
  }

  run.ended = run_clock_now();
  if (auto written = saved(); !written) return std::unexpected(written.error());
  // Cleared only after the final save, so that a request meant for this run does not stop the next
  // one.
  clear_stop_requests(dir, workflow.id);
  // Filed once per run, after its end is stored, and only for the last proposal.
  if (last_suggestion) file_follow_up_suggestion(context, workflow, run, *last_suggestion, observer);
  std::size_t succeeded = 0, failed = 0, skipped = 0;
  for (const auto& step : run.steps) {
    succeeded += step.state == "succeeded";
    failed += step.state == "failed";
    skipped += step.state == "skipped";
  }
  log(fmt::format("run {} of {} ended: {}, {} succeeded, {} failed, {} skipped", run.id, label, run_status_word(run),
                  succeeded, failed, skipped));
  return run;
}

// The order matters: tests that need no lock come first, then the lock, and only then anything
// that changes the workflow's run files. From the lock onward, every return goes through Release.
[[nodiscard]] std::expected<std::optional<Run>, std::string> start_workflow_run(
    const RunContext& context, const Workflow& workflow, std::string_view source,
    const std::function<bool()>& still_due, std::optional<std::int64_t> reruns, const RunObserver& observer) {
  if (!context.preparation_error.empty()) return std::unexpected(context.preparation_error);
  const fs::path& dir = context.workflows_dir;
  const std::string label = run_label(workflow, dir);
  const bool korean = system::ui_is_korean();
  if (workflow.steps.empty()) {
    log(fmt::format("run of {} not started: no steps", label));
    return std::unexpected(std::string(korean ? "실행할 단계가 없습니다. 단계를 먼저 추가하세요."
                                              : "There is nothing to run. Add a step first."));
  }
  // Three results: an error when the lock could not be made, false when another run holds it, and
  // true when it is ours.
  auto taken = take_run_lock(dir, workflow.id);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) {
    log(fmt::format("run of {} not started: already running", label));
    return std::unexpected(std::string(korean ? "이 workflow는 이미 실행 중입니다." : "This workflow is already running."));
  }
  // Gives the lock back on every later return. It keeps a reference to the folder path, which
  // belongs to the context and outlives this call.
  struct Release {
    const fs::path& dir;
    std::int64_t id;
    ~Release() { (void)release_run_lock(dir, id); }
  } release{dir, workflow.id};

  // Asked under the lock, so no other run of this workflow can start between the answer and the
  // new run. An empty result tells the caller that this was not an error.
  if (still_due && !still_due()) {
    log(fmt::format("run of {} by {} not started: no longer due", label, source));
    return std::optional<Run>();
  }
  // Requests left over from an earlier run would otherwise stop the new one before its first step.
  clear_stop_requests(dir, workflow.id);
  (void)replace_taken_over_step(dir, workflow.id);
  // Closes a run that an earlier holder left open, before a new one is made; an error here means
  // that no run is created.
  if (auto settled = settle_orphaned_run(dir, workflow.id, false); !settled)
    return std::unexpected(std::move(settled.error()));
  auto run = create_waiting_run(dir, workflow, source);
  if (!run) return std::unexpected(std::move(run.error()));
  // The link to the earlier run is added after creation, so it needs a save of its own.
  if (reruns) {
    run->extra.set("reruns", *reruns);
    if (auto written = save_run(dir, *run); !written) return std::unexpected(std::move(written.error()));
    log(fmt::format("run {} of {} runs again what run {} waited on", run->id, label, *reruns));
  }
  log(fmt::format("run {} of {} started by {}: {} steps, PATH {} folders", run->id, label, source, run->steps.size(),
                  path_folder_count(context.search_path)));
  // The first report shows all steps still waiting; later ones come from the saves inside the
  // drive.
  if (observer) observer(*run);
  auto driven = drive_workflow_run(context, workflow, source, label, std::move(*run), observer);
  if (!driven) return std::unexpected(std::move(driven.error()));
  return std::optional<Run>(std::move(*driven));
}

// Expects the caller to hold the lock and gives it back on both ways out. It does not check for a
// running workflow or clear stop requests, so a stop made before the drive begins still takes
// effect.
[[nodiscard]] std::expected<Run, std::string> run_workflow_to_end(const RunContext& context, const Workflow& workflow,
                                                                  Run run, const RunObserver& observer) {
  const fs::path& dir = context.workflows_dir;
  (void)replace_taken_over_step(dir, workflow.id);
  const std::string label = run_label(workflow, dir);
  // The run already exists, so the failure is written into it: the first step fails with the error
  // as its output and the others are skipped. The caller gets the preparation error even if this
  // save fails.
  if (!context.preparation_error.empty()) {
    const double now = run_clock_now();
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      if (i == 0) {
        run.steps[i].state = "failed";
        run.steps[i].started = run.steps[i].ended = now;
        run.steps[i].output = context.preparation_error + "\n";
      } else {
        run.steps[i].state = "skipped";
      }
    }
    run.ended = now;
    if (save_run(dir, run) && observer) observer(run);
    log(fmt::format("run {} of {} failed during preparation: {}", run.id, label, context.preparation_error));
    (void)release_run_lock(dir, workflow.id);
    return std::unexpected(context.preparation_error);
  }
  log(fmt::format("run {} of {} executing by {}: {} steps, PATH {} folders", run.id, label, run.source,
                  run.steps.size(), path_folder_count(context.search_path)));
  // A copy, because the drive takes only a view of the source while the run that owns the text is
  // moved into it.
  const std::string source = run.source;
  auto driven = drive_workflow_run(context, workflow, source, label, std::move(run), observer);
  (void)release_run_lock(dir, workflow.id);
  return driven;
}

// The copy shares slots and registry with the original through their pointers; only the approval
// differs.
RunContext with_full_approval(const RunContext& context) {
  RunContext full = context;
  full.approval = "all";
  log("runner set to every permission (approval all)");
  return full;
}

}  // namespace bm::workflow
