/*
 * Takes a board issue to an agent, either at once or through the start queue. start_issue_work
 * settles engine and effort, finds or creates the mission, claims it, opens its worktree, records
 * the agent and returns the start order; an issue in review takes a short way out before any of
 * the mission steps. queue_issue_mission shares the choice of engine and the goal text but stops
 * after saving the mission as held, with no claim, worktree or hand-off comment. Both pass the
 * mission along through the hub's files, so each save must come before the step that reads the
 * mission by its number.
 */
#include "mission/board/start_issue_work.h"

#include "mission/watchdog/start_failure.h"

#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_labels.h"
#include "agent/session_start.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/board/typed_request.h"
#include "mission/goals/goal_loop.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/handoff_prompt.h"
#include "mission/launch/launch_mission.h"
#include "mission/launch/start_claim.h"
#include "mission/waits/run_state.h"
#include "mission/worktrees/mission_worktree.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// An absent or empty path, or a file system error, counts as no folder; nothing is thrown.
bool existing_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && !path->empty() && fs::is_directory(*path, ec);
}

// A blank line joins title and body, and an empty half is left out, so the goal does not start or
// end with stray line breaks.
std::string issue_goal(const hub::Issue& issue) {
  if (issue.title.empty()) return issue.body;
  if (issue.body.empty()) return issue.title;
  return issue.title + "\n\n" + issue.body;
}

// Only a real boolean true switches the loop on; a string "true" or the number 1 does not.
bool issue_goal_loop(const hub::Issue& issue) {
  const Json* value = issue.extra.find("goalLoop");
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The system writes the hand-off note in the requester's name, marked as its own.
[[nodiscard]] std::expected<hub::Issue, std::string> post_handoff(const Hub& hub, std::int64_t number, std::string_view by,
                                                    const std::string& text) {
  return hub::add_issue_comment(hub.hub_folder, number, by, text, true);
}

// The efforts an agent takes by name; anything else means the project's default.
bool named_effort(std::string_view effort) {
  // The match is exact, so callers trim first, and "High" still counts as not named.
  return effort == "low" || effort == "max" || effort == "high" || effort == "xhigh" || effort == "medium";
}

}  // namespace

// Works in three steps: refuse issues that cannot be started, pick the mission to hold, then mark
// it held and save it. Nothing is written to the issue here by way of a hand-off note.
[[nodiscard]] std::expected<hub::Mission, std::string> queue_issue_mission(const Hub& hub, std::int64_t number, std::string_view agent,
                                                        std::string_view effort_in, std::string_view by,
                                                        std::string_view wait_kind,
                                                        const std::optional<system::WaitDetail>& detail) {
  const bool korean = system::ui_is_korean();
  std::optional<hub::Issue> issue = hub::read_hub_issue(hub.hub_folder, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  if (issue->status == "done" || issue->status == "waiting")
    return std::unexpected(
        std::string(korean ? "지금은 이 이슈를 시작할 수 없습니다." : "This issue cannot be started right now."));

  // The engine used from here on is choice.engine, which can differ from the one asked for;
  // choice.replaced is passed along with the hold.
  EngineFallback choice = apply_engine_fallback(hub.hub_folder, agent);
  std::string_view trimmed = system::trim(effort_in);
  // The project's own effort is not looked up here; an unnamed effort is recorded as "default".
  const std::string effort = named_effort(trimmed) ? std::string(trimmed) : std::string("default");

  std::optional<hub::Mission> reused;
  if (issue->mission)
    if (auto linked = hub::read_mission_file(hub.hub_folder, *issue->mission)) {
      if (linked->status == "merged") return std::unexpected(fmt::format("Mission {} is merged.", linked->id));
      // A mission that already has its folder is past the point of being queued. A recorded folder
      // that is gone from disk does not block, and the mission is reused.
      if (existing_folder(linked->directory))
        return std::unexpected(std::string(korean ? "이미 작업 폴더가 있습니다." : "This mission already has a folder."));
      reused = std::move(*linked);
    }
  hub::Mission m;
  if (reused) {
    m = std::move(*reused);
  } else {
    // Reached when the issue has no mission or its file cannot be read.
    auto created = create_mission(hub, issue_goal(*issue), *issue);
    if (!created) return std::unexpected(created.error());
    m = std::move(*created);
  }

  // Three states: unset without a goal loop, null when the clock gives no finite number, otherwise
  // the time itself.
  std::optional<Json> goal_started_at;
  if (issue_goal_loop(*issue)) {
    double now = hub::mission_time_now();
    goal_started_at = std::isfinite(now) ? Json(now) : Json(nullptr);
  }
  // Changes only the mission in memory; the save below makes the hold last.
  hub::hold_queued_by_user(m, {.engine = choice.engine,
                          .auto_mode = true,
                          .goal_started_at = std::move(goal_started_at),
                          .wait_kind = wait_kind,
                          .detail = detail,
                          .effort = effort,
                          .replaced = choice.replaced});
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());

  system::log_line("memory", fmt::format("issue #{} queued as mission {} for {}, not started (asked by {}{})", number,
                                         saved->id, wait_kind, by,
                                         detail ? ": " + hub::wait_detail_text(*detail) : std::string()));
  return saved;
}

// The order of steps carries the safety of a start: cheap refusals first, then the claim on the
// mission, then the worktree, and the comment on the issue only once the mission is stored with
// its agent. Each failure returns an error and no start order.
[[nodiscard]] std::expected<IssueStartPlan, std::string> start_issue_work(const Hub& hub, std::int64_t number,
                                                            std::string_view agent, std::string_view effort_in,
                                                            std::string_view by) {
  if (!agent::is_engine_id(agent)) {
    system::log_line("issue", fmt::format("#{} not handed over: unknown agent '{}'", number, agent));
    return std::unexpected(fmt::format("Unknown agent \"{}\".", agent));
  }
  // The fallback comes before the effort, because the project's effort is looked up for the engine
  // that will really run.
  EngineFallback choice = apply_engine_fallback(hub.hub_folder, agent);
  const std::string chosen = choice.engine;

  std::string_view trimmed = system::trim(effort_in);
  std::string effort;
  // A named effort is kept. Asked with "High" for an engine whose recorded effort is "max", this
  // yields "max"; with nothing recorded it yields "default".
  if (named_effort(trimmed)) {
    effort = std::string(trimmed);
  } else {
    agent::ProjectAgentDefaults defaults = agent::read_agent_defaults(hub.hub_folder);
    auto it = defaults.agents.find(std::string(system::trim(chosen)));
    effort = it != defaults.agents.end() && it->second.effort ? *it->second.effort : "default";
  }
  if (effort != effort_in)
    system::log_line("issue", fmt::format("#{} takes the project's effort {} for {}", number, effort, chosen));

  std::optional<hub::Issue> issue = hub::read_hub_issue(hub.hub_folder, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  const bool korean = system::ui_is_korean();
  if (issue->status == "done") {
    system::log_line("issue", fmt::format("#{} not handed to {}: it is done", number, chosen));
    return std::unexpected(std::string(korean ? "이미 끝난 이슈입니다." : "This issue is already done."));
  }
  if (issue->status == "waiting") {
    system::log_line("issue", fmt::format("#{} not handed to {}: it is waiting", number, chosen));
    return std::unexpected(std::string(korean ? "대기 중인 이슈입니다. '할 일'로 옮긴 뒤 맡겨 주세요."
                                              : "This issue is waiting. Move it back to todo first."));
  }

  // name labels this one agent in the plan and the mission, while shown is the engine's label,
  // used for the comment people read.
  const std::string name = agent::new_agent_label(chosen);
  const std::string shown = agent::engine_label(chosen).value_or(chosen);
  const std::string comment = korean ? fmt::format("{}에게 맡겼습니다.", shown) : fmt::format("Handed to {}.", shown);

  // These fields are the same for a review and for a normal start; mission, folder and prompt are
  // filled in on each way out.
  IssueStartPlan plan;
  plan.engine = chosen;
  plan.effort = effort;
  plan.agent_label = name;
  plan.hub_folder = hub.hub_folder.string();
  plan.project_folder = hub.project_folder.string();
  plan.issue = number;

  // A review runs in the mission's folder if that still exists on disk, otherwise in the project
  // folder. It needs no claim, and the linked mission is only read. The comment is posted first,
  // so a failure there returns no order.
  if (issue->status == "review") {
    std::optional<hub::Mission> linked =
        issue->mission ? hub::read_mission_file(hub.hub_folder, *issue->mission) : std::nullopt;
    fs::path folder = linked && existing_folder(linked->directory) ? fs::path(*linked->directory) : hub.project_folder;
    if (auto posted = post_handoff(hub, number, by, comment); !posted) return std::unexpected(posted.error());
    system::log_line("issue", fmt::format("#{} handed to {} to review in {}, effort {}", number, name, folder.string(),
                                          effort));
    plan.mission = issue->mission;
    plan.folder = folder;
    plan.prompt = review_prompt(*issue);
    return plan;
  }

  std::optional<hub::Mission> found = issue->mission ? hub::read_mission_file(hub.hub_folder, *issue->mission)
                                                : std::nullopt;
  hub::Mission m;
  // Unlike queueing, a start accepts a mission that already has a folder; only a merged one is
  // refused.
  if (found) {
    if (found->status == "merged") return std::unexpected(fmt::format("Mission {} is merged.", found->id));
    m = std::move(*found);
  } else {
    auto created = create_mission(hub, issue_goal(*issue), *issue);
    if (!created) return std::unexpected(created.error());
    m = std::move(*created);
    system::log_line("mission", fmt::format("{} created from issue #{}, given to {}, mode auto, effort {}", m.id,
                                            number, chosen, effort));
  }
  // Copied because m is moved into the save below, and the later steps find the mission by this
  // number.
  const std::int64_t id = m.id;

  // Claimed before the live session check and before the engine and effort are recorded, so a busy
  // mission is left with the settings it has. The claim is held in this variable until the
  // function returns.
  std::optional<StartClaim> claim = claim_start(hub.hub_folder, id);
  if (!claim) return std::unexpected(launch_busy_error());
  if (auto session = agent::live_sessions_for(hub_data_folder(hub.hub_folder), hub.hub_folder, id, 15)) {
    system::log_line("mission", fmt::format("{} already has active session {}, refusing duplicate hand_over for issue "
                                            "#{}",
                                            id, *session, number));
    return std::unexpected(launch_busy_error());
  }

  // Saved before the worktree is opened, since that call gets only the number and not this record.
  // An error kept from an earlier attempt is cleared at the same time.
  m.extra.set("engine", chosen);
  m.extra.set("auto", true);
  m.extra.set("effort", effort);
  m.extra.remove("startError");
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(m)); !saved) return std::unexpected(saved.error());

  auto opened = open_mission_worktree(hub, id);
  if (!opened) {
    const std::string error = opened.error();
    // A passing error is returned but not kept on the mission. Any other is written to a freshly
    // read record, and only while that has no directory. If keeping it fails, that is just logged,
    // and the caller still gets the original error.
    if (!is_passing_start_error(error))
      if (auto again = hub::read_mission_file(hub.hub_folder, id); again && !again->directory) {
        again->extra.set("startError", error);
        if (auto kept = hub::save_mission(hub.hub_folder, std::move(*again)); !kept)
          system::log_line("mission", fmt::format("{} could not keep its start error: {}", id, kept.error()));
      }
    system::log_line("mission", fmt::format("{} not started for issue #{}: {}", id, number, error));
    return std::unexpected(error);
  }

  hub::Mission started = std::move(*opened);
  // The answer is remembered because the issue's side of an earlier failure is cleared only after
  // the hand-off comment has been posted.
  const bool failed_before = clear_start_failure(started);
  started.agent = name;
  started.grader = "desktop";
  // Set again because this is the record that came back from opening the worktree, not the one
  // saved above.
  started.extra.set("engine", chosen);
  started.extra.set("auto", true);
  if (issue_goal_loop(*issue)) {
    started.extra.set("goalLoop", true);
    // A start time that is already there stays, so handing the mission over again does not restart
    // the goal loop's clock.
    if (!started.extra.contains("goalStartedAt")) {
      double now = hub::mission_time_now();
      started.extra.set("goalStartedAt", std::isfinite(now) ? Json(now) : Json(nullptr));
    }
  }
  started.extra.set("effort", effort);
  // Set to 1, not counted up: each hand-over begins the count anew.
  started.extra.set("starts", 1);
  clear_memory_wait(started);
  if (choice.replaced) started.extra.set("limitedEngines", Json::array({*choice.replaced}));
  auto saved = hub::save_mission(hub.hub_folder, std::move(started));
  if (!saved) return std::unexpected(saved.error());

  // Posted after the mission is saved, so the board does not announce an agent the mission lacks.
  // The issue that comes back includes this change and is the one used for the prompt and the log.
  auto posted = post_handoff(hub, number, by, comment);
  if (!posted) return std::unexpected(posted.error());
  if (failed_before) clear_issue_start_failure(hub.hub_folder, id);
  system::log_line("issue", fmt::format("#{} handed to {} as mission {}, effort {}: it is {} on the board", number,
                                        name, id, effort, posted->status));

  plan.mission = id;
  plan.folder = saved->directory.value_or("");
  // Without recorded criteria the agent gets the prompt to decide for itself; otherwise the prompt
  // builds on the recorded ones.
  plan.prompt = saved->criteria.empty() ? decide_yourself_prompt(hub, *posted, *saved)
                                        : criteria_recorded_prompt(hub, *posted, *saved);
  return plan;
}

}  // namespace bm::mission
