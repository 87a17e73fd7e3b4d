/*
 * Builds the app's table of periodic jobs and drives it for the life of the process on one
 * detached thread. After a short wait and a first grading round, timer_thread makes a
 * TimerSchedule from timer_jobs and loops over its passes. Short work runs directly on that
 * thread, while usage refreshes and calendar syncs go to threads started by spawn_named_thread.
 * The jobs refer to the context and clock by reference, so both must outlive the loop. Jobs that
 * must not disturb a measuring run are marked in the table or check for it themselves.
 */
#include "timers/timer_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "agent/usage_pass.h"
#include "bot/hq/hq_jobs.h"
#include "bot/hq/hq_records.h"
#include "bot/hq/hq_status.h"
#include "bodies/mission_services.h"
#include "calendar/google_pull.h"
#include "browser/chrome_driver.h"
#include "desktop_services.h"
#include "git/orphan_sweep.h"
#include "hub/doc_outline.h"
#include "hub/doc_tree.h"
#include "merge/grading_round.h"
#include "hub_changed.h"
#include "mission/publish/publish_branch.h"
#include "missions/mission_watchdogs.h"
#include "missions/queued_starts.h"
#include "run_modes.h"
#include "stale_files.h"
#include "system/log.h"
#include "system/memory_budget.h"
#include "system/memory_release.h"
#include "system/time.h"
#include "threads.h"
#include "timers/heartbeat.h"
#include "timers/thirty_second_tick.h"
#include "timers/usage_limit_step.h"
#include "workflow/scheduled_run.h"

namespace bm::app::timers {

std::atomic<bool> tool_stall_mark{false};
// True from the moment a tick claims the line watch until its thread ends; auto_answer_mark works
// the same way. The tick sets the mark with an exchange and spawn_named_thread clears it.
std::atomic<bool> line_watch_mark{false};
std::atomic<bool> auto_answer_mark{false};
std::atomic<bool> hq_held_mark{false};

namespace {

using std::chrono::seconds;

void heartbeat(const TimerContext& context) {
  // The timer stamps itself directly, but the main thread's beat is queued to it below and is
  // stamped only when that thread gets round to it. A main thread that is stuck therefore leaves
  // its stamp to grow old while the timer's stays fresh.
  stamp_heartbeat(context.data, Beat::timer);
  if (!context.run_on_main) return;
  // The path is copied into the callback, which may run after this function has returned.
  auto queued = context.run_on_main([data = context.data] { stamp_heartbeat(data, Beat::main); });
  if (!queued) system::log_line("app-hang", fmt::format("main thread beat not asked for: {}", queued.error()));
}

// Unpinned documents past their expiry go to their hub's trash; each hub that lost
// some tells the window to read its documents again.
void sweep_expired_documents(const TimerContext& context) {
  // A set, so a hub that lost several documents is notified once.
  std::set<std::string> hubs;
  for (const hub::SweptDoc& doc : hub::sweep_expired_docs(context.data, hub::now_millis())) hubs.insert(doc.hub);
  const shell::EventBus* events = desktop_app().events;
  for (const std::string& hub : hubs) {
    if (events)
      notify_hub_changed(*events, hub, {"docs"});
    else
      (void)changed_hub_areas(context.data, hub, {"docs"});
  }
}

// Only the exact value 1 switches the watch off; an unset variable or any other text leaves it on.
bool bot_watch_off() {
  const char* off = std::getenv("BRINDLEMOR_NO_BOT_WATCH");
  return off && std::string_view(off) == "1";
}

double wall_now(const TimerContext& context) {
  if (context.now_since_2001) return context.now_since_2001();
  // Unix milliseconds become seconds since the start of 2001, the scale the HQ due times are
  // compared on: 978307260000 ms gives 60.0.
  return static_cast<double>(system::unix_time_ms()) / 1000.0 - 978307200.0;
}

// Built on first use and kept, so both watchdog steps of the 15 s tick share one set of services.
const missions::WatchdogServices& watchdog_services() {
  static const missions::WatchdogServices services = missions::default_watchdog_services();
  return services;
}

// Orders whose job died with the last quit or a crash are restarted or failed; not
// while an update restart drains, nor with the bot watch switched off.
void recover_orders(const TimerContext& context) {
  if (bot_watch_off()) return;
  (void)bot::recover_hq_orders(context.data, merge::draining_for_update().load() > 0);
}

// Google Calendar in step while connected: the outbox goes out, then Google's changes
// come in, on a thread of its own so a slow answer holds no other job.
void sync_google_calendar_soon(const TimerContext& context) {
  // Without stored tokens no thread is started at all.
  if (!calendar::load_google_tokens(context.data)) return;
  spawn_named_thread("google-calendar-sync", [data = context.data] {
    auto synced = calendar::sync_google_calendar(data, calendar::google_calendar_config());
    // The outer value may be empty, which is not a failure; only a result that holds an error is
    // logged.
    if (synced && !*synced)
      system::log_line("google-calendar", fmt::format("periodic sync failed: {}", synced->error()));
  });
}

// The HQ commanders' daily reigns, once one is due. The reign itself keeps each HQ to
// one a day, so an early pass changes nothing.
void hq_pass(const TimerContext& context, TimerClock& clock) {
  if (bot_watch_off()) return;
  // Read once, so the due check and the reigns themselves work from the same instant.
  const double now = wall_now(context);
  auto due = bot::next_hq_reign_due(context.data);
  if (!due || *due > now) return;
  run_step(clock, "run_hq_reigns", [&] { bot::run_hq_reigns(context.data, false, {}, now); });
}

// The release comes last, after the sweeps have dropped what they held.
void hourly(const TimerContext& context) {
  recover_orders(context);
  sweep_stale_files(context.data / "screenshots");
  sweep_stale_files(context.data / "drops");
  sweep_expired_documents(context);
  system::release_memory_soon();
}

}  // namespace

std::chrono::seconds hq_reign_wait(const std::filesystem::path& data, double now) {
  constexpr double kLongest = 3'600;
  auto due = bot::next_hq_reign_due(data);
  if (!due) return seconds(3'600);
  // Rounded up so the timer does not wake just before the due time, and held between 1 s and an
  // hour: due in 12.2 s waits 13 s, already overdue waits 1 s, due in 5000 s waits 3600 s and then
  // looks again.
  const double wait = std::clamp(*due - now, 1.0, kLongest);
  return seconds(static_cast<std::int64_t>(std::ceil(wait)));
}

void start_usage_refresh(const char* name, std::filesystem::path data, bool wait_first) {
  spawn_named_thread(name, [data = std::move(data), wait_first] {
    // The wait happens on the new thread, so the timer is not held up by it.
    if (wait_first) std::this_thread::sleep_for(seconds(2));
    // The window hears of it only when the refresh returns true.
    if (agent::refresh_agent_sign_ins(data)) bodies::notify_missions_changed("", {"agents"});
  });
}

// Starts a job on a detached thread and, when given a mark, clears it once the job is over. The
// caller sets the mark before calling; the mark must outlive the thread, as the globals above do.
void spawn_named_thread(const char* name, std::function<void()> job, std::atomic<bool>* mark) {
  std::function<void()> body = std::move(job);
  // Wrapping the job keeps the clearing in one place, so jobs need not know about their mark.
  if (mark)
    body = [mark, inner = std::move(body)] {
      inner();
      mark->store(false);
    };
  if (auto started = spawn_detached(name, kTimerStackBytes, std::move(body)); !started) {
    // The wrapper will not run when no thread was started, so the mark is cleared here; left set,
    // it would make each later tick believe the job still runs.
    if (mark) mark->store(false);
    system::log_line("app", fmt::format("no thread for {}: {}", name, started.error()));
  }
}

// Table order is the order in which jobs due in the same pass run, so the heartbeat is stamped
// before the longer jobs get the thread. The closures keep references to `context` and `clock`,
// not copies.
std::vector<TimerJob> timer_jobs(const TimerContext& context, TimerClock& clock) {
  std::vector<TimerJob> jobs;
  jobs.push_back({.name = "heartbeat",
                  .first_due = seconds(0),
                  .period = seconds(15),
                  .next_from = NextFrom::pass_start,
                  .run = [&context] { heartbeat(context); }});
  // Each step is timed by itself, so a slow-step line names the step that held the thread and not
  // just the tick.
  jobs.push_back({.name = "15 s tick",
                  .first_due = seconds(0),
                  .period = seconds(15),
                  .next_from = NextFrom::pass_start,
                  .run = [&context, &clock] {
                    run_step(clock, "start_due_queued_missions", [] { (void)missions::start_due_queued_missions(); });
                    run_step(clock, "run_due_scheduled", [&context] {
                      // Scheduled items are compared with wall-clock Unix seconds, while the
                      // passes themselves follow the monotonic clock and do not shift when the
                      // system time is changed.
                      const std::int64_t now = std::chrono::duration_cast<seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count();
                      // Only channel messages are carried out here so far; other kinds keep waiting.
                      (void)workflow::run_due_scheduled(
                          context.data, now,
                          {.carries = workflow::posts_scheduled_message,
                           .run = [&context](const workflow::ScheduledItem& item) {
                             return workflow::post_scheduled_message(context.data, item);
                           }});
                    });
                    // Returns as soon as its thread is started or found still running, so the
                    // steps below do not wait for the answers.
                    run_step(clock, "answer_automatic_sessions", [&] { answer_automatic_sessions(context); });
                    // A limit met inside a running session is acted on within a tick.
                    run_step(clock, "usage_limit_step", [&] {
                      // Checked inside the step because the other steps of this tick also run
                      // while measuring, so the job as a whole cannot be marked measuring_off.
                      if (!is_measuring()) usage_limit_step(context.data);
                    });
                    run_step(clock, "retry_offline_pushes", [] { (void)mission::retry_offline_pushes(); });
                    run_step(clock, "recover_dead_mission_sessions", [&] {
                      missions::recover_dead_mission_sessions(context.data, watchdog_services());
                    });
                    run_step(clock, "sweep_waiting_watchdog",
                             [&] { (void)missions::sweep_waiting_watchdogs(context.data, watchdog_services()); });
                    run_step(clock, "reap_agent_windows", [] {
                      // Without a driver for the agents' windows there is nothing to reap.
                      if (auto driver = desktop_app().agent_windows) (void)browser::reap_orphan_and_idle_windows(*driver);
                    });
                  }});
  jobs.push_back({.name = "hourly",
                  .first_due = seconds(0),
                  .period = seconds(3'600),
                  .next_from = NextFrom::pass_start,
                  .run = [&context] { hourly(context); }});
  // The deadline comes from next_deadline, so the period here is not used. It is worked out after
  // the pass has run and so takes in any change the reigns made to the next due time; a reign due
  // in 90 s brings the job back after 90 s instead of an hour.
  jobs.push_back({.name = "hq reigns",
                  .first_due = seconds(0),
                  .period = seconds(3'600),
                  .next_from = NextFrom::after_job,
                  .run = [&context, &clock] { hq_pass(context, clock); },
                  .next_deadline = [&context](Instant, Instant after) {
                    return after + hq_reign_wait(context.data, wall_now(context));
                  }});
  jobs.push_back({.name = "orphans",
                  .first_due = seconds(60),
                  .period = seconds(300),
                  .next_from = NextFrom::pass_start,
                  .run = [&context, &clock] {
                    run_step(clock, "orphan_sweep",
                             [&] { (void)git::sweep_orphan_processes(context.data, 600, seconds(1)); });
                  }});
  // The run counter lives inside the closure, hence `mutable`, and carries over from run to run.
  // Counting from the end of the job leaves a full 30 s between a slow tick and the next one.
  jobs.push_back({.name = "30 s tick",
                  .first_due = seconds(30),
                  .period = seconds(30),
                  .next_from = NextFrom::after_job,
                  .run = [&context, &clock, idle = std::uint64_t{0}]() mutable {
                    thirty_second_tick(context, clock, idle);
                  }});
  // The first refresh is made by timer_thread at startup, so this job starts a whole period later.
  // It only starts a thread, so the 240 s run from that start and not from the end of the refresh.
  jobs.push_back({.name = "usage limits",
                  .first_due = seconds(240),
                  .period = seconds(240),
                  .next_from = NextFrom::after_job,
                  .measuring_off = true,
                  .run = [&context] { start_usage_refresh("usage-limits-tick", context.data, false); }});
  // The timer's passes begin 8 s after it starts, so the first sync comes at 10 s.
  jobs.push_back({.name = "google calendar",
                  .first_due = seconds(2),
                  .period = seconds(300),
                  .next_from = NextFrom::pass_start,
                  .measuring_off = true,
                  .run = [&context] { sync_google_calendar_soon(context); }});
  // Counted from the end of the job, so a slow check is followed by a full 10 s for the other
  // jobs.
  jobs.push_back({.name = "memory guard",
                  .first_due = seconds(0),
                  .period = seconds(10),
                  .next_from = NextFrom::after_job,
                  .measuring_off = true,
                  .run = [&context, &clock] {
                    run_step(clock, "memory_guard", [&] { (void)system::memory_guard_tick(context.data); });
                  }});
  return jobs;
}

// Returns only in smoke mode; otherwise it loops until the process ends, which keeps the
// references held by the jobs valid.
void timer_thread(const TimerContext& context, TimerClock& clock) {
  system::log_line("timers", fmt::format("the app's timer thread started: routines and scheduled tasks every {}s, "
                                         "sleeping agents every {}s, usage limits every {}s",
                                         15, 30, 240));
  // Tested before any thread or job is started, so a smoke run leaves nothing behind but the two
  // log lines.
  if (smoke_mode_arg()) {
    system::log_line("timers", "smoke: routines, boost and agents stay stopped");
    return;
  }
  // Runs beside the wait below on a thread of its own, delayed by 2 s.
  if (!is_measuring()) start_usage_refresh("usage-limits-init", context.data, true);
  clock.sleep_until(clock.now() + seconds(8));
  // A first round is asked for here because the 30 s tick, which grades from then on, has its
  // first run only 30 s after the schedule begins.
  run_step(clock, "grade_all_finished", [&context] { grade_all_finished(context); });
  system::release_memory_soon();
  // The clock is read after the wait and the grading, so the first due times count from this point
  // and not from the start of the thread.
  TimerSchedule schedule(timer_jobs(context, clock), clock.now(), [] { return is_measuring(); });
  for (;;) schedule.pass_and_sleep(clock);
}

// The first call starts the thread and later calls do nothing, even when that start failed.
void start_timer_thread(TimerContext context) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // The context moves into the thread's closure and lives as long as the thread does, so
    // timer_thread can take it by reference.
    auto started = spawn_detached("timers", kTimerStackBytes,
                                  [context = std::move(context)] { timer_thread(context, monotonic_clock()); });
    if (!started)
      system::log_line("timers", fmt::format("the app's timer thread could not start: {}; routines and sleeping wait",
                                             started.error()));
  });
}

}  // namespace bm::app::timers
