#include "app_start.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

#include "agent/helper_registry.h"
#include "agent/session_close.h"
#include "bot/mention_router.h"
#include "bot/mission_watch.h"
#include "broker/vault_broker.h"
#include "bot/project_defaults.h"
#include "bot/wendrel_recall.h"
#include "bodies/mission_services.h"
#include "browser/chrome_driver.h"
#include "browser/window_registry.h"
#include "browser/x11_client.h"
#include "browser/first_run_cleanup.h"
#include "browser_service.h"
#include "commands/gate.h"
#include "commands/issues.h"
#include "commands/registry.h"
#include "crash_guard.h"
#include "crm/mail_log_hook.h"
#include "crm/offer_source.h"
#include "deep_links.h"
#include "desktop_services.h"
#include "git/worktree_pool.h"
#include "handover.h"
#include "hub_changed.h"
#include "hub_watch/hub_watcher.h"
#include "project/folder_sessions.h"
#include "project/idle_prompt.h"
#include "project/worktree_states.h"
#include "reliability/crash_guard.h"
#include "merge/project_grading.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_services.h"
#include "mission/setup/add_project.h"
#include "missions/grading_rounds.h"
#include "missions/queued_starts.h"
#include "run_modes.h"
#include "sessions/idle_sessions.h"
#include "sessions/mission_session.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/window.h"
#include "shell/work_pool.h"
#include "system/app_settings.h"
#include "system/instance_lock.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "terminal_view.h"
#include "shell/gl_renderer.h"
#include "test_loopback.h"
#include "threads.h"
#include "timers/thirty_second_tick.h"
#include "window_events.h"
#include "app_badge.h"

namespace bm::app {
namespace {

std::atomic<bool> g_smoke_finished{false};

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The open lock file; the lock lasts as long as the process.
system::UniqueFd g_instance_lock;

void log(std::string_view message) { system::log_line("app", message); }

void smoke_watchdog() {
  std::this_thread::sleep_for(std::chrono::seconds(180));
  if (!finish_smoke_run()) return;
  system::log_line("smoke", "desktop smoke ran past 180 seconds");
  std::fputs("desktop smoke ran past 180 seconds\n", stderr);
  std::fflush(stderr);
  ::_exit(124);
}

enum class Claim { owner, lockless, second };

// Takes `instance.lock`, or hands this launch's links to the instance that holds it.
Claim claim_instance(const std::filesystem::path& data, const std::vector<std::string>& args) {
  if (!system::needs_instance_lock(args)) return Claim::lockless;
  system::IoResult<system::InstanceLockOutcome> outcome;
  if (reliability::restart_for_update_marked(data)) {
    log("started by an update: waiting for the previous process to free the window");
    auto started = std::chrono::steady_clock::now();
    outcome = system::wait_instance_lock(data, std::chrono::seconds(30));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log(fmt::format("update handoff: waited {} ms for the previous process",
                    std::max<std::int64_t>(0, waited.count())));
  } else {
    outcome = system::acquire_instance_lock(data);
  }
  if (!outcome) {
    log(fmt::format("could not claim the single instance ({}); continuing", outcome.error().text()));
    return Claim::lockless;
  }
  if (auto* held = std::get_if<system::InstanceLockHeldBy>(&*outcome)) {
    auto links = launch_links(std::span(args).subspan(1));
    log(fmt::format("desktop app already running (pid {}); leaving that window in front", held->pid));
    if (!links.empty()) run_links_here(data, hand_links_to_open_app(data, links));
    return Claim::second;
  }
  start_crash_guard();
  g_instance_lock = std::move(std::get<system::InstanceLockAcquired>(*outcome).file);
  return Claim::owner;
}

}  // namespace

// The window's mission commands reach the session starter, the terminals and the
// grading rounds through these hooks; each is the one this program runs.
void wire_mission_work(const shell::EventBus& events) {
  bodies::set_mission_events(&events);
  commands::set_comment_hand_off(hand_window_comment_to_agent);
  set_comment_router(route_comment_to_agent);
  bodies::set_mission_session_starter([](const mission::IssueStartPlan& plan) {
    return sessions::start_mission_session(sessions::mission_session_start(plan));
  });
  bodies::MissionSessionHooks hooks;
  hooks.detach_terminal = [](const std::string& session) { drop_terminal_attachment(session); };
  hooks.run_grading_round = [](const mission::Hub& hub) { missions::run_grading_round(hub.hub_folder.filename().string()); };
  hooks.start_due_queued_missions = [] { (void)missions::start_due_queued_missions(); };
  bodies::set_mission_session_hooks(std::move(hooks));
  timers::set_window_in_use_check([] { return shell::main_window_in_use(); });
  // Code that retires sessions (worktree removal, mission clean-up) closes their tabs as the user would.
  project::set_session_closer(agent::close_session_tab);
  // A merged mission's folder is cleaned up only once its agent's turn has ended: the
  // clean-up ends what runs there, its Stop hooks included.
  mission::MergeServices merging = mission::default_merge_services();
  merging.folder_sessions = sessions::folder_sessions;
  merging.run_after_agent_turn = [](const std::filesystem::path& data, const std::string& session,
                                    const std::string&, std::function<void()> job) {
    return merge::run_after_turn(data, session, std::move(job));
  };
  mission::set_merge_services(std::move(merging));
}

void install_desktop_hooks() {
  project::install_idle_session_source(
      [](const std::filesystem::path& data, const std::filesystem::path& hub, const std::vector<std::uint64_t>& ids) {
        auto found = sessions::idle_mission_sessions(data, hub, std::set<std::uint64_t>(ids.begin(), ids.end()));
        return project::IdleSessions{{found.missions.begin(), found.missions.end()}, found.next_check};
      });
  // A helper's browser tools call as its helper id, so its windows are the ones that
  // caller opened.
  agent::set_helper_closed_hook([](const std::string& id) {
    DesktopApp app = desktop_app();
    if (!app.agent_windows) return;
    auto windows = browser::caller_window_ids(*app.agent_windows, id, std::nullopt);
    for (auto window : windows) (void)browser::close_agent_window(*app.agent_windows, window, true);
    if (!windows.empty() && app.events) app.events->emit("chrome-windows", agent_window_records(*app.agent_windows));
  });
}

bool finish_smoke_run() { return !g_smoke_finished.exchange(true); }

int run_app() {
  system::ensure_data_dir();
  auto data = system::data_dir();
  // The language saved in the settings is this process's language from the start, so
  // the window opens in it and the program's own sentences are in it too.
  system::set_process_language(system::saved_ui_language(data));
  // Hubs opened by this program keep a pool of seven worktrees and push in the background.
  mission::set_worktree_pool_size(7);
  git::set_worktree_pool_size(7);
  mission::set_background_push(true);
  if (smoke_mode_arg()) spawn_or_log("smoke-watchdog", 0, smoke_watchdog);

  auto args = program_args();
  if (args.empty()) args.emplace_back("brindlemor");
  if (claim_instance(data, args) == Claim::second) return 0;

  log("desktop app starting on linux x86_64");
  // Xlib's threads and error handler are set before GTK opens its display, as every later
  // connection of the agent windows' code expects.
  browser::x_process_setup();
  // Answered while the rest starts up; the web view needs it only when it is made.
  shell::start_renderer_probe();

  // Threads started here outlive this frame; the bus lives as long as the process.
  auto& events = *new shell::EventBus;
  set_window_events(&events);
  // Only this program makes the default workflows: for each project added from now on,
  // and, once the window shows, for the projects it already knows.
  bot::install_ontology_memory_probe();
  mission::set_project_defaults_hook([](const std::filesystem::path& data_dir, const std::string& key,
                                        const std::filesystem::path& folder) -> std::expected<void, std::string> {
    auto made = bot::ensure_project_default_workflows(data_dir, key, folder);
    if (!made) return std::unexpected(made.error());
    return {};
  });
  wire_mission_work(events);
  set_link_app({data,
                [&events](std::string_view name, const Json& payload) {
                  events.emit(name, payload);
                  return true;
                },
                [] { shell::bring_main_window_forward(); }, [](std::string_view link) { open_external_url(link); }});
  for (const auto& link : launch_links(std::span(args).subspan(1))) {
    system::log_line("deeplink", fmt::format("received {} from {}", link_for_log(link), "a launch argument"));
    hold_launch_link(link);
  }

  // Window commands run on this pool; their blocking bodies run there as well, so it is
  // sized like a blocking pool.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
  shell::WorkPool pool(threads, "async");
  log(fmt::format("async runtime with {} workers, at most 16 blocking threads, default stacks", threads));

  // The context is built once, on a thread with room for the front end's table.
  std::optional<shell::AppContext> context;
  auto built = run_on_thread("context", 8 * 1024 * 1024, [&] {
    try {
      context = shell::app_context(shell::embedded_assets());
    } catch (...) {
      context.reset();
    }
  });
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!context) {
    std::fputs("brindlemor: the generated application context failed during creation\n", stderr);
    return 101;
  }
  std::optional<shell::WindowConfig> main_window = shell::take_main_window(context->config);

  bool measuring = is_measuring();
  if (kDebugBuild || std::getenv("BRINDLEMOR_NO_UPDATE") || measuring || smoke_mode_arg())
    system::log_line("update", "updater not loaded (debug build, BRINDLEMOR_NO_UPDATE or measuring)");

  shell::Dispatcher dispatcher(pool);
  commands::register_all(dispatcher);
  shell::Invoker invoke = [&dispatcher](std::string_view name, Json call_args, shell::Reply reply) {
    return commands::guarded_invoke(dispatcher, name, std::move(call_args), std::move(reply));
  };
  hub_watch::start_hub_watch(events);
  start_test_loopback(invoke, events, *context->assets);
  // Worktree badges found changed in the background reach the window by the
  // project folder's last name.
  project::install_sidebar_change_hook([&events](const std::filesystem::path& folder) {
    std::string name = folder.filename().string();
    if (!name.empty() && system::is_valid_utf8(name)) notify_hub_changed(events, name, {"worktrees"});
  });
  bot::install_mention_router();
  bot::install_mission_watch_hook();
  crm::install_offer_source();
  broker::install_vault_env_source();
  crm::install_mail_crm_log();
  set_desktop_app({&events, browser::new_chrome_driver(data / "agent-windows.json")});
  install_desktop_hooks();
  install_handoff_listener(*desktop_app().agent_windows, &events);
  shell::WindowOptions options;
  options.stay_hidden = measuring;
  options.on_forward = [](GtkWindow* window, bool raised) { show_wanted_badge(window, raised); };
  options.on_setup = [] {
    start_held_links_timer();
    start_spool_watch();
    // Smoke and measuring runs start no services, but their timer still runs.
    if (smoke_mode_arg() || is_measuring())
      timers::start_timer_thread(desktop_timer_context());
  };
  // What nobody waits for at start starts once the window shows its page: the services
  // and each pass spawn processes or walk folders, and none of it decides what the page shows.
  options.after_first_paint = [data, &events, driver = desktop_app().agent_windows] {
    // Off the window's thread, which still serves the page's files: as when consent is given.
    spawn_or_log("desktop-services", 0, start_desktop_services);
    // An agent monitor asked for sooner clears the leftovers itself, first.
    spawn_or_log("display-leftovers", 256 * 1024, [driver] { browser::clear_display_leftovers(*driver); });
    spawn_or_log("first-run-browser-cleanup", 256 * 1024,
                 [data] { (void)browser::first_run_cleanup(data, system::home_dir()); });
    spawn_or_log("default-workflows", 0, [data, &events] {
      bot::ensure_default_workflows_of_projects(
          data, [&events](const std::string& key) { notify_hub_changed(events, key, {"workflows", "bots"}); });
    });
  };
  if (!main_window) {
    log("desktop app could not run: no main window in the configuration");
    mark_clean_exit_now();
    return 1;
  }
  int status = shell::run_window(invoke, events, *context, *main_window, std::move(options));
  // On the way out: no agent window outlives the program, and no client finds a gone service.
  if (auto agent_windows = desktop_app().agent_windows) close_all_agent_windows(*agent_windows);
  remove_browser_service_file();
  stop_desktop_services();
  if (status == 1) {
    log("desktop app could not run: no display to open the window on");
    mark_clean_exit_now();
    return 1;
  }
  // The quit path of a watched run: the end was meant.
  if (!measuring && !smoke_mode_arg() && !std::getenv("BRINDLEMOR_NO_WINDOW")) mark_clean_exit_now();
  return status;
}

}  // namespace bm::app
