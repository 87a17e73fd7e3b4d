/*
 * Carries out what the grading table starts. A "grade" thread collects the waiting missions, runs
 * the merge pipeline if one is due, closes the sessions of merged missions, starts queued missions
 * and last reports the round's end to the table. A session whose agent is still in its turn is
 * left to an "after-turn" thread. The delayed ask and the pass over hung gradings live here too;
 * waits go through grading_clock(), so a test clock governs them.
 */
#include "missions/grading_threads.h"

#include "handover.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

#include "agent/session_start.h"
#include "agent/turn_finished.h"
#include "commands/command_support.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "hub_changed.h"
#include "merge/grading_round.h"
#include "merge/hang_watchdog.h"
#include "mission/hub_context.h"
#include "missions/queued_starts.h"
#include "project/folder_sessions.h"
#include "sessions/mission_session.h"
#include "system/log.h"
#include "threads.h"

namespace bm::app::missions {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTag = "mission";
// A session that started this recently counts as the mission's even before its host runs.
constexpr double kFreshSessionSeconds = 30;
constexpr auto kAfterTurnLimit = 120s;
constexpr auto kAfterTurnPoll = 1s;
constexpr std::size_t kAfterTurnStackBytes = 2 * 1024 * 1024;

std::mutex queued_step_mutex;
std::function<void()>& queued_step() {
  static std::function<void()> step;  // guarded by queued_step_mutex
  return step;
}

void start_queued_after_merges() {
  std::function<void()> step;
  {
    std::lock_guard lock(queued_step_mutex);
    // Copied so the step runs without the mutex and may itself set another step.
    step = queued_step();
  }
  if (step)
    step();
  else
    (void)start_due_queued_missions();
}

void close_merged_session(const fs::path& data, const std::string& session, std::int64_t mission) {
  if (auto closed = project::close_session(data, session); !closed)
    system::log_line(kTag, fmt::format("could not close session {} of merged mission {}: {}", session, mission,
                                       closed.error()));
}

// Waits for the agent to end its turn, at most two minutes, then closes its session.
void close_after_turn(const fs::path& data, const std::string& session, std::int64_t mission) {
  // Looks once a second and closes the session even if the turn has not ended by the deadline. A
  // turn that ends 3.4 s in is noticed at about 4 s.
  auto& clock = grading_clock();
  const auto deadline = clock.now() + kAfterTurnLimit;
  while (!agent::session_conversation_finished(data, session) && clock.now() < deadline)
    clock.sleep_for(kAfterTurnPoll);
  close_merged_session(data, session, mission);
  // Lowered only after the close, so whoever waits for the count to reach zero also waits for the
  // session to be closed.
  after_turn_threads().fetch_sub(1);
}

std::optional<std::string> merged_mission_session(const fs::path& data, const fs::path& hub,
                                                  const hub::Mission& m) {
  // The mission's own live session comes first; the lookup by its recorded agent is the fallback.
  if (auto own = agent::live_sessions_for(data, hub, m.id, kFreshSessionSeconds)) return own;
  if (m.agent) return sessions::folder_sessions(data, *m.agent, hub);
  return std::nullopt;
}

}  // namespace

void set_queued_start_step_for_testing(std::function<void()> step) {
  std::lock_guard lock(queued_step_mutex);
  queued_step() = std::move(step);
}

RoundOutcome grade_project_round_now(const std::string& project, std::shared_ptr<RoundState> token) {
  RoundOutcome outcome;
  auto hub = hub_dir_of_project(project);
  // The empty outcome records nothing as seen.
  if (!hub) return outcome;
  bool due = false;
  for (const auto& summary : hub::read_missions(*hub)) {
    if (!awaits_grading(*summary)) continue;
    // What waits but is not due yet counts as seen, so the cooldown does not start a
    // round for it again.
    outcome.looked_at.push_back(summary->id);
    outcome.marks[summary->id] = finish_mark(*summary);
    auto record = hub::read_mission_file(*hub, summary->id);
    // One due mission is enough to run the round, but the loop goes on because looked_at and marks
    // must cover every waiting mission if the round returns early.
    due = due || (record && mission_due_for_grading(*record));
  }
  if (!due || !commands::project_folder_checked(*hub)) return outcome;

  // Asks that come while the round runs reach it, so missions finishing meanwhile are
  // taken in this round.
  auto wake = std::make_shared<merge::WakeSlot>();
  // The hook shares ownership of the slot: wake_running_round calls a copy, which can still be
  // running after the hook is taken off below.
  if (token) token->on_wake([wake] { merge::wake_grading_round(*wake); });
  // A sent-back mission's words reach its one agent session.
  auto deliver = [folder = *hub](const hub::Mission& m, const std::string& words) {
    (void)hand_words_to_mission_agent(folder, m, words);
  };
  merge::RoundResult round = merge::grade_project_round(*hub, wake.get(), std::nullopt, {}, deliver);
  if (token) token->on_wake({});
  // The scan above is dropped for the pipeline's own account, which reflects the missions as the
  // round found them.
  outcome = {};
  outcome.graded = round.taken;
  outcome.looked_at = round.taken;
  outcome.looked_at.insert(outcome.looked_at.end(), round.due.begin(), round.due.end());
  // An absent mark becomes unfinished with no time. If that mission is waiting and finished at the
  // next ask, cooldown_verdict treats it as changed and a round starts without delay.
  for (const auto& [id, mark] : round.snapshot)
    outcome.marks[id] = {mark.present, mark.present ? std::optional<double>(mark.time) : std::nullopt};
  outcome.hold = round.paused;
  for (const auto& [id, result] : round.outcomes)
    if (std::holds_alternative<merge::Merged>(result)) outcome.merged.push_back(id);
  return outcome;
}

bool close_merged_sessions(const fs::path& hub, const std::vector<std::int64_t>& merged) {
  const fs::path data = mission::hub_data_folder(hub);
  for (auto id : merged) {
    auto m = hub::read_mission_file(hub, id);
    if (!m) continue;
    auto session = merged_mission_session(data, hub, *m);
    if (!session) continue;
    system::log_line(kTag, fmt::format("closing session {} of merged mission {}", *session, id));
    if (agent::session_conversation_finished(data, *session)) {
      close_merged_session(data, *session, id);
      continue;
    }
    // Raised before the spawn because the new thread lowers it; raised afterwards, a quick thread
    // could lower it first and wrap the unsigned count.
    after_turn_threads().fetch_add(1);
    auto started = spawn_detached("after-turn", kAfterTurnStackBytes,
                                  [data, session = *session, id] { close_after_turn(data, session, id); });
    // No thread will lower the count now, so it is taken back here; the session stays open.
    if (!started) {
      after_turn_threads().fetch_sub(1);
      system::log_line(kTag, fmt::format("{}: could not wait apart for its agent's turn: {}", *session,
                                         started.error()));
    }
  }
  // True even when no session was found or closed, since a merge alone may have made room for
  // queued missions.
  return !merged.empty();
}

// The round's end comes last: until then the project counts as running, so asks made while
// sessions close are noted instead of starting a second round. It also moves the outcome away, so
// merged has to be read before it.
void grade_project_thread(const std::string& project, std::shared_ptr<RoundState> token) {
  RoundOutcome outcome = run_round_body(project, token);
  if (!outcome.merged.empty()) {
    if (auto hub = hub_dir_of_project(project); hub && close_merged_sessions(*hub, outcome.merged))
      start_queued_after_merges();
  }
  finish_grading_round(project, std::move(outcome));
}

void grade_later_thread(const std::string& project, std::chrono::nanoseconds delay) {
  if (delay > std::chrono::nanoseconds::zero()) grading_clock().sleep_for(delay);
  // Cleared before the ask: if the project is still cooling down, run_grading_round must be able
  // to arm a new delay, and a mark left set would stop it.
  clear_grade_later_mark(project);
  run_grading_round(project);
}

// A project whose hub folder is not found is passed over and the others still get their turn.
void line_watch_pass(const fs::path& data, std::chrono::steady_clock::time_point now) {
  for (const auto& project : hub::list_project_hubs(data)) {
    auto hub = hub_dir_of_project(project.folder);
    if (!hub) continue;
    (void)merge::cut_hung_gradings(*hub, now);
  }
}

void line_watch_thread(const fs::path& data) { line_watch_pass(data, std::chrono::steady_clock::now()); }

}  // namespace bm::app::missions
