/*
 * Brings up the work that runs behind the window: the phone listener, browser service, vault
 * broker, timers, bot watch and a one-time pass over the projects. set_desktop_app must have
 * supplied the Chrome driver before start_desktop_services gets past its checks; after that, an
 * atomic flag keeps later calls from starting anything twice. The slower parts run on detached
 * threads, and one that cannot start is logged while the rest go on. The bot watch is the one
 * service held here as an object, so the wake functions and the shutdown share it under a lock.
 */
#include "desktop_services.h"

#include <atomic>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <cstdlib>

#include "bot/hq/hq_jobs.h"
#include "bot/judgment_run.h"
#include "bot/wake_prune.h"
#include "bot/wake_runner.h"
#include "broker/session_requests.h"
#include "commands/workflows.h"
#include "browser_service.h"
#include "consent.h"
#include "handover.h"
#include "hub/hub_folders.h"
#include "hub_changed.h"
#include "merge/grading_round.h"
#include "mission/after_merge/after_merge_step.h"
#include "missions/queued_starts.h"
#include "phone/phone_account.h"
#include "phone/phone_data.h"
#include "phone/phone_hooks.h"
#include "phone/phone_host.h"
#include "phone/phone_start.h"
#include "bot/webhook.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/window.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/shared_value.h"
#include "threads.h"
#include "timers/heartbeat.h"
#include "timers/timer_thread.h"
#include "updates.h"

namespace bm::app {

namespace {

constexpr std::size_t kServiceStackBytes = 256 * 1024;

// Claims the start for one caller; it is put back when the agent windows are not there yet.
std::atomic<bool> g_started{false};

// The one bot-watch thread of the program, joined at exit.
std::mutex g_bot_watch_lock;
// Empty before the watch starts, when its start failed, and after the shutdown; the wake functions
// then do nothing.
std::unique_ptr<bot::BotWatchRunner> g_bot_watch;

// The judgment run and the two starters are installed before the runner starts, so that its thread
// finds them in place. If start() fails the local runner is dropped and g_bot_watch stays empty.
void start_bot_watch(const std::filesystem::path& data) {
  if (const char* off = std::getenv("BRINDLEMOR_NO_BOT_WATCH"); off && std::string_view(off) == "1") {
    system::log_line("bot", "bot watch off (BRINDLEMOR_NO_BOT_WATCH=1)");
    return;
  }
  std::lock_guard guard(g_bot_watch_lock);
  if (g_bot_watch) return;
  bot::install_judgment_run(data);
  commands::install_trigger_starter();
  bot::set_workflow_starter(
      [](const bot::WakeJob& job, const std::filesystem::path& hub) { commands::start_watched_workflow_run(hub, job); });
  auto runner = std::make_unique<bot::BotWatchRunner>(data);
  if (runner->start()) g_bot_watch = std::move(runner);
}
system::SharedValue<DesktopApp> g_app;

// The setters report false when their slot was taken; that is the one case logged.
void log_mobile(bool set, const char* kept) {
  if (!set) system::log_line("mobile", kept);
}

// The phone server's three call-backs; a slot set before keeps its first value.
void set_phone_slots(const shell::EventBus* events) {
  log_mobile(phone::set_start_waker([] { (void)missions::start_due_queued_missions(); }),
             "the phone's start waker was set already: kept the first");
  log_mobile(phone::set_issue_comment_handler([](const std::string& hub, std::uint64_t issue, const std::string& text) {
               hand_phone_comment_to_agent(hub, issue, text);
             }),
             "the phone's issue comment handler was set already: kept the first");
  log_mobile(phone::set_update_hooks({phone_check_update, phone_install_update}),
             "the phone's update hooks were set already: kept the first");
  set_phone_update_app(events);
  phone_data::install_phone_routes();
}

// At start the listener opens only for a linked phone or a project's webhook; Connect
// Phone opens it otherwise.
void start_phone_listener(const std::filesystem::path& data) {
  // The account file is read on its own first: the phone host's keys are made only for a
  // listener that opens.
  auto account = phone::read_phone_account(data / "mobile");
  // Either an identity or a device counts as linked. With neither, a configured webhook is still
  // enough to open the listener, and the flag passed on tells start_phone_host which case it is.
  bool linked = !account.identities.empty() || !account.devices.empty();
  if (!linked && !bot::any_webhook_configured(data)) {
    system::log_line("mobile",
                     "no phone linked and no webhook: this computer does not listen for phones until Connect Phone "
                     "is opened");
    return;
  }
  auto host = phone::process_phone_host();
  if (!host) return;
  if (auto port = phone::start_phone_host(host, linked); !port)
    system::log_line("mobile", fmt::format("could not listen for {}: {}", linked ? "phones" : "webhooks", port.error()));
}

// Once per start, for every project whose folder still exists: after-merge steps cut
// off by the last quit are reported on their missions' issues; then the HQ orders it cut
// off. The bot wake first forgets the projects deleted while the program was away.
void project_start_pass() {
  auto data = system::data_dir();
  bot::prune_bot_wake_state(data);
  for (const auto& project : hub::list_project_hubs(data)) {
    std::error_code ec;
    // The error_code form makes an unreadable folder count as missing instead of throwing, so one
    // bad project does not end the pass for the others.
    if (!project.path || !std::filesystem::is_directory(*project.path, ec)) continue;
    auto hub = hub_dir_of_project(project.folder);
    if (!hub) continue;
    (void)mission::recover_interrupted_after_merge(*hub);
  }
  recover_orders_after_start(data, desktop_app().events);
  system::release_memory_soon();
}

}  // namespace

void recover_orders_after_start(const std::filesystem::path& data, const shell::EventBus* events) {
  // Just the value "1" switches this off; "0" or an empty value leaves it on, as in
  // start_bot_watch.
  if (const char* off = std::getenv("BRINDLEMOR_NO_BOT_WATCH"); off && std::string_view(off) == "1") return;
  auto restarted = bot::recover_hq_orders(data, merge::draining_for_update().load() > 0);
  // The chat shows the restarted orders as thinking again without waiting for its poll.
  if (!restarted.empty() && events) notify_hub_changed(*events, "", {"hq"});
}

void set_desktop_app(DesktopApp app) {
  g_app.set(std::move(app));
}

// The returned copy shares ownership of the Chrome driver, but `events` is a plain pointer: the
// event bus must outlive whoever uses it.
DesktopApp desktop_app() {
  return g_app.get();
}

// Timer work that touches the window goes through the second member, which passes it to the main
// thread.
timers::TimerContext desktop_timer_context() {
  return {system::data_dir(), [](std::function<void()> work) { return shell::run_on_main_thread(std::move(work)); }};
}

void start_desktop_services() {
  // These two checks come before the flag is claimed, so a call made without consent does not use
  // up the one start.
  if (!diagnostics_consent_given()) return;
  if (smoke_mode_arg() || is_measuring()) return;
  // exchange() sets the flag and reads its old value in one step, so of two calls at the same
  // moment one goes on and the other returns.
  if (g_started.exchange(true)) return;
  DesktopApp app = desktop_app();
  if (!app.agent_windows) {
    g_started = false;
    return;
  }
  auto data = system::data_dir();
  timers::stamp_heartbeat(data, timers::Beat::main);
  // Must come before the phone-host thread below, so that the listener opens with its call-backs
  // and routes already set.
  set_phone_slots(app.events);
  start_browser_service(app.agent_windows, app.events, PanelRpc::off);
  if (auto started = spawn_detached("vault-broker", kServiceStackBytes, [] { broker::broker_thread(); }); !started)
    system::log_line("vault", fmt::format("vault-broker thread did not start: {}", started.error()));
  if (auto started = spawn_detached("project-hooks-init", kServiceStackBytes, project_start_pass); !started)
    system::log_line("app", fmt::format("project-hooks-init thread did not start: {}", started.error()));
  if (auto started = spawn_detached("phone-host", kServiceStackBytes, [data] { start_phone_listener(data); });
      !started)
    system::log_line("mobile", fmt::format("phone-host thread did not start: {}", started.error()));
  timers::start_timer_thread(desktop_timer_context());
  start_bot_watch(data);
  // Here the variable's mere presence counts, whatever its value. The services above run all the
  // same; what is left out is the launch event.
  if (std::getenv("BRINDLEMOR_NO_WINDOW")) {
    system::log_line("app", "consent verified: desktop services started (windowless check: no diagnostics sent)");
    return;
  }
  (void)reliability::record_usage_event(data, "app.launch", 1);
  system::log_line("app", "consent verified: desktop services started");
}

void stop_desktop_services() {
  std::unique_ptr<bot::BotWatchRunner> runner;
  {
    std::lock_guard guard(g_bot_watch_lock);
    // Taken out under the lock but stopped after it is released: a wake call made meanwhile finds
    // nothing and returns, and does not wait for the runner to end.
    runner = std::move(g_bot_watch);
  }
  if (!runner) return;
  runner->stop();
  system::log_line("bot", "bot watch stopped");
}

void wake_bot_watch(std::string_view project, const std::vector<std::string>& areas) {
  std::lock_guard guard(g_bot_watch_lock);
  if (!g_bot_watch || project.empty()) return;
  auto hub = hub::project_hub_dir(system::data_dir(), project);
  if (!hub) return;
  std::string reason;
  // Joins the areas into one reason: {"hq", "bots"} gives "hub:hq, hub:bots", and an empty list
  // falls back to "hub changed" below.
  for (const auto& area : areas) reason += (reason.empty() ? "hub:" : ", hub:") + area;
  g_bot_watch->wake(*hub, reason.empty() ? "hub changed" : reason);
}

void forget_bot_watch_caches() {
  std::lock_guard guard(g_bot_watch_lock);
  if (g_bot_watch) g_bot_watch->wake_all("bots changed");
}

// Clears the flag alone; services already running are not stopped.
void reset_desktop_services_for_testing() { g_started = false; }

}  // namespace bm::app
