/*
 * Checks one mission in progress for a live session that has gone quiet, and decides what to do
 * about it. The checks run from cheap exclusions to a verdict: a claim on the mission, a live
 * session, enough silence, and no sign that the session is busy or asking. A stalled session then
 * gets a continuation or nudge text until its allowance is spent, after which the mission is
 * handed on and the old session closed. The texts are returned, not sent from here, and the counts
 * that limit them live on the mission record.
 */
#include "mission/watchdog/goal_watchdog.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_labels.h"
#include "agent/host_processes.h"
#include "agent/session_close.h"
#include "agent/session_quiet.h"
#include "agent/session_record.h"
#include "agent/session_screens.h"
#include "agent/stuck_mark.h"
#include "agent/turn_finished.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/goal_progress.h"
#include "mission/launch/hand_on.h"
#include "mission/launch/start_claim.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Seconds before the same mission's "not nudged" line may be logged again.
constexpr double kNotNudgedLogGap = 90;

void log_mission(const std::string& line) { system::log_line("mission", line); }

// Missions whose "not nudged" line was written lately, so a busy session is not reported
// every tick.
std::mutex g_quiet_mutex;
// Pairs of mission id and the time its line was logged; touch it with g_quiet_mutex held.
std::vector<std::pair<std::int64_t, double>> g_quiet_logged;

void log_not_nudged(std::int64_t mission, const std::string& session, double idle, std::string_view reason,
                    double now) {
  std::lock_guard lock(g_quiet_mutex);
  // Expired entries go first, so a match below means the line is still recent: logged at 1000, a
  // mission stays silent until 1090. This also keeps the list from growing without end.
  std::erase_if(g_quiet_logged, [&](const auto& entry) { return now - entry.second >= kNotNudgedLogGap; });
  for (const auto& entry : g_quiet_logged)
    if (entry.first == mission) return;
  g_quiet_logged.emplace_back(mission, now);
  log_mission(fmt::format("mission {}: session {} printed nothing for {:.0f}s but {}; not nudged", mission, session,
                          idle, reason));
}

// JSON has no infinity or NaN. The null written instead is read back by number_key as no value.
Json time_json(double seconds) { return std::isfinite(seconds) ? Json(seconds) : Json(nullptr); }

std::optional<double> number_key(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The whole-number count of nudges already sent to this agent label.
std::int64_t nudges_sent(const hub::Mission& m, std::string_view label) {
  const Json* nudged = m.extra.find("nudged");
  const Json* nudges = m.extra.find("nudges");
  // The count belongs to one agent label. After a hand-over to a new label it starts again at 0,
  // though the old number is still on the record.
  if (!nudged || !nudged->is_string() || nudged->get_ref<const std::string&>() != label) return 0;
  if (!nudges || !nudges->is_number_integer()) return 0;
  return nudges->get<std::int64_t>();
}

}  // namespace

// An empty result means the mission keeps its named agent; it is passed on to hand_on_mission in
// that form.
std::optional<std::string> choose_handover_engine(std::int64_t mission_id, std::string_view engine,
                                                  const fs::path& data, std::string_view search_path) {
  auto next = agent::handover_engine_for(engine, data, search_path);
  if (next)
    log_mission(fmt::format("mission {}: {} is at its usage limit: handing over to {} per agent priority", mission_id,
                            engine, *next));
  else
    log_mission(fmt::format(
        "mission {}: keeps its named agent {} for the handover: it is not at its usage limit", mission_id, engine));
  return next;
}

// The two clocks must not be mixed: now is compared with the session's output and activity times,
// now_2001 with the times kept on the mission record and the session's start.
StallOutcome watch_goal_progress(const Hub& hub, std::int64_t mission_id, std::string_view author, double now,
                                 double now_2001) {
  const std::string search_path = agent::agent_search_path();
  // Held to the end: no other thread starts or handles the mission meanwhile.
  auto claim = claim_start(hub.hub_folder, mission_id);
  if (!claim) return StallNothing{};

  // Read after the claim is taken, so the decision rests on the record as it stands while others
  // are kept out.
  auto stored = hub::read_mission_file(hub.hub_folder, mission_id);
  if (!stored || !mission_in_progress(*stored)) return StallNothing{};
  hub::Mission m = std::move(*stored);

  const fs::path data = hub_data_folder(hub.hub_folder);
  const std::string label = m.agent.value_or("");
  auto session = agent::live_session_for_label(data, label);
  if (!session) return StallNothing{};
  const fs::path folder = data / "sessions" / *session;

  std::optional<std::string> activity;
  if (auto text = system::posix::read_file(folder / "ipc" / "activity"))
    activity = std::string(system::trim(*text));
  // An agent that is asking waits for an answer, so its silence is no stall.
  if (activity == "asking") return StallNothing{};

  const Json* loop = m.extra.find("goalLoop");
  const bool goal_loop = loop && loop->is_boolean() && loop->get<bool>();
  const double idle = goal_loop ? kGoalLoopIdleSeconds : kIdleSeconds;
  const auto quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(idle));
  // A session younger than the idle time has not had the chance to be silent that long.
  if (agent::author_session_started_within(data, label, idle, now_2001)) return StallNothing{};

  // The time of the last output decides when it is known. Without it, the conversation itself must
  // have been finished for the idle time.
  if (auto printed = agent::last_output_time(folder)) {
    if (now - *printed < idle) return StallNothing{};
  } else {
    auto meta = agent::read_session_meta(folder);
    if (!agent::conversation_finished_for(folder, meta ? *meta : Json(), quiet)) return StallNothing{};
  }

  auto turn_finished = [&] {
    auto meta = agent::read_session_meta(folder);
    return agent::conversation_finished_for(folder, meta ? *meta : Json(), quiet);
  };
  std::optional<std::string> busy;  // why a quiet session is left alone
  // An activity of "finished" needs no further proof. Any other is weighed against the
  // conversation: "working" counts while its file is fresh, and a running command counts for
  // whichever word is there. A stale "working" with no command is treated as an ended turn, so a
  // lost turn-end hook cannot hold the mission for good.
  if (activity && *activity != "finished") {
    const bool finished = turn_finished();
    if (!finished && *activity == "working" && agent::activity_written_within(folder, now, idle))
      busy = "its turn is still running";
    else if (!finished && agent::command_runs_in_session(folder))
      busy = "a command still runs in it";
    else if (*activity == "working")
      log_mission(fmt::format("mission {}: session {} says 'working' but neither it nor its screen changed for "
                              "{:.0f}s and no command runs below it; its turn ended without a turn-end hook",
                              mission_id, *session, idle));
  } else if (!activity && !turn_finished() && agent::command_runs_in_session(folder)) {
    busy = "a command still runs in it";
  }
  // A question on the screen (a folder-trust menu before any hook ran, say) is the
  // answerer's: text typed onto it would pick a choice, or end the tool.
  if (!busy && agent::screen_question(data, *session)) busy = "its screen shows a question";
  if (busy) {
    log_not_nudged(mission_id, *session, idle, *busy, now);
    return StallNothing{};
  }

  // Keeps texts at least one idle time apart. Both the goal loop and the plain nudges write
  // nudgedAt, so either kind starts the pause.
  if (auto at = number_key(m, "nudgedAt"); at && now_2001 - *at < idle) return StallNothing{};

  // Returns the error text, or nothing on success. The record is taken by value, so callers that
  // still need m pass a copy.
  auto save = [&](hub::Mission record) -> std::optional<std::string> {
    auto saved = hub::save_mission(hub.hub_folder, std::move(record));
    if (!saved) return saved.error();
    return std::nullopt;
  };

  if (goal_loop) {
    GoalProgress progress = update_goal_progress(m, now_2001);
    if (progress.verdict == GoalVerdict::stop) {
      // Falls back from the loop's own start to the mission's creation, then to now, which gives a
      // runtime of 0 and so does not reach the limit.
      double started = number_key(m, "goalStartedAt").value_or(m.created ? *m.created : now_2001);
      // A stop at the maximum runtime ends with a stuck mark and no hand-over. A stop before it
      // leaves this block and goes on to the hand-over below.
      if (now_2001 - started >= kGoalLoopMaxSeconds) {
        agent::mark_mission_stuck(hub.hub_folder, m, "goal-loop", std::nullopt,
                                  system::ui_is_korean() ? "목표 달성 루프가 최대 실행 시간(6시간)에 도달해 멈췄습니다."
                                                         : "Goal loop reached its 6-hour maximum runtime.");
        if (auto error = save(std::move(m))) return StallFailed{*error};
        return StallSettled{};
      }
    } else {
      const bool progressed = progress.verdict == GoalVerdict::progressed;
      m.extra.set("nudged", Json(label));
      m.extra.set("nudgedAt", time_json(now_2001));
      std::string text = goal_continuation_text(hub, m, progress.streak, progressed);
      // Saved before the text is returned, so a text is not sent without its time on record; the
      // next check would otherwise find no pause and send again.
      if (auto error = save(m)) return StallFailed{*error};
      log_mission(fmt::format("mission {}: goal-loop live session {} of {} stalled idle; sending continuation "
                              "(progressed={}, no_progress_streak={}/{})",
                              mission_id, *session, label, progressed, progress.streak, kGoalLoopStallLimit));
      return StallSendText{*session, std::move(text)};
    }
  } else {
    std::int64_t sent = nudges_sent(m, label);
    // With none sent, this is nudge 1. Once the count equals kAutomaticNudges, the mission goes on
    // to the hand-over.
    if (sent < kAutomaticNudges) {
      const std::int64_t n = sent + 1;
      m.extra.set("nudged", Json(label));
      m.extra.set("nudges", Json(n));
      m.extra.set("nudgedAt", time_json(now_2001));
      if (auto error = save(m)) return StallFailed{*error};
      std::string text = nudge_text(hub, m, n);
      log_mission(fmt::format("mission {}: live session {} of {} stalled idle; sending automatic nudge {}/{}",
                              mission_id, *session, label, n, kAutomaticNudges));
      return StallSendText{*session, std::move(text)};
    }
  }

  // The allowed nudges are spent, or the goal loop made no progress too often.
  std::string engine;
  if (const Json* key = m.extra.find("engine"); key && key->is_string())
    engine = key->get<std::string>();
  else
    engine = agent::engine_from_label(label).value_or("claude");
  auto next = choose_handover_engine(mission_id, engine, data, search_path);
  // The hand-over comes before the old session is closed, so if it fails the mission still has its
  // session.
  auto handed = hand_on_mission(hub, mission_id, author, next);
  if (!handed) return StallFailed{handed.error()};
  // No error but no new agent either: the matter is settled and the old session stays open.
  if (!*handed) return StallSettled{};
  // A failed close is logged and not returned, because the mission already has its new agent by
  // now.
  if (auto closed = agent::close_session_tab(data, *session); !closed)
    log_mission(fmt::format("mission {}: could not retire stalled session {}: {}", mission_id, *session, closed.error()));
  log_mission(fmt::format("mission {}: live session {} of {} stayed stalled after {} nudges; handed over to {} ({})",
                          mission_id, *session, label, kAutomaticNudges, (*handed)->agent_label, (*handed)->engine));
  // The result is moved out here, so the log line that reads it has to come first.
  return StallHandOver{std::move(**handed), *session};
}

}  // namespace bm::mission
