/*
 * Decides when a project's grading round may start and remembers what the last one saw. An ask
 * enters at run_grading_round: it wakes a running round, starts a "grade" thread, or, inside the
 * cooldown, compares the waiting missions with the last round's marks and may arm one delayed ask.
 * The thread comes back through finish_grading_round, which stores the new marks and repeats an
 * ask made meanwhile. The table mutex guards the entries and is taken before a RoundState's own
 * mutex, so code holding the latter must not reach for the table.
 */
#include "missions/grading_rounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "hub_changed.h"
#include "missions/grading_threads.h"
#include "system/log.h"
#include "threads.h"

namespace bm::app::missions {

namespace {

using namespace std::chrono;
constexpr auto kCooldown = seconds(5);
constexpr std::size_t kGradeStackBytes = 262'144;

// What the table knows of one project. running is set exactly while a round is under way, last_end
// is empty until the first round ends, and seen_list and seen_map describe what that round left
// behind.
struct ProjectEntry {
  std::vector<std::int64_t> seen_list;
  FinishMarks seen_map;
  std::optional<steady_clock::time_point> last_end;
  std::shared_ptr<RoundState> running;
  bool rerun = false;
  bool later_armed = false;
  bool hold = false;
};

struct GradingTable {
  std::mutex mutex;
  std::map<std::string, ProjectEntry> projects;
};
GradingTable& table() {
  static GradingTable t;
  return t;
}

struct SteadyClock final : GradingClock {
  steady_clock::time_point now() override { return steady_clock::now(); }
  // sleep_for goes on after a signal by itself.
  void sleep_for(nanoseconds delay) override { std::this_thread::sleep_for(delay); }
};
// Not owned: a clock set here must outlive the threads that read it.
std::atomic<GradingClock*> test_clock{nullptr};
GradingClock& clock() {
  static SteadyClock steady;
  GradingClock* given = test_clock.load();
  return given ? *given : steady;
}
}  // namespace

GradingClock& grading_clock() { return clock(); }

namespace {

// "grade" and "grade-later" threads that have not ended yet.
std::atomic<int>& live_threads() {
  // Raised before a spawn and lowered after the body returns. A round that starts its successor
  // therefore raises it before lowering its own share, and the count does not touch zero in
  // between.
  static std::atomic<int> count{0};
  return count;
}

std::mutex body_mutex;
GradingRoundBody& body_slot() {
  static GradingRoundBody body;
  return body;
}

// The caller holds the table mutex.
bool end_grading_round(const std::string& project, steady_clock::time_point end, std::vector<std::int64_t> seen_list,
                       FinishMarks seen_map, bool hold) {
  auto& entry = table().projects[project];
  // The move empties running, which lets the next ask start a round; closing the channel releases
  // a thread still waiting for a wake-up.
  if (auto running = std::move(entry.running)) close_round_channel(*running);
  entry.last_end = end;
  entry.seen_list = std::move(seen_list);
  entry.seen_map = std::move(seen_map);
  entry.hold = hold;
  return std::exchange(entry.rerun, false);
}

}  // namespace

// The seen ids are the union of both lists without repeats: graded {3, 5} and looked_at {5, 7}
// give {3, 5, 7}.
void finish_grading_round(const std::string& project, RoundOutcome outcome) {
  std::vector<std::int64_t> seen;
  for (const auto* list : {&outcome.graded, &outcome.looked_at})
    for (auto id : *list)
      if (std::find(seen.begin(), seen.end(), id) == seen.end()) seen.push_back(id);
  bool again;
  {
    std::lock_guard lock(table().mutex);
    again = end_grading_round(project, clock().now(), std::move(seen), std::move(outcome.marks), outcome.hold);
  }
  // Asked only after the lock is released, since run_grading_round takes the same mutex. The
  // cooldown has just begun, so this ask starts a round straight away only when a waiting mission
  // is new or changed.
  if (again) run_grading_round(project);
}

namespace {

// Takes the table lock held and gives it back released. running is set before the unlock, so an
// ask that comes while the thread is being spawned finds a round and does not start a second one.
void start_round(std::unique_lock<std::mutex>& lock, const std::string& project) {
  auto& entry = table().projects[project];
  auto state = std::make_shared<RoundState>();
  entry.running = state;
  entry.rerun = false;
  lock.unlock();
  live_threads().fetch_add(1);
  auto started = spawn_detached("grade", kGradeStackBytes, [project, state] {
    grade_project_thread(project, state);
    live_threads().fetch_sub(1);
  });
  // Without a thread nobody else would end the round, and the project would count as running for
  // good. The empty seen list makes any waiting mission new to the next ask.
  if (!started) {
    live_threads().fetch_sub(1);
    system::log_line("app", fmt::format("no thread for {}: {}", "grade", started.error()));
    std::lock_guard relock(table().mutex);
    (void)end_grading_round(project, clock().now(), {}, {}, false);
  }
}

// The caller has set later_armed under the lock, which is released here before logging and
// spawning.
void arm_later(std::unique_lock<std::mutex>& lock, const std::string& project, nanoseconds delay) {
  lock.unlock();
  system::log_line("mission", fmt::format("merge line of {} woken in its cooldown: looks again in {:.1f}s", project,
                                          duration<double>(delay).count()));
  live_threads().fetch_add(1);
  auto started = spawn_detached("grade-later", kGradeStackBytes, [project, delay] {
    grade_later_thread(project, delay);
    live_threads().fetch_sub(1);
  });
  if (!started) {
    live_threads().fetch_sub(1);
    system::log_line("app", fmt::format("no thread for {}: {}", "grade-later", started.error()));
    std::lock_guard relock(table().mutex);
    // Left set, the mark would keep later asks from arming a delayed one.
    table().projects[project].later_armed = false;
  }
}

}  // namespace

FinishMark finish_mark(const hub::MissionSummary& summary) {
  return {summary.finished() == true, summary.updated()};
}

// Used both for the cooldown check and for the list a round reports as seen; if the two tests
// differed, a waiting mission could look new after every round.
bool awaits_grading(const hub::MissionSummary& summary) {
  return summary.status() == "running" && summary.finished() == true && summary.paused() != true;
}

// One new or changed mission is enough for 2. With mission 4 seen at time 100.0, finding it at
// 100.0 gives 1 and at 130.5 gives 2. A seen mark without a time counts as changed, while a seen
// id without a mark does not.
int cooldown_verdict(const std::vector<WaitingMission>& waiting, const std::vector<std::int64_t>& seen_list,
                     const FinishMarks& seen_map) {
  if (waiting.empty()) return 0;
  for (const auto& mission : waiting) {
    if (std::find(seen_list.begin(), seen_list.end(), mission.id) == seen_list.end()) return 2;
    if (seen_map.empty() || !mission.mark.finished) continue;
    auto seen = seen_map.find(mission.id);
    if (seen != seen_map.end() && (!seen->second.at || seen->second.at != mission.mark.at)) return 2;
  }
  return 1;
}

void RoundState::listen() {
  std::lock_guard lock(m_mutex);
  m_listening = true;
}

// Wakes are counted, so one that came before the wait is not lost, and those left when the channel
// closes are still handed out. Without listen() and with no wake pending it returns false at once.
bool RoundState::wait_for_wake(std::chrono::nanoseconds limit) {
  std::unique_lock lock(m_mutex);
  if (!m_woken.wait_for(lock, limit, [&] { return m_wakes > 0 || !m_listening; })) return false;
  if (m_wakes == 0) return false;
  --m_wakes;
  return true;
}

bool RoundState::take_again() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_again, false);
}

void RoundState::on_wake(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_wake_hook = std::move(hook);
}

void wake_running_round(RoundState& state) {
  std::function<void()> hook;
  {
    std::lock_guard lock(state.m_mutex);
    if (state.m_listening) {
      ++state.m_wakes;
      state.m_woken.notify_all();
    }
    state.m_again = true;
    hook = state.m_wake_hook;
  }
  // Called on a copy without m_mutex, so the hook may use the RoundState. run_grading_round still
  // holds the table mutex here, so the hook must not ask for a round.
  if (hook) hook();
}

void close_round_channel(RoundState& state) {
  std::lock_guard lock(state.m_mutex);
  state.m_listening = false;
  state.m_woken.notify_all();
}

void set_grading_round_body(GradingRoundBody body) {
  std::lock_guard lock(body_mutex);
  body_slot() = std::move(body);
}

RoundOutcome run_round_body(const std::string& project, std::shared_ptr<RoundState> state) {
  GradingRoundBody body;
  {
    std::lock_guard lock(body_mutex);
    // Copied out so that a long round does not block set_grading_round_body; a body set meanwhile
    // counts from the next round.
    body = body_slot();
  }
  return body ? body(project, std::move(state)) : grade_project_round_now(project, std::move(state));
}

void clear_grade_later_mark(const std::string& project) {
  std::lock_guard lock(table().mutex);
  if (auto found = table().projects.find(project); found != table().projects.end()) found->second.later_armed = false;
}

void set_grading_clock_for_testing(GradingClock* given) { test_clock.store(given); }

void reset_grading_table_for_testing() {
  std::lock_guard lock(table().mutex);
  table().projects.clear();
}

// A running project's entry must stay: without it, another ask would start a second round beside
// the first.
std::size_t evict_deleted_projects(const std::set<std::string>& projects) {
  std::lock_guard lock(table().mutex);
  return std::erase_if(table().projects,
                       [&](const auto& item) { return !item.second.running && !projects.contains(item.first); });
}

bool grading_threads_idle_for_testing() { return live_threads().load() == 0; }

bool grading_round_running_for_testing(const std::string& project) {
  std::lock_guard lock(table().mutex);
  auto found = table().projects.find(project);
  return found != table().projects.end() && found->second.running != nullptr;
}

// Expects less than the cooldown. After 2.3 s, whole is 2 s and rest 0.3 s, so the wait is 2 s +
// 0.7 s = 2.7 s; after exactly 2 s it is 3 s.
nanoseconds later_delay(nanoseconds since_end) {
  auto whole = duration_cast<seconds>(since_end);
  auto rest = since_end - whole;
  if (rest.count() == 0) return kCooldown - whole;
  return (kCooldown - seconds(1) - whole) + (nanoseconds(seconds(1)) - rest);
}

void run_grading_round(std::string project) {
  if (update_drain_count.load() != 0) {
    system::log_line("update",
                     fmt::format("grading skipped for {}: process is draining for an update restart", project));
    return;
  }
  // Held through the mission reads below, so that no other ask changes the entry between the
  // verdict and the action taken on it.
  std::unique_lock lock(table().mutex);
  auto& entry = table().projects[project];
  if (entry.running) {
    entry.rerun = true;
    wake_running_round(*entry.running);
    return;
  }
  auto now = clock().now();
  if (!entry.last_end || now - *entry.last_end >= kCooldown) {
    start_round(lock, project);
    return;
  }
  auto since_end = duration_cast<nanoseconds>(now - *entry.last_end);
  auto hub_folder = hub_dir_of_project(project);
  if (!hub_folder) return;
  std::vector<WaitingMission> waiting;
  for (const auto& summary : hub::read_missions(*hub_folder))
    if (awaits_grading(*summary)) waiting.push_back({summary->id, finish_mark(*summary)});
  switch (cooldown_verdict(waiting, entry.seen_list, entry.seen_map)) {
    case 1:
      entry.rerun = true;
      // No delayed ask follows a round that ended on hold, and one already armed is enough.
      if (entry.hold || entry.later_armed) return;
      entry.later_armed = true;
      arm_later(lock, project, later_delay(since_end));
      return;
    case 2:
      system::log_line("mission", fmt::format("grading round of {} started {:.1f}s into its cooldown: a mission "
                                              "finished, no wait for the timer",
                                              project, duration<double>(since_end).count()));
      start_round(lock, project);
      return;
    default:
      return;
  }
}

}  // namespace bm::app::missions
