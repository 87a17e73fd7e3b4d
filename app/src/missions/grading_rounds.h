// Grading rounds: at most one running round per project, a 5 s cooldown after each, and
// at most one delayed ask waiting while a project cools down.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/mission_files.h"
#include "merge/grading_round.h"

namespace bm::app::missions {

// Raised while the program drains for an update restart; no round starts then. The one
// process-wide counter the merge pipeline's rounds read too.
inline std::atomic<std::uint32_t>& update_drain_count = merge::draining_for_update();

struct FinishMark {
  bool finished = false;
  std::optional<double> at;
  bool operator==(const FinishMark&) const = default;
};
using FinishMarks = std::map<std::int64_t, FinishMark>;
struct WaitingMission {
  std::int64_t id = 0;
  FinishMark mark;
};

// The finish flag and the record's last update time, as a round hands them back.
FinishMark finish_mark(const hub::MissionSummary& summary);
// Whether a mission's agent has finished and the mission waits for its grading.
bool awaits_grading(const hub::MissionSummary& summary);
// 0: none waits; 1: every waiting mission was there at the last round's end with the
// same mark; 2: one is new or its mark changed.
int cooldown_verdict(const std::vector<WaitingMission>& waiting, const std::vector<std::int64_t>& seen_list,
                     const FinishMarks& seen_map);

// Shared between the grading table and the round's thread.
class RoundState {
 public:
  // The round listens for wake-ups from now on.
  void listen();
  // Waits up to `limit` for a wake-up; true when one came.
  bool wait_for_wake(std::chrono::nanoseconds limit);
  // Whether the round was asked again; clears the flag.
  bool take_again();
  // Called on every wake-up from now on, after the wake is counted; empty stops it.
  void on_wake(std::function<void()> hook);

 private:
  friend void wake_running_round(RoundState& state);
  friend void close_round_channel(RoundState& state);
  std::mutex m_mutex;
  std::condition_variable m_woken;
  bool m_listening = false;
  std::size_t m_wakes = 0;
  bool m_again = false;
  std::function<void()> m_wake_hook;  // guarded by m_mutex, called without it
};
void wake_running_round(RoundState& state);
void close_round_channel(RoundState& state);

// What a round hands back at its end.
struct RoundOutcome {
  std::vector<std::int64_t> graded;
  std::vector<std::int64_t> looked_at;
  FinishMarks marks;
  bool hold = false;
  // The missions the round merged, whose sessions close.
  std::vector<std::int64_t> merged;
};
using GradingRoundBody = std::function<RoundOutcome(const std::string& project, std::shared_ptr<RoundState> state)>;
// Replaces the merge pipeline's round (`grade_project_round_now`); an empty body puts
// the pipeline's back.
void set_grading_round_body(GradingRoundBody body);
// The round a "grade" thread runs: the one set, else the merge pipeline's.
RoundOutcome run_round_body(const std::string& project, std::shared_ptr<RoundState> state);
// Notes the end of the project's round and starts another at once when one was asked
// for meanwhile.
void finish_grading_round(const std::string& project, RoundOutcome outcome);
// Clears the project's grade-later mark, when it has an entry.
void clear_grade_later_mark(const std::string& project);

// The monotonic clock the table reads and the delayed ask sleeps on.
struct GradingClock {
  virtual ~GradingClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds delay) = 0;
};
GradingClock& grading_clock();
void set_grading_clock_for_testing(GradingClock* clock);
void reset_grading_table_for_testing();
bool grading_round_running_for_testing(const std::string& project);
// No "grade" or "grade-later" thread is alive, including one about to ask again.
bool grading_threads_idle_for_testing();

// Asks for one grading round of the project; returns at once.
void run_grading_round(std::string project);

// Drops the entries of projects that are gone, unless a round of theirs still runs;
// the number dropped.
std::size_t evict_deleted_projects(const std::set<std::string>& projects);

// The delayed ask's wait: 5 s minus the time since the last end, exactly.
std::chrono::nanoseconds later_delay(std::chrono::nanoseconds since_end);

}  // namespace bm::app::missions
