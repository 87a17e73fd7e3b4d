/*
 * Runs the grading round on the calling thread, then sees to it that a queue pass follows on a
 * detached thread. An atomic state decides whether a caller starts that thread, leaves it a
 * request for another pass, or finds such a request already waiting. A mutex guards the
 * replaceable functions, which are copied out before use so that neither job runs under the lock.
 */
#include "hub_watch/watcher_work.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "missions/grading_rounds.h"
#include "missions/queued_starts.h"
#include "system/log.h"
#include "threads.h"

namespace bm::app::hub_watch {
namespace {

constexpr std::size_t kStack = 256 * 1024;

// A caller moves 0 to 1 and starts the thread, or 1 to 2 to ask for another pass. The thread moves
// 2 back to 1 before that pass and 1 to 0 when it leaves.
std::atomic<std::uint8_t> g_queue_wake_state{0};
std::mutex g_work_mutex;

// Callers must hold g_work_mutex while they use the reference.
WatcherWork& work_slot() {
  static WatcherWork work;
  return work;
}

// Each unset function gets its default separately, so a test may replace just one. The result is a
// copy, and a later replacement does not reach a thread already running.
WatcherWork current_work() {
  std::lock_guard lock(g_work_mutex);
  WatcherWork work = work_slot();
  if (!work.run_grading_round)
    work.run_grading_round = [](const std::string& project) { missions::run_grading_round(project); };
  // The queue step starts the due missions of every project queue, this one's among them.
  if (!work.start_queued) work.start_queued = [](const std::string&) { return missions::start_due_queued_missions().started; };
  return work;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point from) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count());
}

// The project is the one whose change started the thread; requests folded in from other projects
// are logged under it too.
void queue_wake(const std::string& project, const WatcherWork& work) {
  for (;;) {
    auto looked = std::chrono::steady_clock::now();
    std::uint32_t started = work.start_queued(project);
    // Looking and starting are one call here: the whole time is both.
    std::uint64_t spent = ms_since(looked);
    system::log_line("app", fmt::format("queue of {} woken by a missions change: looked in {} ms, started {} "
                                        "mission(s) in {} ms",
                                        project, spent, started, spent));
    std::uint8_t running = 1;
    // Checking for 1 and writing 0 must be one atomic step, or a request arriving between them
    // would be lost.
    if (g_queue_wake_state.compare_exchange_strong(running, 0)) return;
    // Asked again while this pass ran: one more pass.
    g_queue_wake_state.store(1);
  }
}

}  // namespace

void set_watcher_work_for_testing(WatcherWork work) {
  std::lock_guard lock(g_work_mutex);
  work_slot() = std::move(work);
}

std::uint8_t queue_wake_state_for_testing() { return g_queue_wake_state.load(); }

void after_missions_change(const std::string& project) {
  WatcherWork work = current_work();
  work.run_grading_round(project);
  std::uint8_t seen = g_queue_wake_state.load();
  for (;;) {
    // A failed exchange reloads seen, so the next state is worked out afresh on each turn. At 2 a
    // further pass is already due and will cover this change.
    std::uint8_t next = seen == 0 ? 1 : 2;
    if (seen == 2) return;
    if (g_queue_wake_state.compare_exchange_weak(seen, next)) break;
  }
  if (seen != 0) return;
  // The thread outlives this call, so it takes its own copies of both values.
  auto thread = spawn_detached("queue-wake", kStack, [project, work] { queue_wake(project, work); });
  if (!thread) {
    system::log_line("app", fmt::format("no thread for {}: {}", "queue-wake", thread.error()));
    // Back to 0 so that the next change can try again; left set, it would keep later callers from
    // starting a thread.
    g_queue_wake_state.store(0);
  }
}

}  // namespace bm::app::hub_watch
