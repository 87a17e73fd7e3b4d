#include "mission/workflow_steps/goal_loop.h"

#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "git/output.h"
#include "git/runner.h"
#include "system/hash.h"
#include "system/log.h"
#include "workflow/report_markers.h"
#include "workflow/run_lock.h"
#include "workflow/step_output.h"

namespace bm::mission {
namespace fs = std::filesystem;
using workflow::StepOutcome;

namespace {

constexpr std::string_view kComplete = "BRINDLEMOR-GOAL-COMPLETE";
constexpr std::string_view kFailed = "BRINDLEMOR-STEP-FAILED";
constexpr std::string_view kGoalText =
    "Goal loop mode: work thoroughly until the goal is completely fulfilled and verified with real checks. Do not stop "
    "early. Once you have audited your work and confirmed everything is complete, include a line containing only "
    "BRINDLEMOR-GOAL-COMPLETE. If you are genuinely blocked and cannot complete it, end with BRINDLEMOR-STEP-FAILED.";

void log(const std::string& line) { system::log_line("workflow", line); }

struct Use {
  std::uint32_t calls = 0, failures = 0;
  std::uint64_t elapsed = 0;
  double cost = 0;
};

std::optional<std::string_view> before_round(const workflow::ExecutionBudget& budget, const Use& use) {
  if (use.failures >= budget.failure_limit) return "failure_limit_reached";
  if (use.elapsed >= budget.duration_limit) return "duration_limit_reached";
  if (!(std::isfinite(budget.cost_limit) && std::isfinite(use.cost) && use.cost < budget.cost_limit))
    return "cost_limit_reached";
  return std::nullopt;
}

std::optional<std::string_view> after_round(const workflow::ExecutionBudget& budget, const Use& use) {
  if (use.calls >= budget.call_limit) return "call_limit_reached";
  return before_round(budget, use);
}

}  // namespace

std::string progress_fingerprint(const fs::path& folder) {
  const std::string head = git::trim_text(git::run_git({"rev-parse", "HEAD"}, folder).stdout_text);
  const std::string status = git::run_git({"status", "--porcelain"}, folder).stdout_text;
  const std::string diff = git::run_git({"diff", "HEAD"}, folder).stdout_text;
  return fmt::format("{}|{}|{:x}", head, status, system::fnv1a64(diff));
}

StepOutcome run_goal_loop_step(const workflow::RunContext& context, const workflow::Step& step,
                               const workflow::Workflow& workflow, std::int64_t run, std::string_view source,
                               LimitedEngines& limited, const workflow::BotHandoff* handoff) {
  auto now = [&] { return context.clock ? context.clock() : std::chrono::steady_clock::now(); };
  const auto began = now();
  const std::string x = fmt::format("{} step of {}", workflow::describe_step(step), workflow.id);
  const workflow::ExecutionBudget budget = context.budget.value_or(workflow::ExecutionBudget{});
  const std::string prompt = step.prompt.value_or("");
  std::string fingerprint = progress_fingerprint(context.project_folder);
  std::string collected;
  bool collected_cut = false;
  Use use;
  int streak = 0;

  auto message = [&](std::string_view reason) {
    return fmt::format("Workflow execution budget exhausted ({}: calls={}/{}, failures={}/{}, elapsed={}s/{}s).",
                       reason, use.calls, budget.call_limit, use.failures, budget.failure_limit, use.elapsed,
                       budget.duration_limit);
  };
  auto stop_before = [&](std::string_view reason, int round) {
    const std::string text = message(reason);
    log(fmt::format("{}: goal-loop stopped by execution budget ({}) before round {}: {}", x, reason, round, text));
    StepOutcome outcome;
    outcome.output = collected.empty() ? text + "\n" : fmt::format("{}\n{}\n", collected, text);
    outcome.truncated = collected_cut;
    outcome.not_started = text;
    outcome.failed = true;
    return outcome;
  };

  if (budget.call_limit == 0) return stop_before("call_limit_reached", 1);
  for (int round = 1;; ++round) {
    if (auto reason = before_round(budget, use)) return stop_before(*reason, round);
    workflow::Step copy = step;
    copy.prompt = round == 1 ? fmt::format("{}\n\n{}", prompt, kGoalText)
                             : fmt::format("{}\n\n{}\n\nGoal-loop continuation (round {}, no-progress streak {}/{}): the "
                                           "previous round ended without {}. Inspect the current state of the "
                                           "workspace, continue from where it left off, run verification checks, "
                                           "audit for gaps, and output {} only when fully done.",
                                           prompt, kGoalText, round, streak, kGoalLoopStallRounds, kComplete, kComplete);
    const auto round_began = now();
    StepOutcome outcome = run_agent_step(context, copy, workflow, run, source, limited, handoff);
    const auto round_ended = now();
    if (!collected.empty()) {
      auto [text, cut] = workflow::keep_output_tail(
          fmt::format("{}\n--- goal-loop round {} ---\n{}", collected, round, outcome.output), false);
      outcome.output = std::move(text);
      outcome.truncated = outcome.truncated || cut || collected_cut;
    }
    if (outcome.exit_code != 0 || outcome.stopped || outcome.skipped || outcome.failed) return outcome;

    if (auto rest = workflow::strip_step_failed_marker(outcome.output)) {
      log(fmt::format("{}: goal-loop round {} reported {}; stopping", x, round, kFailed));
      outcome.output = std::move(*rest);
      outcome.not_started = "agent reported failure";
      outcome.failed = true;
      return outcome;
    }
    if (auto rest = workflow::take_goal_complete_marker(outcome.output)) {
      log(fmt::format("{}: goal-loop completed on round {}", x, round));
      outcome.output = std::move(*rest);
      return outcome;
    }
    if (workflow::stop_requested(context.workflows_dir, workflow.id)) {
      outcome.stopped = true;
      return outcome;
    }

    use.calls = use.calls == std::numeric_limits<std::uint32_t>::max() ? use.calls : use.calls + 1;
    if (round_ended >= round_began) {
      auto seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(round_ended - round_began).count());
      use.elapsed = seconds > std::numeric_limits<std::uint64_t>::max() - use.elapsed
                        ? std::numeric_limits<std::uint64_t>::max()
                        : use.elapsed + seconds;
    }
    if (auto reason = after_round(budget, use)) {
      const std::string text = message(*reason);
      log(fmt::format("{}: goal-loop stopped by execution budget ({}) after round {}: {}", x, *reason, round, text));
      if (!outcome.output.empty() && !outcome.output.ends_with('\n')) outcome.output += '\n';
      outcome.output += text + "\n";
      outcome.not_started = text;
      outcome.failed = true;
      return outcome;
    }
    if (round_ended - began >= std::chrono::seconds(kGoalLoopMaxSeconds)) {
      log(fmt::format("{}: goal-loop reached 6h max runtime on round {}", x, round));
      outcome.not_started = "goal loop reached 6-hour max runtime";
      outcome.failed = true;
      return outcome;
    }
    std::string next = progress_fingerprint(context.project_folder);
    if (next != fingerprint) {
      fingerprint = std::move(next);
      streak = 0;
    } else if (++streak >= kGoalLoopStallRounds) {
      log(fmt::format("{}: goal-loop hit {} consecutive rounds without progress; stopping", x, kGoalLoopStallRounds));
      outcome.not_started = fmt::format("goal loop stopped after {} rounds without progress", kGoalLoopStallRounds);
      outcome.failed = true;
      return outcome;
    }
    log(fmt::format("{}: goal-loop round {} ended without {}; continuing (no-progress {}/{})", x, round, kComplete,
                    streak, kGoalLoopStallRounds));
    collected = outcome.output;
    collected_cut = outcome.truncated;
    if (use.calls >= budget.call_limit) return stop_before("call_limit_reached", round + 1);
  }
}

}  // namespace bm::mission
