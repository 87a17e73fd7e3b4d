/*
 * Decides who gets a comment on an issue and prepares the start order for that agent.
 * route_issue_comment reads the issue and sends it down one of two ways: to the agent of the
 * linked mission, or to a new agent when the issue is worked on without one. An error string means
 * a read or save failed, an empty optional means the comment just stays on the issue, and a plan
 * means an agent should be started. Changes to the mission or issue are saved before the plan is
 * returned, so a failed save gives no plan.
 */
#include "mission/board/issue_comment.h"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "agent/engine_labels.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/board/task_routing.h"
#include "mission/goals/extra_marks.h"
#include "mission/launch/handoff_prompt.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

void log_issue(const std::string& line) { system::log_line("issue", line); }

IssueStartPlan plan_for(const Hub& hub, std::int64_t number) {
  IssueStartPlan plan;
  plan.hub_folder = hub.hub_folder.string();
  plan.project_folder = hub.project_folder.string();
  plan.issue = number;
  return plan;
}

// The comment goes to the agent that works in the mission's folder; without one it waits.
[[nodiscard]] std::expected<std::optional<IssueStartPlan>, std::string> route_to_mission(const Hub& hub, const hub::Issue& issue,
                                                                           hub::Mission m, std::string_view comment) {
  // The error_code form makes an unreadable folder count as missing instead of throwing.
  std::error_code ec;
  const bool has_folder = m.directory && !m.directory->empty() && fs::is_directory(*m.directory, ec);
  if (!m.agent || m.agent->empty() || !has_folder) {
    log_issue(fmt::format("#{} comment on mission {} waits: nobody works on the mission yet", issue.id, m.id));
    return std::nullopt;
  }
  if (m.status == "merged") {
    log_issue(fmt::format("#{} comment kept as a note: mission {} is merged", issue.id, m.id));
    return std::nullopt;
  }
  // A finished mission the user still talks about is not ready to merge: the merge
  // autopilot leaves it alone until its agent finishes again.
  const bool taken_back = m.finished == true;
  // The mission is written only if something changes: a finished one loses its mark, and one
  // without a grader gets "desktop". The saved record replaces m, so the plan and prompt below are
  // built from what was stored.
  if (taken_back || !m.grader) {
    if (taken_back) m.finished.reset();
    m.grader = "desktop";
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    if (!saved) return std::unexpected(saved.error());
    m = std::move(*saved);
    if (taken_back)
      system::log_line("mission", fmt::format("{} taken back from the merge: the user commented on its issue #{}",
                                              m.id, issue.id));
  }

  IssueStartPlan plan = plan_for(hub, issue.id);
  // The mission's recorded engine comes first, then the one its agent label names, and the general
  // default last.
  if (auto engine = extra_text(m, "engine")) {
    plan.engine = *engine;
  } else if (auto named = agent::engine_from_label(*m.agent)) {
    plan.engine = *named;
  } else {
    plan.engine = agent::default_agent();
  }
  plan.effort = extra_text(m, "effort").value_or("default");
  log_issue(fmt::format("#{} comment ({} chars) goes to {}, the agent of mission {}", issue.id,
                        system::utf8_char_count(comment), *m.agent, m.id));
  plan.mission = m.id;
  plan.folder = *m.directory;
  plan.agent_label = *m.agent;
  plan.prompt = comment_prompt(hub, issue, comment, m);
  return plan;
}

// An issue worked on without a mission: a new agent of the issue's engine takes it.
[[nodiscard]] std::expected<std::optional<IssueStartPlan>, std::string> route_to_new_agent(const Hub& hub, hub::Issue issue,
                                                                             std::string_view comment) {
  // An assignee that names an engine keeps the issue with that engine; otherwise the title and
  // body decide the routing.
  std::string engine;
  if (auto named = agent::engine_from_label(issue.assignee)) {
    engine = *named;
  } else {
    engine = route_engine_for_task(hub_data_folder(hub.hub_folder), hub.hub_folder, std::nullopt, issue.title,
                                   issue.body);
  }
  // Two labels are in play: name is for the new agent and goes into the plan, while shown is the
  // engine's label and becomes the issue's assignee.
  const std::string name = agent::new_agent_label(engine);
  const std::string shown = agent::engine_label(engine).value_or(engine);
  const std::string before = issue.status;
  // An issue already "doing" under the same engine is left unwritten. One in review goes back to
  // "doing" even if the engine stays the same; the old status was copied above because the log
  // line still needs it.
  if (issue.status == "review" || issue.assignee != shown) {
    issue.status = "doing";
    issue.assignee = shown;
    issue.unseen.reset();
    auto written = hub::write_issue(hub.hub_folder, issue);
    if (!written) return std::unexpected(written.error());
    issue = std::move(*written);
  }
  log_issue(fmt::format("#{} comment ({} chars) goes to {}; the issue was {}", issue.id,
                        system::utf8_char_count(comment), name, before));

  // With no mission to hold an effort, the project's setting for this engine is used, or "default"
  // if none is recorded.
  agent::ProjectAgentDefaults defaults = agent::read_agent_defaults(hub.hub_folder);
  auto recorded = defaults.agents.find(std::string(system::trim(engine)));
  IssueStartPlan plan = plan_for(hub, issue.id);
  plan.engine = engine;
  plan.effort = recorded != defaults.agents.end() && recorded->second.effort ? *recorded->second.effort : "default";
  plan.folder = hub.project_folder;
  plan.agent_label = name;
  plan.prompt = comment_prompt(hub, issue, comment, std::nullopt);
  return plan;
}

}  // namespace

[[nodiscard]] std::expected<std::optional<IssueStartPlan>, std::string> route_issue_comment(const Hub& hub, std::int64_t number,
                                                                              std::string_view comment) {
  std::optional<hub::Issue> issue = hub::read_hub_issue(hub.hub_folder, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  if (issue->status != "todo" && issue->status != "doing" && issue->status != "review") {
    log_issue(fmt::format("#{} comment kept as a note: the issue is {}", number, issue->status));
    return std::nullopt;
  }
  // A link whose mission file cannot be read does not end the routing: the issue is then handled
  // as one without a mission.
  if (issue->mission)
    if (std::optional<hub::Mission> m = hub::read_mission_file(hub.hub_folder, *issue->mission))
      return route_to_mission(hub, *issue, std::move(*m), comment);
  if (issue->status == "todo") {
    log_issue(fmt::format("#{} comment waits: nobody works on it yet, it goes with the first request", number));
    return std::nullopt;
  }
  return route_to_new_agent(hub, std::move(*issue), comment);
}

}  // namespace bm::mission
