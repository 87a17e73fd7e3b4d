/*
 * Brings missions stopped by an engine's usage limit back to work. The shared state is the retry
 * record under the mission's `usageLimitResume` key, which is read from the mission file and saved
 * back after a change. schedule_limit_resume picks a reset time and note_reset_time stores it;
 * resume_after_limit later claims the attempt through in_flight, saves, and asks for an engine
 * switch; finish_resume_attempt settles the claim. continue_headless_after_limit handles a
 * headless run's report, trying another account or model before another engine.
 */
#include "mission/waits/limit_resume.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/account_folders.h"
#include "agent/account_limits.h"
#include "agent/engine.h"
#include "agent/engine_usable.h"
#include "agent/limit_records.h"
#include "agent/limit_reset.h"
#include "agent/usage_resume.h"
#include "agent/usage_retry.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/extra_marks.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "usage-limit-resume";

std::optional<agent::Retry> retry_of(const hub::Mission& m) {
  const Json* value = m.extra.find("usageLimitResume");
  return value ? agent::retry_from_json(*value) : std::nullopt;
}

void log_max_attempts() { system::log_line(kTag, "maximum attempts reached (3); no more retries"); }

std::string time_text(std::optional<double> t) { return t ? fmt::format("{}", *t) : std::string("none"); }

// The mission comes in by value, so the record is set on a copy and the caller's mission keeps its
// old extra keys.
[[nodiscard]] std::expected<void, std::string> save_with(const Hub& hub, hub::Mission m, const agent::Retry& retry) {
  m.extra.set("usageLimitResume", agent::retry_json(retry));
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// An unset, empty or vanished directory all count as no worktree.
bool worktree_exists(const hub::Mission& m) {
  std::error_code ec;
  return m.directory && !m.directory->empty() && fs::is_directory(*m.directory, ec);
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> note_reset_time(const Hub& hub, std::int64_t id, double t) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  // A mission that cannot be read is not an error here: there is nothing to schedule.
  if (!stored) return {};
  std::optional<agent::Retry> retry = retry_of(*stored);
  agent::Retry r;
  if (!retry) {
    r = agent::schedule_after_reset(t);
  } else if (retry->cancelled) {
    // A cancelled retry stays cancelled and ignores the new time; just its in-flight mark is
    // cleared.
    r = *retry;
    r.in_flight = false;
    if (r.attempts >= agent::kRetryBudget) log_max_attempts();
  } else {
    r = *retry;
    // Once the budget is spent, a new time counts only if it is later than the known one and
    // nothing is scheduled. With reset_at 1000 and no next_at, t = 1000 is dropped and t = 1600 is
    // recorded.
    if (r.attempts < agent::kRetryBudget || (t > r.reset_at && !r.next_at))
      agent::note_usage_limit_reset(r, t);
    else
      log_max_attempts();
    // resume_after_limit turns away a record that is in flight, so a mark left set would block the
    // resume being scheduled.
    r.in_flight = false;
  }
  if (auto saved = save_with(hub, *stored, r); !saved) return saved;
  system::log_line(kTag, fmt::format("mission {} scheduled: attempts {}, next {}", id, r.attempts, time_text(r.next_at)));
  return {};
}

[[nodiscard]] std::expected<void, std::string> schedule_limit_resume(const Hub& hub, std::int64_t id, const fs::path& data,
                                                       std::string_view engine, std::string_view message, double now,
                                                       std::string_view agent_path) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  std::optional<agent::Retry> retry = stored ? retry_of(*stored) : std::nullopt;
  // After an earlier attempt, a message that names no reset time keeps the stored one. Passing
  // reset_at back also means note_reset_time sees no later time, so a spent budget is not
  // reopened.
  if (retry && retry->last_attempt && !agent::limit_reset_time(engine, message, now))
    return note_reset_time(hub, id, retry->reset_at);
  return note_reset_time(hub, id, agent::earliest_resume_time(data, engine, message, now, agent_path));
}

HandOverResult resume_after_limit(const Hub& hub, std::int64_t id, std::string_view engine, const fs::path& data,
                                  std::string_view agent_path, std::string_view requester, double now) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return HandOver{};
  const hub::Mission& m = *stored;
  if (!on_limited_engine(m) || (m.status != "running" && m.status != "planning") || m.finished == true ||
      m.queued == true || m.blocked || !worktree_exists(m))
    return HandOver{};
  std::optional<agent::Retry> retry = retry_of(m);
  agent::Retry r = retry ? *retry : agent::schedule_after_reset(agent::earliest_resume_time(data, engine, "", now,
                                                                                             agent_path));
  // in_flight is the claim on a mission: a caller that reads it as set backs out, so one attempt
  // is not started twice.
  if (r.cancelled || r.in_flight) return HandOver{};

  // A spent budget with nothing scheduled gets one more look at the reset time, saved if that
  // yields a next attempt.
  if (r.attempts >= agent::kRetryBudget && !r.next_at) {
    agent::note_usage_limit_reset(r, agent::earliest_resume_time(data, engine, "", now, agent_path));
    if (r.next_at)
      if (auto saved = save_with(hub, m, r); !saved) return std::unexpected(saved.error());
  }

  std::optional<std::string> available;
  for (const std::string& e : agent::read_agent_priority(data)) {
    if (!agent::engine_usable_now(e, data, agent_path)) continue;
    // An engine whose last resume failed is passed over until the spacing has run out. If the
    // spacing were 60, a last attempt at 1000 would bar it before 1060 and admit it from then on.
    bool failed_lately = r.last_failed_engine == e && r.last_attempt && now < *r.last_attempt + agent::kAttemptSpacing;
    if (failed_lately) continue;
    available = e;
    break;
  }
  bool reset_engine = false;
  // Resuming on a usable engine skips record_resume_attempt and leaves r.attempts as it is. The
  // claim is saved before the switch, so the mission file already shows it while the switch runs.
  if (available) {
    r.in_flight = true;
    r.next_at = now;
    r.last_failed_engine.reset();
    if (auto saved = save_with(hub, m, r); !saved) return std::unexpected(saved.error());
    system::log_line(kTag, fmt::format("mission {} resuming on available engine {} (forced probe attempts: {})", id,
                                       *available, r.attempts));
  } else {
    // With no engine usable, the record itself decides whether an attempt may be made now; it is
    // saved even when the answer is no.
    bool claimed = agent::record_resume_attempt(r, now);
    if (auto saved = save_with(hub, m, r); !saved) return std::unexpected(saved.error());
    if (!claimed) return HandOver{};
    system::log_line(kTag, fmt::format("mission {} attempting resume on reset engine {}", id, engine));
    reset_engine = true;
  }

  HandOverResult handed = switch_engine_after_limit(hub, id, engine, data, agent_path, requester, reset_engine);
  // A start order goes back with the attempt still open. Other outcomes close it below as not
  // started.
  if (!handed || handed->kind == HandOverKind::Start) return handed;
  if (auto finished = finish_resume_attempt(hub, id, false); !finished) return std::unexpected(finished.error());
  return handed;
}

[[nodiscard]] std::expected<void, std::string> finish_resume_attempt(const Hub& hub, std::int64_t id, bool started) {
  // The mission is read again, so changes saved since the claim are kept.
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return {};
  std::optional<agent::Retry> retry = retry_of(*stored);
  if (!retry) return {};
  hub::Mission m = *stored;
  agent::Retry r = *retry;
  if (started) {
    agent::resume_succeeded(r);
  } else if ((m.status == "running" || m.status == "planning") && m.finished != true) {
    // A mission still active goes back to waiting. Its engine becomes last_failed_engine, which
    // resume_after_limit passes over for a while, and replaces whatever limitedEngines held.
    r.in_flight = false;
    if (r.attempts > 2) log_max_attempts();
    std::string engine = extra_text(m, "engine").value_or("claude");
    r.last_failed_engine = engine;
    m.extra.set("limitedEngines", Json::array({engine}));
    mark_waiting_for_limit(m, fmt::format("its resume on {} did not start; retried once the usage limit resets", engine));
  }
  return save_with(hub, std::move(m), r);
}

HandOverResult continue_headless_after_limit(const fs::path& data, const HeadlessLimitReport& report, double now) {
  if (report.kind != HeadlessReportKind::UsageLimit) return HandOver{};
  // The lock is taken before the mission is read and held until return, so the checks, the limit
  // records and the switch run under it together.
  auto lock = agent::resume_lock(data);
  if (!lock) return std::unexpected(lock.error());
  auto hub = open_hub(report.plan.hub_folder);
  if (!hub) return std::unexpected(hub.error());
  auto stored = hub::read_mission_file(hub->hub_folder, report.mission);
  // The report must come from the session the mission still names as its agent; a late report from
  // a replaced session changes nothing.
  if (!stored || !stored->agent || *stored->agent != report.session || stored->finished == true ||
      (stored->status != "running" && stored->status != "planning"))
    return HandOver{};
  if (auto retry = retry_of(*stored); retry && retry->cancelled) return HandOver{};

  // Another account or model of the same engine returns the report's plan unchanged. The engine as
  // a whole is recorded as limited only after both have fallen through.
  if (auto handle = agent::account_dir_env(report.engine, data)) {
    agent::LimitOutcome outcome =
        agent::record_account_limit(*handle, agent::read_active_account(*handle), report.limit_message, now);
    if (std::holds_alternative<agent::Switch>(outcome)) {
      system::log_line(kTag, fmt::format("headless mission {} continues with another {} account", report.mission,
                                         report.engine));
      return HandOver{HandOverKind::Start, report.plan};
    }
    if (auto* model = std::get_if<agent::SwitchModel>(&outcome)) {
      system::log_line(kTag, fmt::format("headless mission {} continues on {} model {}", report.mission,
                                         report.engine, model->model));
      return HandOver{HandOverKind::Start, report.plan};
    }
  }

  agent::record_engine_limit(agent::EngineLimitsStore(data), report.engine, report.limit_message, now);
  const std::string path = agent::agent_search_path();
  HandOverResult handed = switch_engine_after_limit(*hub, report.mission, report.engine, data, path,
                                                    system::ui_is_korean() ? "나" : "Me", false);
  if (!handed || handed->kind == HandOverKind::Start) return handed;
  // A resume is scheduled just when no engine could take over, yet whatever is not a start order
  // is reported as NoEngine with an empty plan.
  if (handed->kind == HandOverKind::NoEngine)
    if (auto scheduled = schedule_limit_resume(*hub, report.mission, data, report.engine, report.limit_message, now,
                                               path);
        !scheduled)
      return std::unexpected(scheduled.error());
  return HandOver{HandOverKind::NoEngine, {}};
}

}  // namespace bm::mission
