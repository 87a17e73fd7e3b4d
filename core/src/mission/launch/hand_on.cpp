/*
 * Gives a mission in progress to a new agent session on the same worktree and returns the plan for
 * starting it. The mission is read from disk, tested by mission_in_progress, saved under a new
 * label and then tied to its board issue, whose record feeds the take-over prompt. An empty
 * optional means there was nothing to hand on, while an error text means a read, a save or the
 * issue failed.
 */
#include "mission/launch/hand_on.h"

#include <fmt/format.h>
#include <optional>

#include "agent/engine.h"
#include "agent/engine_labels.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/extra_marks.h"
#include "mission/launch/engine_fallback_choice.h"
#include "mission/launch/handoff_prompt.h"
#include "mission/launch/project_engine.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

bool mission_in_progress(const hub::Mission& m) {
  const Json* automatic = m.extra.find("auto");
  // A planning mission counts as active only when `auto` is the boolean true. The type is tested
  // before the value is taken, so text such as "true" does not count.
  const bool active = m.status == "running" ||
                      (m.status == "planning" && automatic && automatic->is_boolean() && automatic->get<bool>());
  if (!active || !m.directory || m.directory->empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(*m.directory, ec)) return false;
  // A key that is present but null means no error.
  if (const Json* error = m.extra.find("startError"); error && !error->is_null()) return false;
  const Json* resume = m.extra.find("limitResumeScheduled");
  return !(resume && resume->is_boolean() && resume->get<bool>());
}

std::expected<std::optional<IssueStartPlan>, std::string> hand_on_mission(const Hub& hub, std::int64_t id,
                                                                          std::string_view author,
                                                                          const std::optional<std::string>& override) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return std::unexpected(fmt::format("Mission {} cannot be read.", id));
  hub::Mission m = std::move(*stored);
  if (!mission_in_progress(m)) return std::optional<IssueStartPlan>();

  // An engine given by the caller is taken as it is, with no is_engine_id test. Otherwise the
  // stored key, the old label and the project's default are tried in that order.
  std::string engine;
  if (override)
    engine = *override;
  else if (auto key = extra_text(m, "engine"); key && agent::is_engine_id(*key))
    engine = *key;
  else if (auto named = m.agent ? agent::engine_from_label(*m.agent) : std::nullopt)
    engine = *named;
  else
    engine = project_engine_defaults(hub).engine;
  // The default effort depends on the engine, so it is looked up after the engine is settled. A
  // non-empty `effort` on the mission then replaces it.
  std::string effort = project_engine_defaults(hub, engine).effort;
  if (auto key = extra_text(m, "effort"); key && !key->empty()) effort = *key;

  const std::string label = agent::new_agent_label(engine);
  // The nudge marks belong to the old session; they are dropped in the same save that stores the
  // new label.
  for (std::string_view key : {"startBlock", "nudged", "nudges", "nudgedAt", "sessionWakeAuthor"}) m.extra.remove(key);
  m.agent = label;
  m.extra.set("engine", engine);
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  const hub::Mission& mission = *saved;

  std::optional<hub::Issue> issue = find_or_create_mission_issue(hub, mission, author);
  if (!issue) return std::unexpected(std::string("Could not create a board issue for the mission."));
  // The issue's status is left alone here, unlike in a hand-over after a usage limit; only the
  // assignee and the mission link change. If the write fails, the local copy still serves for the
  // prompt.
  issue->assignee = label;
  issue->mission = id;
  if (auto written = hub::write_issue(hub.hub_folder, *issue)) issue = *written;

  IssueStartPlan plan;
  plan.mission = id;
  plan.engine = engine;
  plan.effort = effort;
  plan.folder = fs::path(*mission.directory);
  plan.prompt = take_over_prompt(hub, *issue, mission);
  plan.agent_label = label;
  plan.hub_folder = hub.hub_folder.string();
  plan.project_folder = hub.project_folder.string();
  plan.issue = issue->id;
  system::log_line("mission", fmt::format("mission {} handed on to {} ({})", id, label, engine));
  return std::optional(std::move(plan));
}

}  // namespace bm::mission
