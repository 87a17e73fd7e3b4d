/*
 * Pauses and resumes a mission by changing its record first and then bringing its agent session
 * into line with it. Both commands take `folder_session_lock` before reading the record and hold
 * it until they return, so the record and the session are handled under one lock. Pausing puts an
 * open session to sleep, or closes it. Resuming walks down a series of cases, from grading a
 * finished mission to launching a fresh session, and stops at the first that fits. Once the record
 * is saved, trouble with a session is logged and the command still answers the mission list.
 */
#include "bodies/mission_pause.h"

#include <cctype>
#include <fmt/format.h>
#include <optional>

#include "agent/session_helpers.h"
#include "agent/session_sleep.h"
#include "agent/session_start.h"
#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/engine_fallback_choice.h"
#include "mission/launch/start_claim.h"
#include "mission/merging/merge_services.h"
#include "project/folder_sessions.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "wire/mission_view.h"

namespace bm::app::bodies {

namespace {

constexpr std::string_view kTag = "mission";
// A session started this recently counts as awake although its host may not show yet.
constexpr double kFreshSessionSeconds = 30;

// The phase as the log names it: "NotStarted", "Working", "OnHold", ...
std::string phase_name(wire::MissionPhase phase) {
  // Only the first letter changes. The cast to unsigned char is needed because `toupper` is
  // undefined for negative char values.
  std::string name(wire::mission_phase_text(phase));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// Shared entry check for both record changes: a missing or merged mission comes back as an error,
// so neither is ever edited. The caller gets its own copy and must save it for a change to last.
[[nodiscard]] std::expected<hub::Mission, std::string> read_for_change(const mission::Hub& hub, std::int64_t id,
                                                             const char* merged_en, const char* merged_ko) {
  auto m = hub::read_mission_file(hub.hub_folder, id);
  if (!m) return std::unexpected(fmt::format("There is no mission {}.", id));
  if (m->status == "merged") return std::unexpected(std::string(system::ui_is_korean() ? merged_ko : merged_en));
  return std::move(*m);
}

[[nodiscard]] std::expected<hub::Mission, std::string> pause_mission_record(const mission::Hub& hub, std::int64_t id) {
  auto m = read_for_change(hub, id, "A merged mission cannot be paused.", "이미 병합된 작업은 일시 정지할 수 없습니다.");
  if (!m) return m;
  // A second pause succeeds without saving, so `pausedAt` keeps the time of the first.
  // `pause_mission` still goes on to look for an open session, which lets a repeated pause put one
  // to sleep.
  if (m->paused.value_or(false)) {
    system::log_line(kTag, fmt::format("{} pause ignored: already paused", id));
    return m;
  }
  m->paused = true;
  m->extra.set("pausedAt", hub::mission_time_now());
  // A grading mark left on a paused mission would keep the merge line waiting for it.
  m->extra.remove("grading");
  auto saved = hub::save_mission(hub.hub_folder, std::move(*m));
  if (!saved) return saved;
  system::log_line(kTag, fmt::format("{} paused (status={}, finished={}, queued={})", id, saved->status,
                                     saved->finished.value_or(false), saved->queued.value_or(false)));
  return saved;
}

[[nodiscard]] std::expected<hub::Mission, std::string> resume_mission_record(const mission::Hub& hub, std::int64_t id) {
  auto m = read_for_change(hub, id, "A merged mission cannot be resumed.", "이미 병합된 작업은 재개할 수 없습니다.");
  if (!m) return m;
  // Not being paused is no error: `resume_mission` carries on with the record as it is and may
  // still wake or launch a session.
  if (!m->paused.value_or(false)) {
    system::log_line(kTag, fmt::format("{} resume ignored: not paused", id));
    return m;
  }
  // The nudge and wake marks go together with the pause time, so none from before the pause
  // carries over. `paused` is a field of the record, while the others live in `extra` and are
  // removed by key.
  m->paused.reset();
  for (const char* key : {"pausedAt", "nudged", "nudges", "nudgedAt", "progressStallNudgedAuthor",
                          "progressStallNudgedAt", "sessionWakeAuthor"})
    m->extra.remove(key);
  auto saved = hub::save_mission(hub.hub_folder, std::move(*m));
  if (!saved) return saved;
  system::log_line(kTag, fmt::format("{} resumed (status={}, phase={})", id, saved->status,
                                     phase_name(wire::mission_phase(*saved))));
  return saved;
}

// The mission's awake session, else an open session of this hub for its agent.
std::optional<std::string> mission_session(const mission::Hub& hub, const hub::Mission& m) {
  // The fallback needs both an agent on the record and an installed `folder_sessions` service.
  // Without them the answer is none: pausing then has no session to put to sleep, and resuming
  // goes on to wake or launch one.
  const auto data = system::data_dir();
  if (auto awake = agent::live_sessions_for(data, hub.hub_folder, m.id, kFreshSessionSeconds)) return awake;
  auto services = mission::merge_services();
  if (m.agent && services.folder_sessions) return services.folder_sessions(data, *m.agent, hub.hub_folder);
  return std::nullopt;
}

void detach_terminal(const std::string& session) {
  if (auto detach = mission_session_hooks().detach_terminal) detach(session);
}

void run_due_queued_starts() {
  if (auto step = mission_session_hooks().start_due_queued_missions) step();
  else system::log_line(kTag, "queued starts not run: no queued-start step installed");
}

// Wakes the mission's sleeping session; true when it runs again.
bool wake_sleeping(const mission::Hub& hub, const hub::Mission& m) {
  // The mission must have an agent; `resume_mission` checks that before calling. With no sleeping
  // session, no binary or no wake hook, it returns false before anything has been touched.
  const auto data = system::data_dir();
  auto sleeping = agent::desktop_sessions(data, *m.agent);
  auto zor = agent::find_zor_binary();
  auto wake = mission_session_hooks().wake_session;
  if (!sleeping || !zor || !wake) return false;
  std::string message = mission::resume_message(hub, m);
  // The window's connections to the session are dropped before it starts again, so none is left
  // over from its earlier run.
  detach_terminal(*sleeping);
  auto woke = wake(data, *zor, *sleeping, message);
  if (woke) {
    system::log_line(kTag, fmt::format("{} resumed: woke sleeping session {}", m.id, *sleeping));
    return true;
  }
  // The session that would not wake is closed, so that it does not linger beside the fresh one the
  // caller goes on to launch. A failed close is ignored.
  system::log_line(kTag, fmt::format("{} resumed: waking sleeping session {} failed ({}); launching fresh session", m.id,
                                     *sleeping, woke.error()));
  (void)project::close_session(data, *sleeping);
  return false;
}

}  // namespace

shell::CommandResult pause_mission(const std::string& project, std::int64_t id) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  auto guard = agent::folder_session_lock(hub->hub_folder, id);
  // The record is saved before the session is touched. If saving fails, the command ends here and
  // the agent keeps running, rather than sleeping under a mission that is not marked paused.
  auto m = pause_mission_record(*hub, id);
  if (!m) return std::unexpected(m.error());
  if (auto session = mission_session(*hub, *m)) {
    const auto data = system::data_dir();
    detach_terminal(*session);
    auto slept = agent::put_session_to_sleep(data, *session, std::nullopt);
    if (slept) {
      system::log_line(kTag, fmt::format("{} paused: put session {} to sleep on conversation {}", id, *session, *slept));
    } else {
      // Falls back to ending the session, since a paused mission should not keep an agent at work.
      // If that fails too, it is only logged, because the pause is already on disk.
      system::log_line(kTag, fmt::format("{} paused: could not sleep session {} ({}); ending session", id, *session,
                                         slept.error()));
      if (auto closed = project::close_session(data, *session); !closed)
        system::log_line(kTag, fmt::format("{} paused: could not end session {}: {}", id, *session, closed.error()));
    }
  }
  notify_missions_changed(project, {"missions", "sessions"});
  // A session that went to sleep may have freed a place, so queued missions get their chance now
  // instead of at the timer's next round.
  run_due_queued_starts();
  return mission_list(hub->hub_folder);
}

shell::CommandResult resume_mission(const std::string& project, std::int64_t id) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  auto guard = agent::folder_session_lock(hub->hub_folder, id);
  auto m = resume_mission_record(*hub, id);
  if (!m) return std::unexpected(m.error());

  // A finished mission has no more work for an agent, so it gets no session. The grading round
  // takes the whole hub, not just this mission.
  if (m->finished.value_or(false)) {
    notify_missions_changed(project, {"missions"});
    if (auto grade = mission_session_hooks().run_grading_round) grade(*hub);
    else system::log_line(kTag, fmt::format("{} resumed: no grading round installed", id));
    return mission_list(hub->hub_folder);
  }
  // Without a directory there is no worktree to continue in. A queued mission is left to the
  // queued-start step; otherwise lifting the pause is all that happens.
  if (!m->directory) {
    notify_missions_changed(project, {"missions"});
    if (m->queued.value_or(false)) run_due_queued_starts();
    return mission_list(hub->hub_folder);
  }
  // These missions are held up by something other than the pause, so no session is woken for them.
  if (m->status == "waiting" || m->stuck.value_or(false) || m->blocked) {
    notify_missions_changed(project, {"missions"});
    return mission_list(hub->hub_folder);
  }
  // A session already open carries on; starting another would put two agents on one mission.
  if (mission_session(*hub, *m)) {
    notify_missions_changed(project, {"missions"});
    return mission_list(hub->hub_folder);
  }
  if (m->agent && wake_sleeping(*hub, *m)) {
    notify_missions_changed(project, {"missions", "sessions"});
    return mission_list(hub->hub_folder);
  }
  // No claim means another start of this mission is under way, so this one leaves the session to
  // it. From here on, both branches below must reach `release_start`.
  auto claim = mission::claim_start(hub->hub_folder, id);
  if (!claim) {
    notify_missions_changed(project, {"missions"});
    return mission_list(hub->hub_folder);
  }
  // Only a hand-over of kind `Start` carries a plan to run here. For other kinds, and on failure,
  // the window is told of the mission change alone.
  auto fresh = mission::launch_continuation_session(*hub, id, actor_name());
  if (fresh && fresh->kind == mission::HandOverKind::Start) {
    (void)start_mission_session(fresh->plan);
    notify_missions_changed(project, {"missions", "sessions"});
  } else {
    if (!fresh)
      system::log_line(kTag, fmt::format("{} resumed: could not launch continuation session: {}", id, fresh.error()));
    notify_missions_changed(project, {"missions"});
  }
  mission::release_start(*claim);
  return mission_list(hub->hub_folder);
}

}  // namespace bm::app::bodies
