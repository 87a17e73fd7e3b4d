/*
 * Turns a stored mission into a start order: it claims the start, picks engine, effort and agent
 * label, makes sure there is a worktree, saves the mission, marks its board issue as being worked
 * on, and returns the record with a filled plan. It starts no agent itself; the caller gets the
 * prompt and folder to run. Data flows through one mission copy that is changed in memory and
 * saved once near the end, so a refusal before that save leaves this code's own field changes
 * unwritten. A separate check tells whether a queued mission may be started at all.
 */
#include "mission/launch/launch_mission.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <utility>

#include "agent/engine.h"
#include "agent/engine_fallback.h"
#include "agent/engine_labels.h"
#include "agent/engine_usable.h"
#include "agent/session_start.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub/channel_post.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/board/typed_request.h"
#include "mission/checks/merge_check_criterion.h"
#include "mission/goals/extra_marks.h"
#include "mission/launch/engine_fallback_choice.h"
#include "mission/launch/handoff_prompt.h"
#include "mission/launch/project_engine.h"
#include "mission/launch/start_claim.h"
#include "mission/waits/run_state.h"
#include "mission/watchdog/start_failure.h"
#include "mission/worktrees/mission_worktree.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

// Values accepted from a mission's own "effort" key; other text is ignored and the project default
// stands.
constexpr std::array<std::string_view, 6> kEfforts = {"high", "xhigh", "medium", "default", "low", "max"};
// Engines a mission may go back to once they have usage again; another id in "limitedEngines" is
// passed over.
constexpr std::array<std::string_view, 5> kReturnable = {"grok", "dadi", "codex", "claude", "antigravity"};

bool one_of(std::string_view value, const auto& list) {
  for (std::string_view item : list)
    if (item == value) return true;
  return false;
}

// The error-code overload makes a failed lookup count as no folder instead of throwing.
bool existing_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && !path->empty() && fs::is_directory(*path, ec);
}

// Reads only the first entry; a missing, empty or non-array list, or a first entry that is not
// text, gives none.
std::optional<std::string> first_limited(const hub::Mission& m) {
  const Json* list = m.extra.find("limitedEngines");
  if (list == nullptr || !list->is_array() || list->empty() || !(*list)[0].is_string()) return std::nullopt;
  return (*list)[0].get<std::string>();
}

// Needs both a bot and a channel on the mission, otherwise nothing is posted. The post's result is
// dropped on purpose, so a failed notice does not stop the launch.
void post_limit_notice(const Hub& hub, const hub::Mission& m, std::string_view replaced, std::string_view running) {
  auto bot = extra_text(m, "bot");
  auto channel = extra_text(m, "channel");
  if (!bot || !channel) return;
  std::string label = hub::issue_ticket_key(hub.hub_folder, m.id).value_or(fmt::format("#{}", m.id));
  std::string text = agent::handover_message(label, replaced, running, system::ui_is_korean());
  (void)hub::post_channel_message(hub.hub_folder, *channel, *bot, text);
}

}  // namespace

// The prefix stays outside the language choice, so the error begins the same way in English and
// Korean.
std::string launch_busy_error() {
  return fmt::format("{} {}", kLaunchBusyPrefix,
                     system::ui_is_korean() ? "이 작업은 이미 시작되고 있습니다." : "This mission is already being started.");
}

[[nodiscard]] std::expected<std::pair<hub::Mission, IssueStartPlan>, std::string> launch_mission(const Hub& hub, std::int64_t id,
                                                                              std::string_view requester,
                                                                              std::string_view agent_path) {
  // Taken before the mission file is read and kept in a local until return, so the claim object
  // spans every later step, including the save.
  std::optional<StartClaim> claim = claim_start(hub.hub_folder, id);
  if (!claim) {
    system::log_line("mission", fmt::format("{} is already being started, so it is not started again", id));
    return std::unexpected(launch_busy_error());
  }
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return std::unexpected(fmt::format("There is no mission {}.", id));
  hub::Mission m = *stored;
  const fs::path data = hub_data_folder(hub.hub_folder);
  // The claim covers a start in progress; this covers a mission whose session already runs. Both
  // give the same busy error.
  if (auto session = agent::live_sessions_for(data, hub.hub_folder, id, 15)) {
    system::log_line("mission", fmt::format("{} already has active session {}, so it is not started again", id, *session));
    return std::unexpected(launch_busy_error());
  }

  // The first match wins: the "engine" key, then the agent field as an engine id, then the agent
  // field as a label, then the project default.
  std::string requested;
  if (auto key = extra_text(m, "engine"); key && agent::is_engine_id(*key))
    requested = *key;
  else if (m.agent && agent::is_engine_id(*m.agent))
    requested = *m.agent;
  else if (auto named = m.agent ? agent::engine_from_label(*m.agent) : std::nullopt)
    requested = *named;
  else
    requested = project_engine_defaults(hub).engine;

  // With "engine" set to claude and "limitedEngines" starting with codex, a mission neither
  // running nor finished goes back to codex if codex is usable now.
  bool went_back = false;
  if (m.status != "running" && m.finished != true) {
    auto current = extra_text(m, "engine");
    auto limited = first_limited(m);
    if (current && limited && one_of(*limited, kReturnable) && *limited != *current &&
        agent::engine_usable_now(*limited, data, agent_path)) {
      system::log_line("fallback", fmt::format("mission {} returns from stand-in {} to {}: {} has usage again and the "
                                               "mission has not started",
                                               id, *current, *limited, *limited));
      requested = *limited;
      went_back = true;
    }
  }

  // This has the last word even after going back, so the engine that runs may differ from the
  // requested one.
  agent::FallbackResult chosen = agent::fallback_engine(requested, data, agent_path);
  if (chosen.replaced) report_fallback_event(data, *chosen.replaced, chosen.engine);
  const std::string engine = chosen.engine;

  // The default is looked up for the engine that will really run, not the requested one.
  std::string effort = project_engine_defaults(hub, engine).effort;
  if (auto key = extra_text(m, "effort"); key && one_of(*key, kEfforts)) effort = *key;

  // A stored boolean wins. Without one, a mission with an origin is automatic only when it has no
  // criteria, and a mission without an origin is automatic.
  const bool has_origin = m.extra.contains("origin");
  bool auto_flag = true;
  if (const Json* a = m.extra.find("auto"); a != nullptr && a->is_boolean())
    auto_flag = a->get<bool>();
  else if (has_origin)
    auto_flag = m.criteria.empty();

  // The old label survives only if the engine did not change and the text contains a space; a bare
  // id such as "codex" gets a new label.
  std::string label;
  if (m.agent && !chosen.replaced && !went_back && m.agent->find(' ') != std::string::npos &&
      agent::engine_from_label(*m.agent) == engine)
    label = *m.agent;
  else
    label = agent::new_agent_label(engine);

  std::optional<hub::Issue> issue = find_or_create_mission_issue(hub, m, requester);
  if (!issue) return std::unexpected(std::string("Could not create a board issue for the mission."));
  if (issue->mission != id) {
    issue->mission = id;
    if (auto written = hub::write_issue(hub.hub_folder, *issue)) issue = *written;
  }

  // Fails on a detached HEAD as well as outside a repository, leaving the branch name empty.
  git::GitOutput head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, hub.project_folder);
  const std::string project_branch = head.ok ? git::first_line(head) : std::string();
  // A mission works only in a worktree of its own, never in the user's checkout.
  const bool in_checkout = m.directory && git::paths_match(fs::path(*m.directory), hub.project_folder);
  // A branch is required only when a worktree must be opened; a mission with its own existing
  // folder passes even with a detached HEAD.
  if (!existing_folder(m.directory) || in_checkout) {
    if (project_branch.empty()) {
      bool repository = git::run_git({"rev-parse", "--git-dir"}, hub.project_folder).ok;
      system::log_line("mission", fmt::format("mission {} not started: {}", id,
                                              repository ? "the project has no branch checked out"
                                                         : "the project is not a git repository"));
      bool korean = system::ui_is_korean();
      if (!repository)
        return std::unexpected(korean ? std::string("이 프로젝트 폴더는 git 저장소가 아니라서 작업이 일할 worktree가 "
                                                    "없습니다.")
                                      : std::string("This project's folder is not a git repository, so the mission "
                                                    "has no worktree to work in."));
      return std::unexpected(korean ? std::string("이 프로젝트 폴더에 체크아웃된 브랜치가 없어서 작업이 일할 "
                                                  "worktree가 없습니다. 먼저 브랜치를 체크아웃하세요.")
                                    : std::string("This project's folder has no branch checked out, so the mission "
                                                  "has no worktree to work in. Check out a branch first."));
    }
    auto opened = open_mission_worktree(hub, id);
    if (!opened) return std::unexpected(opened.error());
    // The returned record replaces m, so the start fields below must be set after this point.
    m = std::move(*opened);
  }

  if (!m.base_directory) m.base_directory = git::plain_path_string(hub.project_folder);
  // Remembered because the issue's side of the failure is cleared only after the issue is written.
  const bool failed_before = clear_start_failure(m);
  m.agent = label;
  m.grader = "desktop";
  m.extra.set("engine", engine);
  if (!(has_origin && !m.criteria.empty())) m.extra.set("auto", auto_flag);
  m.extra.set("effort", effort);
  m.extra.set("starts", 1);
  clear_memory_wait(m);
  if (went_back && !chosen.replaced) m.extra.remove("limitedEngines");
  if (chosen.replaced) {
    m.extra.set("limitedEngines", Json::array({*chosen.replaced}));
    system::log_line("fallback", fmt::format("mission {} starts with stand-in {} ({}) because {} is at its usage limit",
                                             id, engine, label, *chosen.replaced));
    post_limit_notice(hub, m, *chosen.replaced, engine);
  }
  if (m.directory && !m.directory->empty()) {
    // Stores the path as git lists it, so later comparisons with the worktree list match as plain
    // text.
    std::string listed = git::registered_worktree_path(hub.project_folder, *m.directory);
    if (listed != *m.directory) {
      system::log_line("worktree", fmt::format("mission {} directory aligned to the listed worktree {}", id, listed));
      m.directory = listed;
    }
  }
  ensure_repo_merge_check_criterion(m);
  // A failed save ends the launch before the issue is set to "doing".
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  hub::Mission mission = std::move(*saved);

  // Read again so the status change lands on the issue as it is on disk now, not on the copy taken
  // before the worktree and save steps.
  if (auto fresh = hub::read_hub_issue(hub.hub_folder, issue->id)) issue = *fresh;
  issue->status = "doing";
  issue->assignee = label;
  issue->mission = id;
  if (auto written = hub::write_issue(hub.hub_folder, *issue)) issue = *written;
  if (failed_before) {
    clear_issue_start_failure(hub.hub_folder, id);
    if (auto fresh = hub::read_hub_issue(hub.hub_folder, issue->id)) issue = *fresh;
  }

  // Recorded criteria take precedence over the automatic flag.
  std::string prompt = !mission.criteria.empty() ? criteria_recorded_prompt(hub, *issue, mission)
                       : auto_flag              ? decide_yourself_prompt(hub, *issue, mission)
                                                : ask_first_prompt(hub, *issue, mission);
  IssueStartPlan plan;
  plan.mission = id;
  plan.engine = engine;
  plan.effort = effort;
  plan.folder = mission.directory && !mission.directory->empty() ? fs::path(*mission.directory) : hub.project_folder;
  plan.prompt = std::move(prompt);
  plan.agent_label = label;
  plan.hub_folder = hub.hub_folder.string();
  plan.project_folder = hub.project_folder.string();
  plan.issue = issue->id;
  return std::pair{std::move(mission), std::move(plan)};
}

[[nodiscard]] std::expected<std::pair<hub::Mission, IssueStartPlan>, std::string> launch_mission_on_agent_path(
    const Hub& hub, std::int64_t mission_id, std::string_view requester) {
  return launch_mission(hub, mission_id, requester, agent::agent_search_path());
}

// An agent or directory already set rules a mission out, so one that was launched is not picked
// again. A mission with no origin, no "auto" and no criteria is held back too. The claim is looked
// up last, after the record's own fields pass.
bool queued_mission_ready(const hub::Mission& m, const fs::path& hub_folder) {
  if (m.queued != true || m.paused == true) return false;
  if (m.status == "waiting" || m.status == "merged") return false;
  if (extra_true(m, "aborted") || m.agent) return false;
  if (m.directory || m.stuck == true) return false;
  if (m.extra.contains("startError")) return false;
  if (!m.extra.contains("origin") && !extra_true(m, "auto") && m.criteria.empty()) return false;
  return !start_claimed_elsewhere(hub_folder, m.id);
}

}  // namespace bm::mission
