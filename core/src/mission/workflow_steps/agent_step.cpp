/*
 * Runs one workflow step on an agent and, when the engine hits a usage limit or loses its server,
 * runs it again elsewhere until an attempt stands or nobody is left. The engine is settled first;
 * then each turn of the loop reads the active account, runs the agent and judges its output, with
 * the step's check run once before the first agent. The set of limited engines belongs to the
 * caller, so an engine found spent stays barred in later calls with the same set, while lost
 * connections are forgotten after the call. Output of abandoned attempts is carried along and put
 * before the final one.
 */
#include "mission/workflow_steps/agent_step.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <optional>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/account_state.h"
#include "agent/engine.h"
#include "agent/limit_detect.h"
#include "agent/limit_records.h"
#include "agent/usage_pass.h"
#include "agent/step_handover.h"
#include "mission/workflow_steps/step_command.h"
#include "mission/workflow_steps/step_launch.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/step_output.h"

namespace bm::mission {
namespace fs = std::filesystem;
using workflow::RunContext;
using workflow::StepOutcome;

namespace {

void log(const std::string& line) { system::log_line("workflow", line); }

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string status_text(const std::optional<std::int32_t>& code) {
  return code ? std::to_string(*code) : std::string("none");
}

// Lets a note begin on its own line: output ending in `done` gets a newline, while empty output or
// output that already ends in one gets nothing.
std::string separator(const std::string& output) {
  return !output.empty() && !output.ends_with('\n') ? "\n" : "";
}

// `truncated` can turn true here but not back to false, so a cut made in an earlier part is still
// reported after the join.
std::string joined_output(std::string_view first, std::string_view second, bool& truncated) {
  auto [text, cut] = workflow::keep_output_tail(std::string(first) + std::string(second), false);
  truncated = truncated || cut;
  return text;
}

// Limited and lost engines are kept in separate sets but are both barred here;
// fallback_candidate_ok adds the limits on record and whether the program can be run.
std::optional<std::string> pick_fallback(const RunContext& context, const std::string& current,
                                         const LimitedEngines& limited, const LimitedEngines& lost) {
  std::set<agent::Engine> excluded(limited.begin(), limited.end());
  excluded.insert(lost.begin(), lost.end());
  return agent::first_allowed_engine(current, agent::read_agent_priority(context.data), excluded,
                                     [&](const std::string& candidate) { return fallback_candidate_ok(context, candidate); });
}

// None when the engine has no account folder; the step then runs without an account, and a usage
// limit goes straight to the search for another engine.
std::optional<agent::Account> active_account_of(const RunContext& context, const std::string& engine) {
  if (auto handle = agent::account_dir_env(engine, context.data)) return agent::read_active_account(*handle);
  return std::nullopt;
}

}  // namespace

bool step_engine_at_limit(const RunContext& context, std::string_view engine) {
  const double now = unix_now();
  // Asked before the stored limits: with all signed-in accounts spent, neither a record nor a
  // reading can make the engine usable.
  if (!engine.empty())
    if (auto handle = agent::account_dir_env(engine, context.data))
      if (agent::all_signed_in_spent(agent::read_account_state(*handle), now)) return true;
  const agent::EngineLimitsStore store(context.data);
  // Without a stored limit in force, the usage reading decides alone.
  if (!agent::engine_limited_until(store, engine, now)) return agent::usage_reading_at_limit(context.data, engine, now);
  // For this engine a stored limit is final; other accounts are not considered.
  if (engine == "claude") return true;
  if (auto handle = agent::account_dir_env(engine, context.data)) {
    const agent::State state = agent::read_account_state(*handle);
    // Another account still has usage: the live reading decides.
    if (state.accounts.size() >= 2 && !agent::all_signed_in_spent(state, now))
      return agent::usage_reading_at_limit(context.data, engine, now);
  }
  // With fewer than two accounts there is none to switch to, so the stored limit stands.
  return true;
}

bool fallback_candidate_ok(const RunContext& context, const std::string& candidate) {
  // The limit is tested first, so it rules a candidate out even when the run's own availability
  // test would accept it.
  if (step_engine_at_limit(context, candidate)) {
    log(fmt::format("{} is not used for a fallback: it is already at its usage limit", candidate));
    return false;
  }
  if (context.engine_available) return context.engine_available(candidate);
  // If none of the known programs is on the search path, the path tells nothing and the candidate
  // is let through. With just one of them found, the path is taken at its word and the other four
  // are refused.
  bool any = false;
  for (std::string_view id : {"claude", "codex", "antigravity", "grok", "dadi"})
    any = any || agent::engine_on_path(context.search_path, id);
  if (!any) return true;
  return agent::engine_on_path(context.search_path, candidate);
}

StepOutcome run_agent_step(const RunContext& context, const workflow::Step& step, const workflow::Workflow& workflow,
                           std::int64_t run, std::string_view source, LimitedEngines& limited,
                           const workflow::BotHandoff* handoff) {
  const std::string x = fmt::format("{} step of {}", workflow::describe_step(step), workflow.id);
  const std::string step_engine = step.engine.value_or("");
  // Moves on with each handover while step_engine keeps what the step asked for; the result names
  // its engine just when the two differ.
  std::string engine = step_engine;
  std::string notes;
  // This step's spent engines in the order they gave out. If A and then B are spent and C
  // finishes, the outcome lists A, B and names C as its engine.
  std::vector<std::string> limited_list;
  LimitedEngines lost;
  // What has run so far, as engine:account and engine:account:model. A switch back to one of these
  // is refused below, so two spent accounts don't keep handing the step to each other.
  std::set<std::string> tried_accounts, tried_models;
  std::optional<std::string> model;

  // 1. An engine already at its limit is not started.
  bool at_limit = limited.contains(engine);
  if (!at_limit && step_engine_at_limit(context, engine)) {
    log(fmt::format("{}: {} is already at its usage limit, so it is not started", x, engine));
    // Also needed by pick_fallback just below, which leaves out the engines in this set.
    limited.insert(engine);
    at_limit = true;
  }
  auto nobody_left = [&](std::vector<std::string> list) {
    StepOutcome outcome;
    outcome.output = agent::no_agent_left_note(engine) + "\n";
    outcome.not_started = "every agent at its usage limit";
    outcome.limited = std::move(list);
    outcome.failed = true;
    return outcome;
  };
  if (at_limit) {
    // No engine has run yet, so none can have lost its connection.
    auto next = pick_fallback(context, engine, limited, {});
    if (!next) {
      log(fmt::format("{} not started: {} at the usage limit and no other agent can run it", x,
                      fmt::join(limited, ", ")));
      return nobody_left({engine});
    }
    log(fmt::format("{} runs on {}: {} reached its usage limit earlier", x, *next, engine));
    notes = agent::usage_limit_handover_note(engine, *next) + "\n";
    limited_list.push_back(engine);
    engine = *next;
  }

  // 2. The check, unless a bot's watch already ran it.
  std::string check(system::trim(step.unless.value_or("")));
  if (step.kind != "agent") check.clear();
  if (!check.empty() && source == "bot")
    if (auto trigger = copy_run_trigger(context)) {
      std::optional<std::string> reason;
      // Both sides are trimmed, so outer blanks don't matter. A different probe proves nothing
      // about this check; it then takes skip_unless to drop it.
      if (trigger->probe && system::trim(*trigger->probe) == check)
        reason = "probe already verified it";
      else if (trigger->skip_unless)
        reason = "watch already verified the trigger";
      if (reason) {
        log(fmt::format("skipping duplicate unless check on step {}: bot @{} {}", x, trigger->bot, *reason));
        check.clear();
      }
    }

  // A copy, because engine and prompt change between attempts. It lives outside the loop, so the
  // check's output added to the prompt also reaches an engine that takes over.
  workflow::Step current = step;
  bool checked = false;
  std::string check_output;
  bool check_truncated = false;
  while (true) {
    // 3. The account: the engine's active one, unless it is at its limit with nobody left.
    std::optional<agent::Account> account = active_account_of(context, engine);
    if (account) {
      tried_accounts.insert(fmt::format("{}:{}", engine, account->id));
      if (model) tried_models.insert(fmt::format("{}:{}:{}", engine, account->id, *model));
    }
    current.engine = engine.empty() ? step.engine : std::optional<std::string>(engine);

    // 4. Run: the check once, then the agent.
    StepOutcome attempt;
    if (!check.empty() && !checked) {
      // Set before the run, so a handover doesn't run the check a second time.
      checked = true;
      // Built from nothing but the command, so the agent step's other settings don't go into it.
      workflow::Step derived;
      derived.kind = "shell";
      derived.command = check;
      StepOutcome checking = run_process_step(context, derived, workflow, run, source, std::nullopt, nullptr, true,
                                              std::nullopt);
      if (checking.stopped) {
        log(fmt::format("{}: stopped during its check, no agent started", x));
        return checking;
      }
      // Without an exit code there is no verdict on whether the work is needed, so the step fails
      // and no agent starts.
      if (!checking.exit_code) {
        checking.failed = true;
        return checking;
      }
      // 0 means there is nothing left to do, and the step counts as skipped, not failed. Other
      // codes let the agent run.
      if (*checking.exit_code == 0) {
        log(fmt::format("{} skipped: its check ended with 0, {} bytes of output", x, checking.output.size()));
        checking.output += std::string(system::ui_is_korean()
                                           ? "확인 명령이 상태 0으로 끝나 에이전트를 띄우지 않고 건너뜁니다."
                                           : "The check ended with status 0, so the step is skipped without an agent.") +
                           "\n";
        checking.skipped = true;
        return checking;
      }
      log(fmt::format("{}: its check ended with {}, the agent runs", x, status_text(checking.exit_code)));
      check_output = checking.output;
      check_truncated = checking.truncated;
      if (current.prompt && !current.prompt->empty() && !check_output.empty()) {
        current.prompt = fmt::format("{}\n\nThis step's check `{}` ended with status {} and printed:\n{}",
                                     *current.prompt, check, status_text(checking.exit_code),
                                     quoted_data(check_output, ">> >"));
        log(fmt::format("{}: the agent gets its check's {} bytes of output", x, check_output.size()));
      }
    }
    std::optional<StepEngine> chosen;
    if (!engine.empty()) chosen = StepEngine{engine, account};
    attempt = run_process_step(context, current, workflow, run, source, chosen, handoff, true, model);
    // Joined once and cleared: after a handover this output is already part of `notes` and would
    // appear twice.
    if (!check_output.empty()) {
      bool cut = check_truncated || attempt.truncated;
      attempt.output = joined_output(check_output, attempt.output, cut);
      attempt.truncated = cut;
      check_output.clear();
    }

    // 5. What the attempt says.
    const bool plain = !attempt.stopped && !attempt.skipped;
    // Judged before `notes` go in front: those can hold the last engine's limit message, which
    // could make this one look spent too. A run that matches both tests counts as limited, not
    // lost. A stopped or skipped run gets no verdict and goes back without another try.
    const bool usage_limit = plain && agent::is_usage_limit_text(attempt.exit_code, attempt.output);
    const bool lost_connection =
        plain && !usage_limit && agent::lost_server_connection(attempt.exit_code, attempt.output);
    const auto refused = plain ? agent::model_refused_in_output(attempt.exit_code, attempt.output) : std::nullopt;
    if (!notes.empty()) {
      bool cut = attempt.truncated;
      attempt.output = joined_output(notes, attempt.output, cut);
      attempt.truncated = cut;
    }
    if (engine != step_engine) attempt.engine = engine;

    // 6. A lost connection: another engine runs it again.
    if (lost_connection) {
      // Added before the search, so the engine can't be its own successor. This is no usage limit,
      // so `limited` and the stored limits stay as they were.
      lost.insert(engine);
      if (auto next = pick_fallback(context, engine, limited, lost)) {
        log(fmt::format("{}: {} lost its server connection (exit {}), running it again on {}", x, engine,
                        status_text(attempt.exit_code), *next));
        // Replaces the old notes instead of adding to them, since attempt.output already begins
        // with those. If A prints a, the note is n and B prints b, the final output reads a, n, b
        // on three lines.
        notes = attempt.output + separator(attempt.output) + agent::connection_handover_note(engine, *next) + "\n";
        engine = *next;
        // The model was picked for the engine being left, so the next one starts without it.
        model.reset();
        continue;
      }
      log(fmt::format("{}: {} lost its server connection (exit {}) and no other agent can take over", x, engine,
                      status_text(attempt.exit_code)));
      // With nobody to take over, the attempt is returned below with its own exit code and output.
      attempt.not_started = fmt::format("{} lost its server connection", engine);
    }

    // 7. A usage limit: another account, model family or engine carries on.
    if (usage_limit) {
      if (account) {
        if (auto handle = agent::account_dir_env(engine, context.data)) {
          // The answer may name another account or another model to go on with. If it names
          // neither, or one already tried, the whole engine is treated as spent.
          auto next = agent::record_account_limit(*handle, *account, attempt.output, unix_now());
          if (auto* to = std::get_if<agent::Switch>(&next);
              to && !tried_accounts.contains(fmt::format("{}:{}", engine, to->account.id))) {
            log(fmt::format("{}: {} account {} stopped at its usage limit (exit {}), running it again on account {}",
                            x, engine, account->id, status_text(attempt.exit_code), to->account.id));
            notes = attempt.output + separator(attempt.output) + agent::account_handover_note(engine) + "\n";
            // The new account isn't passed on from here: the top of the loop reads the active one
            // again, so the switch must be in the stored state by now.
            continue;
          }
          if (auto* to = std::get_if<agent::SwitchModel>(&next);
              to && !tried_models.contains(fmt::format("{}:{}:{}", engine, to->account.id, to->model))) {
            log(fmt::format("{}: {} account {} stopped at its model limit (exit {}), running it again on account {} "
                            "model {}",
                            x, engine, account->id, status_text(attempt.exit_code), to->account.id, to->model));
            model = to->model;
            notes = attempt.output + separator(attempt.output);
            // A new model on the same account is no change of account, so no handover note is
            // added.
            if (to->account.id != account->id) notes += agent::account_handover_note(engine) + "\n";
            continue;
          }
        }
      }
      // The set must hold the engine before pick_fallback looks for the next one. The store serves
      // other readers: step_engine_at_limit asks it, in later calls too.
      limited_list.push_back(engine);
      limited.insert(engine);
      agent::record_engine_limit(agent::EngineLimitsStore(context.data), engine, attempt.output, unix_now());
      if (auto next = pick_fallback(context, engine, limited, lost)) {
        log(fmt::format("{}: {} stopped at its usage limit (exit {}), running it again on {}", x, engine,
                        status_text(attempt.exit_code), *next));
        notes = attempt.output + separator(attempt.output) + agent::usage_limit_handover_note(engine, *next) + "\n";
        engine = *next;
        model.reset();
        continue;
      }
      log(fmt::format("{}: {} stopped at its usage limit (exit {}) and no other agent can take over: the step fails", x,
                      engine, status_text(attempt.exit_code)));
      attempt.output += separator(attempt.output) + agent::no_agent_left_note(engine) + "\n";
      // Marked as failed here whatever the exit code was, since the work was left unfinished.
      attempt.failed = true;
      attempt.not_started = fmt::format("usage limit of {}, no other agent", fmt::join(limited_list, ", "));
      attempt.limited = limited_list;
      return attempt;
    }

    // 8. A refused model is recorded; a clean run clears an old refusal.
    if (plain) {
      // A refused model isn't run again elsewhere. The value can be present but empty, which means
      // refused without a name.
      if (refused) {
        log(fmt::format("{}: {} turned its model away ({}), exit {}", x, engine,
                        refused->empty() ? "unnamed" : *refused, status_text(attempt.exit_code)));
        agent::record_model_refusal(context.data, engine, *refused);
        attempt.not_started = fmt::format("{} refused its model {}", engine, *refused);
        attempt.model_refused = *refused;
      } else if (attempt.exit_code == 0) {
        agent::record_model_refusal(context.data, engine, std::nullopt);
      }
    }
    // Given back after a success too, so the caller learns which engines gave out on the way.
    attempt.limited = limited_list;
    return attempt;
  }
}

}  // namespace bm::mission
