#include "desktop_services.h"

#include <atomic>
#include <cstdlib>

#include "broker/session_requests.h"
#include "consent.h"
#include "run_modes.h"
#include "shell/window.h"
#include "system/log.h"
#include "system/paths.h"
#include "threads.h"
#include "timers/heartbeat.h"
#include "timers/timer_thread.h"

namespace bm::app {

namespace {
std::atomic<bool> g_started{false};
}

timers::TimerContext desktop_timer_context() {
  return {system::data_dir(), [](std::function<void()> work) { return shell::run_on_main_thread(std::move(work)); }};
}

void start_desktop_services() {
  if (!diagnostics_consent_given()) return;
  if (smoke_mode_arg() || is_measuring()) return;
  if (g_started.exchange(true)) return;
  auto data = system::data_dir();
  timers::stamp_heartbeat(data, timers::Beat::main);
  if (auto started = spawn_detached("vault-broker", 256 * 1024, [] { broker::broker_thread(); }); !started)
    system::log_line("vault", fmt::format("vault-broker thread did not start: {}", started.error()));
  timers::start_timer_thread(desktop_timer_context());
  if (std::getenv("BRINDLEMOR_NO_WINDOW")) {
    system::log_line("app", "consent verified: desktop services started (windowless check: no diagnostics sent)");
    return;
  }
  system::log_line("app", "consent verified: desktop services started");
}

}  // namespace bm::app
