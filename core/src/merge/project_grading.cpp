/*
 * Decides which finished missions are due for grading, runs a grading round over a project and
 * names the outcomes for display. The due test is applied to full records, after a cheaper look at
 * the summaries. Separately, run_after_turn holds a job back until an agent's turn ends or a time
 * limit passes, and after_turn_jobs counts the jobs waiting on threads of their own.
 */
#include "merge/project_grading.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "agent/turn_finished.h"
#include "hub/mission_files.h"
#include "merge/grading_preparation.h"
#include "merge/grading_round.h"
#include "mission/goals/extra_marks.h"
#include "project/mission_holders.h"
#include "system/log.h"

namespace bm::merge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// As long as the desktop program waits for an agent's turn before it closes a session.
constexpr auto kAfterTurnLimit = 120s;
constexpr auto kAfterTurnPoll = 1s;

std::optional<double> extra_number(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

bool mission_due_for_grading_at(const hub::Mission& m, double now) {
  if (m.status != "running" || m.finished != true || m.paused == true || m.stuck == true) return false;
  if (mission::extra_true(m, "aborted")) return false;
  std::error_code error;
  // The error code keeps an unreadable path from throwing; such a mission is simply not due.
  if (!m.directory || !fs::is_directory(*m.directory, error)) return false;
  project::MissionHolderView holder{m.id, *m.directory, mission::extra_integer(m, "cleanupPid"),
                                    extra_number(m, "cleanupAt")};
  // A cleanup that still holds the mission's folder keeps it from being graded.
  if (project::holder_alive(holder, now)) return false;
  // A blocked mission becomes due again only once its retry time has come.
  return !m.blocked || blocked_retry_due(m, now);
}

bool mission_due_for_grading(const hub::Mission& m) {
  return mission_due_for_grading_at(m, hub::mission_time_now());
}

bool project_has_mission_due(const fs::path& hub_folder) {
  for (const auto& summary : hub::read_missions(hub_folder)) {
    // Sorts out missions by their summaries first, so that full records are read only for running,
    // finished ones.
    if (!summary || summary->status() != "running" || summary->finished() != true) continue;
    auto record = hub::read_mission_file(hub_folder, summary->id);
    if (record && mission_due_for_grading(*record)) return true;
  }
  return false;
}

[[nodiscard]] std::expected<mission::Hub, std::string> open_worktree_pool(const fs::path& hub_folder) {
  return mission::open_hub(hub_folder);
}

std::vector<MissionGraded> grade_project_missions(const mission::Hub& pool, const GradingHooks& hooks) {
  auto context = project_grading_context(pool, std::nullopt);
  context.may_start = hooks.may_go_on;
  auto round = grade_line_round(context, {}, hooks.session_still_busy, hooks.sent_back,
                                mission::AdversaryRunner::for_this_process(), nullptr);
  std::vector<MissionGraded> graded;
  // The outcomes can be moved out because the round is a local that is not used again.
  for (auto& [id, outcome] : round.outcomes) graded.push_back({id, std::move(outcome)});
  return graded;
}

std::string outcome_name(const GradingOutcome& outcome) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Merged>) return "Merged";
        if constexpr (std::is_same_v<Kind, Deferred>) return "Deferred";
        if constexpr (std::is_same_v<Kind, SentBack>) return "SentBack";
        if constexpr (std::is_same_v<Kind, Stuck>) return "Stuck";
        if constexpr (std::is_same_v<Kind, Left>) return "Left";
        if constexpr (std::is_same_v<Kind, Hung>) return "Hung";
        // Any kind not named above ends up here, so a new outcome kind needs its own line or it
        // reads as "Failed".
        return "Failed";
      },
      outcome);
}

std::atomic<std::uint32_t>& after_turn_jobs() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

// The job runs once on every path. False means that no thread could be started and the job ran
// here without waiting for the turn.
bool run_after_turn(const fs::path& data, const std::string& session, std::function<void()> job) {
  if (agent::session_conversation_finished(data, session)) {
    job();
    return true;
  }
  // Shared rather than moved into the thread, so the job is still at hand in the catch block if
  // the thread fails to start.
  auto waiting = std::make_shared<std::function<void()>>(std::move(job));
  // Counted before the thread starts; otherwise a quick job could subtract first and wrap the
  // unsigned count.
  after_turn_jobs().fetch_add(1);
  try {
    std::thread([data, session, waiting] {
      pthread_setname_np(pthread_self(), "after-turn");
      // The steady clock keeps the limit right when the system time is changed. Once it passes,
      // the job runs even if the turn has not ended.
      const auto deadline = std::chrono::steady_clock::now() + kAfterTurnLimit;
      while (!agent::session_conversation_finished(data, session) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kAfterTurnPoll);
      (*waiting)();
      // Reached only if the job returns: an exception leaving a thread ends the process, so jobs
      // must handle their own.
      after_turn_jobs().fetch_sub(1);
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    // Takes back the count added above, since no thread exists to do it.
    after_turn_jobs().fetch_sub(1);
    system::log_line("mission",
                     fmt::format("{}: could not wait apart for its agent's turn: {}", session, error.what()));
    (*waiting)();
    return false;
  }
}

}  // namespace bm::merge
