/*
 * Runs a mission's checks on several threads and returns one outcome for each criterion with a
 * non-blank check, in the order of the criteria. Earlier passes on the same code are reused first;
 * the remaining ordinary checks go into three lanes from which the workers draw, and quiet checks
 * follow once the workers are joined. An optional watcher cancels the run when the worktree
 * changes or a stop probe gives a reason. Pass keys survive only if the code's fingerprint is the
 * same before and after.
 */
#include "mission/checks/mission_check_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "mission/checks/build_lanes.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/check_processes.h"
#include "mission/checks/check_queries.h"
#include "mission/checks/prebuild.h"
#include "mission/worktrees/code_fingerprint.h"
#include "reliability/grading_owner.h"
#include "reliability/thread_activity.h"
#include "system/host_load.h"
#include "system/log.h"
#include "system/memory_info.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kCancelled = "Cancelled prerun check after worktree state changed.";

void log(std::string_view text) { system::log_line("mission", text); }

// `index` is the check's place in the list of kept criteria and ties it to its result slot and
// pass key. `criterion` points into the caller's vector, which outlives the workers.
struct Pending {
  std::size_t index = 0;
  const hub::Criterion* criterion = nullptr;
};

// What the run's threads share. The cargo gate's mutex guards the lanes and the build
// slot too, so that one notify wakes every waiter whatever changed.
struct RunShared {
  std::int64_t mission = 0;
  std::shared_ptr<CargoGate> gate = std::make_shared<CargoGate>();
  std::deque<Pending> lanes[3];  // guarded by gate->mutex, by CheckLane
  bool build_busy = false;       // guarded by gate->mutex
  bool gate_held_check = false;  // set before the threads start

  // Held by shared pointer because the prebuild job is given its own reference to it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> failed{false};
  // Separate from `cancel`, so that the gate check can be stopped without touching the rest of the
  // run.
  std::atomic<bool> gate_cancel{false};
  std::atomic<std::size_t> non_gate_remaining{0};
  std::atomic<std::size_t> cargo_remaining{0};

  // The watcher sleeps on this so that the end of the checks ends it at once.
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool stop = false;  // guarded by stop_mutex
};

void cancel_check_run(RunShared& run, std::string_view reason) {
  // The flag is set first, then the mutex is taken and dropped once. A worker that read the old
  // flag under that mutex is by then asleep, so the notify reaches it; without the empty lock it
  // could miss the wake-up and sleep on.
  run.cancel->store(true);
  log(fmt::format("{} cancelling running and queued checks early: {}", run.mission, reason));
  { std::lock_guard lock(run.gate->mutex); }
  run.gate->changed.notify_all();
}

struct WorkerSetup {
  const fs::path* worktree = nullptr;
  const std::optional<std::string>* base = nullptr;
  std::chrono::nanoseconds time_limit{};
  const BuildCoordination* plan = nullptr;
  const PassRunContext* passes = nullptr;
  const ProgressSink* progress = nullptr;
  bool watched = false;
};

// Hands out the next check: gate first, then cargo, then independent. Gate and cargo checks share
// one build slot, so at most one of them runs at a time, while independent ones need no slot. A
// worker sleeps only while builds are still queued but may not start. It gets none on a cancel, or
// once all lanes are empty, as nothing is queued after the start.
std::optional<std::pair<Pending, CheckLane>> take_check(RunShared& run) {
  std::unique_lock lock(run.gate->mutex);
  while (true) {
    if (run.cancel->load()) return std::nullopt;
    auto& gate = run.lanes[static_cast<int>(CheckLane::gate)];
    auto& cargo = run.lanes[static_cast<int>(CheckLane::cargo)];
    auto& independent = run.lanes[static_cast<int>(CheckLane::independent)];
    auto take = [&](std::deque<Pending>& lane, CheckLane which, bool slot) {
      Pending pending = lane.front();
      lane.pop_front();
      if (slot) run.build_busy = true;
      return std::make_pair(pending, which);
    };
    if (!run.build_busy && !gate.empty()) return take(gate, CheckLane::gate, true);
    // Cargo checks also wait for the prebuild. The flag is true from the start when no shared
    // prebuild is planned, and a finished gate check sets it too.
    if (!run.build_busy && run.gate->prebuild_done && !cargo.empty()) return take(cargo, CheckLane::cargo, true);
    if (!independent.empty()) return take(independent, CheckLane::independent, false);
    if (gate.empty() && cargo.empty()) return std::nullopt;
    run.gate->changed.wait(lock);
  }
}

// Each worker collects its results in its own list, so the result slots need no lock; the caller
// merges the lists after the join.
std::vector<std::pair<std::size_t, CheckOutcome>> check_worker(RunShared& run, const WorkerSetup& setup) {
  std::vector<std::pair<std::size_t, CheckOutcome>> results;
  while (auto taken = take_check(run)) {
    auto [pending, lane] = *taken;
    CheckRun check;
    check.folder = *setup.worktree;
    check.mission_base = *setup.base;
    check.time_limit = setup.time_limit;
    check.stall_limit = check_stall_limit();
    check.mission = run.mission;
    check.extra_env = lane_environment(lane, *setup.plan);
    check.gate_cancel = lane == CheckLane::gate ? &run.gate_cancel : nullptr;
    // An unwatched run does not give its checks the cancel flag; there a cancel only keeps queued
    // checks from starting.
    check.prerun_cancel = setup.watched ? run.cancel.get() : nullptr;
    CheckOutcome outcome = run_criterion_check(*pending.criterion, check);

    // The slot is freed and the prebuild flag set whether or not the check passed; otherwise
    // queued builds would wait forever after a failure.
    if (lane != CheckLane::independent) {
      {
        std::lock_guard lock(run.gate->mutex);
        run.build_busy = false;
        if (lane == CheckLane::gate) run.gate->prebuild_done = true;
      }
      run.gate->changed.notify_all();
      // fetch_sub returns the old value, so exactly one worker, the one finishing the last cargo
      // check, sees 1.
      if (lane == CheckLane::cargo && run.cargo_remaining.fetch_sub(1) == 1) mark_cargo_done(*setup.plan);
    }
    outcome = keep_pass_after_check(*setup.passes, pending.index, std::move(outcome));
    // `failed` must be stored before the counter drops, so that the worker taking it from 1 to 0
    // knows of every failure. With two independent checks of which the first fails, the gate is
    // cancelled only when the second ends, so both still give a full result.
    if (lane != CheckLane::gate) {
      if (!outcome.passed) run.failed.store(true);
      if (run.non_gate_remaining.fetch_sub(1) == 1 && run.gate_held_check && run.failed.load()) {
        run.gate_cancel.store(true);
        log(fmt::format("{} cancelling merge gate check early after non-gate mission criterion failure", run.mission));
      }
    }
    if (*setup.progress) (*setup.progress)(pending.criterion->id);
    results.emplace_back(pending.index, std::move(outcome));
  }
  return results;
}

// How long the watcher sleeps between questions. A 5 s watch polls every 5 s, or every 200 ms with
// a stop probe; a 5 ms watch is raised to 20 ms so that the thread does not spin.
std::chrono::nanoseconds watcher_poll(std::optional<std::chrono::nanoseconds> watch, bool has_stop_probe) {
  if (!watch) return milliseconds(200);
  std::chrono::nanoseconds poll = *watch;
  if (has_stop_probe && poll > milliseconds(200)) poll = milliseconds(200);
  if (poll < std::chrono::seconds(1)) poll = std::max<std::chrono::nanoseconds>(poll, milliseconds(20));
  return poll;
}

void check_run_watcher(RunShared& run, const fs::path& worktree, std::optional<std::chrono::nanoseconds> watch,
                       const std::optional<std::string>& reference, const StopProbe& stop_probe) {
  auto poll = watcher_poll(watch, static_cast<bool>(stop_probe));
  if (stop_probe) {
    if (auto reason = stop_probe()) return cancel_check_run(run, *reason);
  }
  auto last_digest = Clock::now();
  while (true) {
    {
      std::unique_lock lock(run.stop_mutex);
      // True means the checks have ended. The predicate also catches a stop that was set before
      // this wait began.
      if (run.stop_changed.wait_for(lock, poll, [&] { return run.stop; })) return;
    }
    if (stop_probe) {
      if (auto reason = stop_probe()) return cancel_check_run(run, *reason);
    }
    // The digest keeps its own pace even when the probe makes the polls shorter: a 5 s watch
    // polled every 200 ms compares about once in 25 polls. A digest that cannot be taken does not
    // count as a change.
    if (watch && reference && Clock::now() - last_digest >= *watch) {
      last_digest = Clock::now();
      auto digest = worktree_state_digest(worktree);
      if (digest && *digest != *reference)
        return cancel_check_run(run, fmt::format("worktree state changed in {}", system::display_path(worktree)));
    }
  }
}

// Picks the number of workers: a third of the usable processors, held between 3 and 6, then
// lowered for load and memory pressure and capped by the number of checks. With 12 processors, 5
// checks and a load of 1.8 per processor, 4 are planned and 2 chosen. One check or none skips the
// probes, and a missing reading lowers nothing.
std::size_t choose_concurrency(std::int64_t mission, std::size_t ordinary, const CheckLoadProbes& probes) {
  if (ordinary == 0) return 1;
  std::size_t d = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(system::usable_processors(), 1)) / 3, 3, 6);
  std::size_t planned = std::min(d, ordinary);
  if (ordinary == 1) return 1;
  std::optional<double> load = probes.load ? probes.load() : std::nullopt;
  int memory = probes.memory ? probes.memory() : 0;
  std::size_t chosen = d;
  if (memory >= 2)
    chosen = 1;
  else if (load && *load >= 2.5)
    chosen = 1;
  else if (memory == 1 || (load && *load >= 1.5))
    chosen = 2;
  chosen = std::min(chosen, ordinary);
  // Compared with the plan, not the processor share, so having few checks is not logged as a
  // reduction.
  if (chosen < planned)
    log(fmt::format("{} check concurrency reduced to {}/{} (load/CPU={}, memory pressure={})", mission, chosen, planned,
                    load ? fmt::format("{:.2f}", *load) : std::string("unknown"), memory_level_word(memory)));
  return chosen;
}

}  // namespace

CheckLoadProbes machine_load_probes() {
  CheckLoadProbes probes;
  probes.load = []() -> std::optional<double> {
    auto average = system::load_average_1m();
    if (!average) return std::nullopt;
    // Load per processor: an average of 18 on 12 processors gives 1.5, where choose_concurrency
    // goes down to two workers. The max rules out a division by zero.
    return *average / std::max(system::usable_processors(), 1);
  };
  probes.memory = [] {
    std::string pressure = system::current_memory_info().pressure;
    // Any other word counts as no pressure.
    return pressure == "critical" ? 2 : pressure == "warning" ? 1 : 0;
  };
  probes.longest_wait = std::chrono::seconds(120);
  probes.probe_interval = std::chrono::seconds(10);
  return probes;
}

MissionCheckRun run_mission_checks(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                                   const std::optional<std::string>& base, std::chrono::nanoseconds check_time_limit,
                                   std::int64_t mission, const ProgressSink& progress, const CheckLoadProbes& probes,
                                   std::optional<std::chrono::nanoseconds> worktree_watch_interval,
                                   const StopProbe& stop_probe) {
  // Positions in this list, not criterion ids, index the slots, pass keys and lanes below. The
  // pointers stay valid because `criteria` is not changed during the run.
  std::vector<const hub::Criterion*> kept;
  for (const auto& criterion : criteria)
    if (!system::trim(criterion.check.value_or("")).empty()) kept.push_back(&criterion);
  if (kept.empty()) return {};
  auto started = Clock::now();

  std::vector<std::size_t> quiet, ordinary;
  // Quiet checks stay out of the lanes and do not count towards the concurrency; they run after
  // the workers are done.
  for (std::size_t i = 0; i < kept.size(); ++i) (quiet_limit(*kept[i]) ? quiet : ordinary).push_back(i);
  std::size_t concurrency = choose_concurrency(mission, ordinary.size(), probes);

  std::vector<std::optional<CheckOutcome>> slots(kept.size());
  RunShared run;
  run.mission = mission;

  PassRunContext passes;
  passes.cancel = run.cancel.get();
  passes.worktree = worktree;
  passes.base = base;
  passes.mission = mission;
  // Taken before any check starts, so that a second fingerprint at the end can show whether the
  // code moved meanwhile. Without it there are no pass keys, and nothing is reused.
  passes.fingerprint = fingerprint_mission_code(worktree, base);
  std::optional<std::string> reference;
  if (worktree_watch_interval) reference = worktree_state_digest(worktree);
  passes.pass_keys.resize(kept.size());
  if (passes.fingerprint)
    for (std::size_t i = 0; i < kept.size(); ++i)
      passes.pass_keys[i] = pass_key_of(*passes.fingerprint, *kept[i]->check);

  std::size_t reused = 0;
  for (std::size_t i : ordinary) {
    if (!passes.pass_keys[i]) continue;
    // Without a key to read the kept passes, the check simply runs again.
    auto key = load_check_pass_key();
    if (!key || !has_check_pass(worktree, *passes.pass_keys[i], *key)) continue;
    log(fmt::format("{} check of criterion {} passed before on the same code ({}): reused, not run again", mission,
                    kept[i]->id, passes.pass_keys[i]->substr(0, 12)));
    if (progress) progress(kept[i]->id);
    CheckOutcome outcome;
    outcome.pass_key = passes.pass_keys[i];
    outcome.criterion = kept[i]->id;
    outcome.passed = true;
    outcome.reused = true;
    slots[i] = std::move(outcome);
    ++reused;
  }

  std::vector<std::size_t> to_run;
  for (std::size_t i : ordinary)
    if (!slots[i]) to_run.push_back(i);
  // The longest expected checks start first, which keeps one from running alone at the end: with
  // two workers, 60, 30 and 30 s take 60 s, but 30, 30 and 60 s take 90 s. Equal estimates keep
  // the order of the criteria.
  std::stable_sort(to_run.begin(), to_run.end(), [&](std::size_t a, std::size_t b) {
    return expected_check_ms(*kept[a]) > expected_check_ms(*kept[b]);
  });
  std::vector<std::string> cargo_checks;
  for (std::size_t i : to_run) {
    CheckLane lane = check_build_lane(*kept[i]->check, worktree);
    run.lanes[static_cast<int>(lane)].push_back({i, kept[i]});
    if (lane == CheckLane::cargo) cargo_checks.push_back(*kept[i]->check);
  }
  run.gate_held_check = !run.lanes[static_cast<int>(CheckLane::gate)].empty();
  BuildCoordination plan = plan_build_coordination(mission, worktree, run.gate_held_check, cargo_checks);
  run.gate->prebuild_done = !plan.shared_prebuild;
  // The plain indexes 1 and 2 rely on the order of CheckLane's values. Both counters must be set
  // before the first worker starts, since workers only count down.
  run.non_gate_remaining = run.lanes[1].size() + run.lanes[2].size();
  run.cargo_remaining = run.lanes[1].size();

  bool watched = worktree_watch_interval.has_value() || static_cast<bool>(stop_probe);
  WorkerSetup setup{&worktree, &base, check_time_limit, &plan, &passes, &progress, watched};
  // At least one worker starts even when everything was reused; it finds the lanes empty and ends
  // at once.
  std::size_t workers = std::max<std::size_t>(1, std::min(concurrency, to_run.size()));
  std::vector<std::vector<std::pair<std::size_t, CheckOutcome>>> worker_results(workers);
  std::vector<std::exception_ptr> worker_errors(workers);
  std::exception_ptr start_error;
  {
    std::jthread watcher, prebuild;
    std::vector<std::jthread> threads;
    // The watcher's first question, asked before any worker can start a check.
    if (stop_probe)
      if (auto reason = stop_probe()) cancel_check_run(run, *reason);
    try {
      if (watched)
        watcher =
            std::jthread([&] { check_run_watcher(run, worktree, worktree_watch_interval, reference, stop_probe); });
      // With a gate check in the run no prebuild thread is needed, as the end of that check opens
      // the cargo lane.
      if (plan.shared_prebuild && !plan.gate_present) {
        write_checks_list(plan);
        PrebuildJob job{plan.checks_list_file.string(),
                        plan.manifest.string(),
                        plan.done_marker.string(),
                        worktree,
                        run.cancel,
                        run.gate,
                        mission};
        prebuild = std::jthread([job = std::move(job)]() mutable { run_shared_prebuild(std::move(job)); });
      }
      // The caller's grading owner is captured here and put in scope in each worker, so the checks
      // run under the same owner.
      auto owner = reliability::current_grading_owner();
      for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&, w, owner] {
          reliability::GradingOwner::Scope scope(owner);
          try {
            worker_results[w] = check_worker(run, setup);
          } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept and
            // rethrown after the joins. The cancel stops the other workers from taking more
            // checks.
            worker_errors[w] = std::current_exception();
            cancel_check_run(run, "a check worker failed");
          }
        });
    } catch (...) {
      // Threads already started still refer to this function's locals, so the error waits until
      // they are cancelled and joined.
      start_error = std::current_exception();
      cancel_check_run(run, "a check thread could not start");
    }
    // The watcher is stopped last, so it can still cancel while any worker or the prebuild is
    // running.
    for (auto& thread : threads) thread.join();
    if (prebuild.joinable()) prebuild.join();
    {
      std::lock_guard lock(run.stop_mutex);
      run.stop = true;
    }
    run.stop_changed.notify_all();
    if (watcher.joinable()) watcher.join();
  }
  // Comes before the rethrows, so the run's files are removed after a fault as well.
  remove_run_files(plan);
  // An internal fault aborts the run rather than hand back a partial result.
  if (start_error) std::rethrow_exception(start_error);
  for (const auto& error : worker_errors)
    if (error) std::rethrow_exception(error);
  // A check leaves its lane only once, so no two workers hold a result for the same slot.
  for (auto& results : worker_results)
    for (auto& [index, outcome] : results) slots[index] = std::move(outcome);

  bool cancelled = run.cancel->load();
  std::vector<QuietCriterion> quiet_runs;
  for (std::size_t i : quiet)
    if (!slots[i]) quiet_runs.push_back({i, *kept[i]});
  QuietRun quiet_settings{worktree, base, check_time_limit, mission};
  for (auto& [index, outcome] : run_quiet_checks(quiet_runs, quiet_settings, probes, *run.cancel, progress, passes))
    slots[index] = std::move(outcome);

  MissionCheckRun result;
  result.cancelled = cancelled;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A check without a result gets the cancel text as its output, so the caller still finds one
    // outcome for every kept criterion.
    if (!slots[i]) {
      log(fmt::format("{} check of criterion {} cancelled before it started (worktree state changed)", mission,
                      kept[i]->id));
      CheckOutcome outcome;
      outcome.output = std::string(kCancelled);
      outcome.criterion = kept[i]->id;
      slots[i] = std::move(outcome);
    }
    result.outcomes.push_back(std::move(*slots[i]));
  }

  // A pass key ties a pass to the fingerprinted code. After a cancel, a changed tree or a second
  // fingerprint that fails, that link cannot be shown, so every key goes, those of reused passes
  // included. The outcomes themselves stay.
  bool drop_keys = cancelled;
  if (!cancelled && passes.fingerprint) {
    auto again = fingerprint_mission_code(worktree, base);
    if (!again || fingerprint_tree(*again) != fingerprint_tree(*passes.fingerprint)) {
      log(fmt::format("{} working tree changed while checks ran; dropping pass keys", mission));
      drop_keys = true;
    }
  }
  if (drop_keys)
    for (auto& outcome : result.outcomes) outcome.pass_key.reset();

  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Reused passes are left out of the first number: 7 outcomes with 2 reused are logged as 5
  // checks.
  log(fmt::format("{} ran {} check(s), {} at a time, in {:.1f}s{}{}", mission, result.outcomes.size() - reused, workers,
                  seconds, cancelled ? " (cancelled: worktree state changed)" : "",
                  reused ? fmt::format("; {} reused from a pass on the same code", reused) : std::string()));
  return result;
}

MissionCheckRun run_merge_gate(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                               const std::optional<std::string>& base, std::chrono::nanoseconds check_time_limit,
                               std::int64_t mission, const ProgressSink& progress) {
  reliability::ActivityLabel label(fmt::format("merge gate of mission {}", mission));
  // With no watch interval and no stop probe, no watcher thread starts and a changing worktree
  // does not cancel the gate; the fingerprint comparison at the end still applies.
  return run_mission_checks(criteria, worktree, base, check_time_limit, mission, progress, machine_load_probes(),
                            std::nullopt, nullptr);
}

}  // namespace bm::mission
