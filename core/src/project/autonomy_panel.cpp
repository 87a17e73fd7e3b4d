/*
 * Builds the autonomy record as JSON and carries out the two commands that change the guard. Both
 * commands follow one path: read the guard strictly, change it in memory, save it, then build a
 * fresh snapshot from disk. An error at any step returns before the later ones, so a refused
 * change is not saved. The snapshot itself gathers mission samples across the project hubs, scores
 * them, and adds friction, failure-memory and proposal figures.
 */
#include "project/autonomy_panel.h"

#include <chrono>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "calendar/autonomy_guard_ops.h"
#include "hub/hub_folders.h"
#include "mail/failure_memory.h"
#include "mail/friction_clusters.h"
#include "project/work_scorecard.h"
#include "system/autonomy_guard.h"
#include "system/daily_proposals.h"
#include "system/friction_log.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Seconds from the Unix epoch to the start of 2001 UTC: 11323 days of 86400 seconds.
constexpr std::int64_t kUnixAt2001 = 978307200;
constexpr std::size_t kTopGaps = 4;
constexpr std::size_t kRecentChanges = 8;

// Formats the date in UTC, so the day changes at UTC midnight whatever the local zone. A
// four-digit year needs 10 characters and the terminator, which the buffer holds.
std::string utc_date_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

Json snapshot_of(const fs::path& data, const system::AutonomyGuard& guard) {
  // Read once, so the scorecard and the friction clusters are worked out for the same instant.
  std::uint64_t now = seconds_since_2001();
  std::vector<WorkSample> samples;
  std::optional<ProjectGoalConfig> goals;
  for (const auto& project : hub::list_project_hubs(data)) {
    // The first project that yields goals sets them for the whole scorecard, and later ones are
    // not asked. This comes before the hub check, so a project without a hub folder can still
    // supply them.
    if (!goals && project.path) goals = read_project_goals(*project.path);
    // The hub folder's own name is the key the hub store resolves.
    auto hub = hub::project_hub_dir(data, project.folder);
    if (!hub) continue;
    auto found = collect_mission_samples(*hub);
    samples.insert(samples.end(), found.begin(), found.end());
  }
  WorkScorecard card = build_work_scorecard(samples, now, goals);

  Json out = Json::object();
  out["paused"] = guard.paused;
  if (guard.pause_reason) out["pauseReason"] = *guard.pause_reason;
  out["executionMode"] = guard.isolated_verification ? "isolated_verification" : "live";
  out["evidenceSource"] = "measured";
  out["budgetUsedUsd"] = guard.budget_used_usd;
  out["budgetCapUsd"] = guard.budget_cap_usd;
  out["scorecard"] = to_json(card);
  out["topGoalGaps"] = Json::array();
  for (const auto& goal : card.goals) {
    if (out["topGoalGaps"].size() >= kTopGaps) break;
    // A goal is a gap when it has no current value or is known to be unmet. One with a value but
    // no verdict is left out.
    if (!goal.current || (goal.met && !*goal.met)) out["topGoalGaps"].push_back(to_json(goal));
  }
  auto friction = system::read_friction_summary(data);
  out["frictionClusterCount"] = mail::cluster_friction(friction.entries, now).size();
  auto memory = mail::load_failure_memory(data);
  out["failureLessonsCount"] = memory.lessons.size();
  out["regressionTestsCount"] = memory.regression_tests.size();
  out["dailyProposals"] = Json::array();
  for (const auto& proposal : system::daily_proposals(utc_date_today(), {}, 2))
    out["dailyProposals"].push_back(system::to_json(proposal));
  out["recentDeployVerdicts"] = Json::array();
  out["recentChanges"] = Json::array();
  // Walks from the end of the list: with 10 changes, indexes 9 down to 2 are written.
  for (auto it = guard.changes.rbegin(); it != guard.changes.rend() && out["recentChanges"].size() < kRecentChanges;
       ++it)
    out["recentChanges"].push_back(system::to_json(*it));
  return out;
}

// The guard of a changing command: a damaged file is refused, never replaced.
std::expected<system::AutonomyGuard, std::string> guard_to_change(const fs::path& data) {
  auto state = system::read_guard_state(data);
  if (!state) return std::unexpected(state.error());
  return system::guard_from_state(*state);
}

}  // namespace

std::uint64_t seconds_since_2001() {
  auto unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The comparison comes before the cast because a negative difference would wrap to a huge
  // unsigned number.
  return unix_seconds < kUnixAt2001 ? 0 : static_cast<std::uint64_t>(unix_seconds - kUnixAt2001);
}

Json build_autonomy_snapshot(const fs::path& data) {
  return snapshot_of(data, system::guard_from_state(system::load_guard_state(data)));
}

std::expected<Json, std::string> set_autonomy_paused(const fs::path& data, bool paused,
                                                     const std::optional<std::string>& reason) {
  auto guard = guard_to_change(data);
  if (!guard) return std::unexpected(guard.error());
  // Only a missing reason gets the default text; an empty one is passed on as given.
  if (paused) calendar::guard_pause(*guard, reason ? *reason : std::string("Paused by user from desktop app"));
  else calendar::guard_resume(*guard);
  // Must come before the snapshot, which loads the guard from the data folder again and would
  // otherwise show the old state.
  if (auto saved = system::save_guard_state(data, calendar::guard_export_state(*guard)); !saved)
    return std::unexpected(saved.error());
  return build_autonomy_snapshot(data);
}

std::expected<Json, std::string> rollback_autonomy_change(const fs::path& data, std::string_view change_id) {
  std::uint64_t now = seconds_since_2001();
  auto guard = guard_to_change(data);
  if (!guard) return std::unexpected(guard.error());
  if (auto rolled = calendar::guard_rollback(*guard, change_id, now); !rolled)
    return std::unexpected(system::guard_error_text(rolled.error()));
  if (auto saved = system::save_guard_state(data, calendar::guard_export_state(*guard)); !saved)
    return std::unexpected(saved.error());
  return build_autonomy_snapshot(data);
}

}  // namespace bm::project
