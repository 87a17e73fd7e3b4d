/*
 * Moves a mission to a fresh agent session after its engine hit a usage limit or after a pause,
 * and tidies queued missions that nobody is working on. Both launchers read the mission from disk,
 * choose an engine, find or make the board issue, save the mission with a new agent label, move
 * the issue to "doing" and return a start plan; starting the session is left to the caller. The
 * link between calls is the mission's extra keys, above all `engine` and `limitedEngines`,
 * together with the stuck flag. Helpers that take a mission by reference change only the copy in
 * memory, so their caller has to save it.
 */
#include "mission/launch/engine_fallback_choice.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "agent/engine.h"
#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "agent/engine_labels.h"
#include "agent/engine_usable.h"
#include "agent/session_start.h"
#include "agent/usage_retry.h"
#include "git/output.h"
#include "hub/channel_post.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/board/task_routing.h"
#include "mission/board/typed_request.h"
#include "mission/goals/extra_marks.h"
#include "mission/launch/handoff_prompt.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIssueError = "Could not find or create a board issue for the mission.";

// The error_code overload makes a path that cannot be examined answer false instead of throwing.
// An unset or empty path is false as well.
bool existing_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && !path->empty() && fs::is_directory(*path, ec);
}

// A missing key, or a value that retry_from_json cannot turn into a retry, counts as not
// cancelled, so the hand-over goes on.
bool cancelled_retry(const hub::Mission& m) {
  const Json* value = m.extra.find("usageLimitResume");
  if (value == nullptr) return false;
  auto retry = agent::retry_from_json(*value);
  return retry && retry->cancelled;
}

// A mission without both a `bot` and a `channel` text has nowhere to post and is skipped. The
// result of the post is dropped on purpose with the void cast: a failed notice must not undo a
// hand-over that is already saved.
void post_notice(const Hub& hub, const hub::Mission& m, const std::string& text) {
  auto bot = extra_text(m, "bot");
  auto channel = extra_text(m, "channel");
  if (!bot || !channel) return;
  (void)hub::post_channel_message(hub.hub_folder, *channel, *bot, text);
}

// Without a ticket key the mission number stands in, so mission 12 is shown as "#12".
std::string chat_label(const Hub& hub, const hub::Mission& m) {
  return hub::issue_ticket_key(hub.hub_folder, m.id).value_or(fmt::format("#{}", m.id));
}

// When no head can be read the key is removed, so the new session does not inherit the start point
// of the one before it. launch_continuation_session differs here: it keeps the stored value in
// that case.
void set_start_head(hub::Mission& m) {
  if (auto head = agent::worktree_head(m))
    m.extra.set("startHead", *head);
  else
    m.extra.remove("startHead");
}

// The issue moves to "doing" under the new session; a failed write only loses the move.
hub::Issue issue_to_doing(const Hub& hub, hub::Issue issue, const std::string& label, std::int64_t id) {
  // The issue is read again right before the change, because writing the caller's older copy would
  // overwrite edits made in the meantime. If the read fails, the caller's copy is used.
  if (auto fresh = hub::read_hub_issue(hub.hub_folder, issue.id)) issue = *fresh;
  issue.status = "doing";
  issue.assignee = label;
  issue.mission = id;
  // On success the stored form is returned. On failure the local copy, with its three new fields,
  // still goes back so that the prompt can be built from it.
  if (auto written = hub::write_issue(hub.hub_folder, issue)) return *written;
  return issue;
}

// Takes folder and agent label from the mission, so it has to be given the saved record that
// already carries the new session's label. An unset folder or label becomes empty text.
IssueStartPlan start_plan(const Hub& hub, const hub::Mission& m, std::string engine, std::string effort,
                          std::string prompt, std::int64_t issue) {
  IssueStartPlan plan;
  plan.mission = m.id;
  plan.engine = std::move(engine);
  plan.effort = std::move(effort);
  plan.folder = m.directory.value_or("");
  plan.prompt = std::move(prompt);
  plan.agent_label = m.agent.value_or("");
  plan.hub_folder = hub.hub_folder.string();
  plan.project_folder = hub.project_folder.string();
  plan.issue = issue;
  return plan;
}

}  // namespace

// A value that is not an array gives an empty list, and elements of other types are skipped: ["a",
// 3, "b"] gives "a" and "b".
std::vector<std::string> json_string_list(const Json& array) {
  std::vector<std::string> out;
  if (array.is_array())
    for (const Json& item : array)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string current_engine(const hub::Mission& m) {
  if (auto engine = extra_text(m, "engine"); engine && !engine->empty()) return *engine;
  if (m.agent)
    if (auto named = agent::engine_from_label(*m.agent)) return *named;
  return "claude";
}

// The last entry is compared because the order of the list matters here: with `limitedEngines`
// ["a", "b"] a stuck mission on "b" answers true and one on "a" answers false. An unset stuck flag
// counts as not stuck.
bool on_limited_engine(const hub::Mission& m) {
  if (m.stuck != true) return false;
  const Json* limited = m.extra.find("limitedEngines");
  // The emptiness test has to come before back(), which has no valid result on an empty array.
  if (limited == nullptr || !limited->is_array() || limited->empty() || !limited->back().is_string()) return false;
  return limited->back().get<std::string>() == current_engine(m);
}

void set_stuck_reason(hub::Mission& m, std::string_view reason) {
  m.stuck = true;
  m.extra.set("stuckReason", std::string(reason));
}

// The flag goes back to unset rather than false, and the three keys that describe the stop leave
// with it, so no old reason outlives the state.
void clear_stuck(hub::Mission& m) {
  m.stuck.reset();
  for (const char* key : {"stuckReason", "stuckKind", "stuckAt"}) m.extra.remove(key);
}

void mark_waiting_for_limit(hub::Mission& m, std::string_view reason) {
  set_stuck_reason(m, reason);
  system::log_line("mission", fmt::format("{} waits for a usage limit to reset (retried by itself): {}", m.id, reason));
}

// A known number whose issue cannot be read does not end the search: a new issue is created
// instead. The mission is const, so the new number is not stored in it. The link is made when the
// caller writes the issue with its `mission` field set.
std::optional<hub::Issue> find_or_create_mission_issue(const Hub& hub, const hub::Mission& m, std::string_view requester) {
  std::optional<std::int64_t> number = extra_integer(m, "issue");
  if (!number) number = hub::find_issue_number(hub.hub_folder, m.id);
  if (number)
    if (auto read = hub::read_hub_issue(hub.hub_folder, *number)) return read;
  auto created = hub::create_issue(hub.hub_folder, m.title, m.goal, requester);
  if (!created) return std::nullopt;
  return *created;
}

// An unsuitable mission gives Nothing, a mission parked for want of an engine gives NoEngine, and
// an error text comes back only when a save or the board issue fails.
HandOverResult switch_engine_after_limit(const Hub& hub, std::int64_t id, std::string_view engine_in,
                                         const fs::path& data, std::string_view agent_path, std::string_view requester,
                                         bool reset_engine) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return HandOver{};
  hub::Mission m = *stored;
  // Only an unfinished mission in "running" or "planning" can change hands; one that is queued or
  // blocked is left as it is. The flags are compared with true, so an unset flag does not stop the
  // hand-over.
  if ((m.status != "running" && m.status != "planning") || m.finished == true || m.queued == true || m.blocked)
    return HandOver{};
  if (cancelled_retry(m) || !existing_folder(m.directory)) return HandOver{};

  const std::string current(engine_in);
  // Taken before anything is changed, since clear_stuck and the new `limitedEngines` value further
  // down would alter the answer.
  const bool limited_here = on_limited_engine(m);
  const agent::AgentPriority priority = agent::read_agent_priority(data);
  auto usable = [&](const std::string& e) { return agent::engine_usable_now(e, data, agent_path); };
  // With `reset_engine`, the current engine passes as soon as its command is found on the path,
  // even if engine_usable_now still refuses it. Other engines get no such exception.
  auto usable_or_reset = [&](const std::string& e) {
    return usable(e) || (reset_engine && e == current && agent::engine_on_path(agent_path, e));
  };

  // Stays empty when the mission was already parked at its limit, so a hand-over from that state
  // saves an empty `limitedEngines` and starts the record afresh.
  std::vector<std::string> limited;
  if (limited_here) {
    // Nothing has changed for a parked mission that still has no engine, so it returns before the
    // save and the channel notice. Repeated calls therefore do not repeat the notice.
    if (std::ranges::none_of(priority, usable_or_reset)) return HandOver{};
    system::log_line("fallback", fmt::format("mission {} was stopped at {}'s usage limit: checking all engines, "
                                             "including {}",
                                             id, current, current));
  } else {
    const Json* old = m.extra.find("limitedEngines");
    limited = agent::next_limited_engines(old ? json_string_list(*old) : std::vector<std::string>{}, current, usable);
  }
  const std::string label = chat_label(hub, m);

  std::optional<std::string> next;
  if (limited_here) {
    // The strict test is used in this loop, so an engine that is really usable wins over the
    // current one that merely has its command present. With priority a, b and current a: if only b
    // is usable, b is taken; if neither is, a is taken when `reset_engine` is set and its command
    // exists.
    for (const std::string& e : priority)
      if (usable(e)) {
        next = e;
        break;
      }
    if (!next && reset_engine && agent::engine_on_path(agent_path, current)) next = current;
  } else {
    next = agent::first_allowed_engine(current, priority, std::set<std::string>(limited.begin(), limited.end()),
                                       usable_or_reset);
  }

  const bool korean = system::ui_is_korean();
  if (!next) {
    // The list and the stuck flag saved here are what on_limited_engine reads on a later call, so
    // they must be stored together.
    m.extra.set("limitedEngines", Json(limited));
    mark_waiting_for_limit(m, fmt::format("{} reached its usage limit and no other agent can take over", current));
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    if (!saved) return std::unexpected(saved.error());
    system::log_line("fallback", fmt::format("mission {} stays stopped: {} reached its usage limit and no other agent "
                                             "can take over (limited: {})",
                                             id, current, git::join_texts(limited, ", ")));
    post_notice(hub, *saved, agent::no_engine_message(label, current, korean));
    return HandOver{HandOverKind::NoEngine, {}};
  }

  const std::string engine = *next;
  // The current engine can be chosen again after a reset, and that is not counted as a fallback.
  // The report further down has the same condition.
  if (engine != current) agent::record_telemetry_event(data, fmt::format("fallback.mission.{}.{}", current, engine));
  const std::string session = agent::new_agent_label(engine);
  const std::string effort = extra_text(m, "effort").value_or("default");

  // The issue is settled before the mission is altered, so a failure here leaves the mission file
  // as it was.
  std::optional<hub::Issue> issue = find_or_create_mission_issue(hub, m, requester);
  if (!issue) return std::unexpected(std::string(kIssueError));

  const std::string old_agent = m.agent.value_or("none");
  m.agent = session;
  clear_stuck(m);
  m.extra.set("engine", engine);
  m.extra.set("limitedEngines", Json(limited));
  m.extra.set("starts", 1);
  set_start_head(m);
  // Marks of the previous session must not pass to the new one. A `startError` left behind, for
  // example, would make mission_in_progress answer false.
  for (const char* key : {"startError", "startBlock", "nudged", "nudges", "nudgedAt"}) m.extra.remove(key);
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  // The checks at the top ruled these states out for `m`, so this can only hold when the record
  // given back by save_mission differs from the one handed in. No session is started then. Since
  // `m` was moved from, only `saved` is read from here on.
  if (saved->status == "merged" || saved->status == "waiting" || saved->finished == true) return HandOver{};

  hub::Issue doing = issue_to_doing(hub, *issue, session, id);
  std::string prompt = after_limit_prompt(hub, doing, *saved);
  system::log_line("fallback", fmt::format("mission {} handed from {} ({}) to {} ({}): {} reached its usage limit", id,
                                           current, old_agent, engine, session, current));
  if (engine != current) report_fallback_event(data, current, engine);
  post_notice(hub, *saved, agent::handover_message(label, current, engine, korean));
  return HandOver{HandOverKind::Start, start_plan(hub, *saved, engine, effort, std::move(prompt), doing.id)};
}

HandOverResult launch_continuation_session(const Hub& hub, std::int64_t id, std::string_view requester) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return HandOver{};
  hub::Mission m = *stored;
  // The record comes from disk, so whoever resumes a mission must have saved the cleared pause
  // flag before calling, or nothing is started.
  if (m.status == "waiting" || m.status == "merged" || m.paused == true || m.finished == true || m.stuck == true ||
      m.blocked || !existing_folder(m.directory))
    return HandOver{};

  // Stricter than current_engine: the stored key counts only if it is a known engine id. Next
  // comes the engine of the old label, and last the routing by title and goal.
  std::string requested;
  if (auto key = extra_text(m, "engine"); key && agent::is_engine_id(*key))
    requested = *key;
  else if (auto named = m.agent ? agent::engine_from_label(*m.agent) : std::nullopt)
    requested = *named;
  else
    requested = route_engine_for_task(hub_data_folder(hub.hub_folder), hub.hub_folder, std::nullopt, m.title, m.goal);
  EngineFallback chosen = apply_engine_fallback(hub.hub_folder, requested);

  // Only these words pass; another value, say "fast", becomes "default". The result is written
  // back to the mission, which replaces the unknown word there too.
  std::string effort = "default";
  if (auto key = extra_text(m, "effort"))
    for (std::string_view word : {"low", "medium", "high", "xhigh", "max", "default"})
      if (*key == word) effort = *key;
  const std::string session = agent::new_agent_label(chosen.engine);

  std::optional<hub::Issue> issue = find_or_create_mission_issue(hub, m, requester);
  if (!issue) return std::unexpected(std::string(kIssueError));

  m.agent = session;
  m.extra.set("engine", chosen.engine);
  m.extra.set("effort", effort);
  // When the fallback replaced the requested engine, that engine becomes the whole list and
  // earlier entries are dropped. Without a replacement the stored list stays untouched.
  if (chosen.replaced) m.extra.set("limitedEngines", Json::array({*chosen.replaced}));
  if (auto head = agent::worktree_head(m)) m.extra.set("startHead", *head);
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());

  hub::Issue doing = issue_to_doing(hub, *issue, session, id);
  std::string prompt = resume_message(hub, *saved);
  // A mission that is not running and has no criteria has not been planned yet, so the resume text
  // alone would not tell the session enough. The full brief goes in front of it.
  if (saved->criteria.empty() && saved->status != "running")
    prompt = decide_yourself_prompt(hub, doing, *saved) + " " + prompt;
  system::log_line("mission", fmt::format("mission {} resumed from pause with {} ({})", id, session, chosen.engine));
  return HandOver{HandOverKind::Start, start_plan(hub, *saved, chosen.engine, effort, std::move(prompt), doing.id)};
}

// Without a ticket key the text opens with "mission 12" for mission 12. The Korean text goes
// through fix_korean_particles once it is filled in, because the right particle depends on the
// word before it.
std::string resume_message(const Hub& hub, const hub::Mission& m) {
  std::string label = hub::issue_ticket_key(hub.hub_folder, m.id).value_or(fmt::format("mission {}", m.id));
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "{} 작업의 일시 정지가 해제되었습니다. mission_get, mission_finish, mission_progress의 id에는 {}을(를) "
        "넣으세요. git status와 git diff로 지금까지의 진행 상황을 확인하고, 남은 일을 이어서 끝까지 완료한 뒤 "
        "mission_finish를 호출해 주세요.",
        label, m.id));
  return fmt::format(
      "{} has been resumed from pause. Pass {} as id to mission_get, mission_finish, and mission_progress. Check git "
      "status and git diff to see what was done before the pause, continue the remaining work to completion, and "
      "call mission_finish when done.",
      label, m.id);
}

// True means `m` was changed and has to be saved; on false it is untouched. A mission with a
// folder is passed over, since work may already have begun there.
bool release_stale_queue_claim(hub::Mission& m, const std::function<bool(const std::string&)>& session_alive) {
  if (m.queued != true || m.paused == true || m.directory || m.status == "waiting" || m.status == "merged" ||
      extra_true(m, "aborted"))
    return false;
  if (!m.agent || session_alive(*m.agent)) return false;
  const std::string label = *m.agent;
  // The engine is copied out of the label before the label is erased; otherwise the choice of
  // engine would be lost with the claim.
  if (!extra_text(m, "engine"))
    if (auto named = agent::engine_from_label(label)) m.extra.set("engine", *named);
  m.agent.reset();
  system::log_line("mission", fmt::format("{} queued with no folder was held by {}, whose session is gone: claim "
                                          "cleared so it can start",
                                          m.id, label));
  return true;
}

// Changes `m` only when it answers true. Since it sets `auto`, and a present `auto` key is a
// reason to refuse, a second call on the same mission does nothing.
bool adopt_unstarted_handover(hub::Mission& m, const Hub& hub, double now) {
  if (m.queued != true || m.status == "waiting" || m.status == "merged" || m.agent || m.directory ||
      !m.criteria.empty())
    return false;
  // The mere presence of one of these keys is enough to refuse, whatever its value.
  for (const char* key : {"startError", "origin", "auto", "engine"})
    if (m.extra.contains(key)) return false;
  // The age must be above 15, not equal to it: created at 100, a mission is refused at 115 (100 <
  // 100 fails) and passes at 116 (100 < 101). A mission without a creation time is refused.
  if (!m.created || !(*m.created < now - 15)) return false;
  std::optional<std::int64_t> number = extra_integer(m, "issue");
  if (!number) number = hub::find_issue_number(hub.hub_folder, m.id);
  if (!number) return false;
  auto issue = hub::read_hub_issue(hub.hub_folder, *number);
  // The mission must be strictly newer than its issue; equal times are refused.
  if (!issue || issue->status != "todo" || !(*m.created > issue->created)) return false;
  m.extra.set("auto", true);
  m.extra.set("engine", project_default_engine(hub.hub_folder));
  system::log_line("mission", fmt::format("mission {} queued by a hand-over that never started: marked auto so the "
                                          "queue can start it",
                                          m.id));
  return true;
}

// A default that is_engine_id does not know is passed over, and agent::default_agent decides
// instead.
std::string project_default_engine(const fs::path& hub_folder) {
  agent::ProjectAgentDefaults defaults = agent::read_agent_defaults(hub_folder);
  if (defaults.agent && agent::is_engine_id(*defaults.agent)) {
    system::log_line("mission", fmt::format("no agent named: starting on the project's default agent {}", *defaults.agent));
    return *defaults.agent;
  }
  return agent::default_agent();
}

}  // namespace bm::mission
