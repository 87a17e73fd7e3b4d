/*
 * Measures whether a goal-loop mission moves forward between stops and words the messages that
 * keep agents going. Each stop hashes the mission's visible state, compares it with the hash kept
 * from the stop before and updates a streak of stops without change. The resulting streak and
 * verdict feed the continuation text, while ordinary missions get a separate nudge text. Both
 * texts follow the interface language and share the label and the criteria reminder.
 */
#include "mission/goals/goal_progress.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/issue_summary.h"
#include "mission/goals/extra_marks.h"
#include "mission/launch/handoff_prompt.h"
#include "system/hash.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

// A mark of another type is treated like a missing one, so the caller's fallback applies.
std::optional<double> number_mark(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string mission_label(const Hub& hub, const hub::Mission& m) {
  // The first readable issue linked to the mission gives the label, such as "ABC-12"; without one
  // it reads "mission 7".
  for (const auto& issue : hub::read_issues(hub.hub_folder))
    if (issue && issue->mission() == m.id) return fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue->id);
  return fmt::format("mission {}", m.id);
}

// Said to an agent whose mission has no criteria yet; starts with a blank.
std::string criteria_reminder(const hub::Mission& m, bool ko) {
  if (!m.criteria.empty()) return {};
  return ko ? " 아직 완료 기준이 없다면 추천안 3~5개를 mission_define으로 바로 기록하세요."
            : " If criteria are not recorded yet, record 3 to 5 recommended ones with mission_define right away.";
}

}  // namespace

std::string goal_progress_fingerprint(const hub::Mission& m) {
  std::vector<std::string> parts;
  std::error_code ec;
  // The error code overload keeps a failing lookup from throwing. Without a directory, only the
  // criteria and the note make up the fingerprint.
  if (m.directory && std::filesystem::is_directory(*m.directory, ec)) {
    std::filesystem::path dir(*m.directory);
    parts.push_back(fmt::format("head={}", system::trim(git::run_git({"rev-parse", "HEAD"}, dir).stdout_text)));
    // Status brings in new untracked files, which the diff against HEAD leaves out; the diff
    // brings in further edits to a file already listed as modified.
    parts.push_back(
        fmt::format("status={}", system::fnv1a64_hex(git::run_git({"status", "--porcelain"}, dir).stdout_text)));
    parts.push_back(fmt::format("diff={}", system::fnv1a64_hex(git::run_git({"diff", "HEAD"}, dir).stdout_text)));
  }
  std::size_t passed = 0;
  // A criterion without a result counts as not passed; two of five passed gives "criteria=2/5".
  for (const auto& c : m.criteria) passed += c.passed == true;
  parts.push_back(fmt::format("criteria={}/{}", passed, m.criteria.size()));
  // A missing note is hashed as empty text, so writing the first note changes the fingerprint.
  parts.push_back(fmt::format("note={}", system::fnv1a64_hex(extra_text(m, "progress").value_or(""))));
  return system::fnv1a64_hex(fmt::format("{}", fmt::join(parts, "|")));
}

GoalProgress update_goal_progress(hub::Mission& m, double now) {
  // The clock starts at the stored mark, else at the mission's creation, else now. A start that is
  // not finite is stored as null, since JSON has no such number.
  double start = number_mark(m, "goalStartedAt").value_or(m.created.value_or(now));
  if (!m.extra.contains("goalStartedAt")) m.extra.set("goalStartedAt", std::isfinite(start) ? Json(start) : Json());
  // The limit itself already stops: a start at 1000 ends the loop at 22600. The hash and streak
  // marks are left untouched in this case.
  if (now - start >= kGoalLoopMaxSeconds) {
    system::log_line("mission", fmt::format("mission {}: goal-loop reached max runtime ({:.0f}s >= {:.0f}s); stopping "
                                            "automatic continuation",
                                            m.id, now - start, kGoalLoopMaxSeconds));
    return {0, GoalVerdict::stop};
  }
  std::string print = goal_progress_fingerprint(m);
  auto before = extra_text(m, "goalProgressHash");
  // The first stop has no earlier hash to compare with, so it counts as one without progress.
  bool progressed = before && !before->empty() && *before != print;
  const Json* stored = m.extra.find("goalStallStreak");
  // A missing or non-integer streak starts again at 1.
  std::int64_t next = stored != nullptr && stored->is_number_integer() ? stored->get<std::int64_t>() + 1 : 1;
  std::int64_t streak = progressed ? 0 : next;
  m.extra.set("goalProgressHash", print);
  m.extra.set("goalStallStreak", streak);
  // Unchanged stops count 1, 2 and 3 and go on; the fourth exceeds the limit and stops. One change
  // in between sets the streak back to 0.
  if (streak > kGoalLoopStallLimit) {
    system::log_line("mission", fmt::format("mission {}: goal-loop hit {} consecutive stops without progress; "
                                            "releasing for handover",
                                            m.id, kGoalLoopStallLimit));
    return {streak, GoalVerdict::stop};
  }
  return {streak, progressed ? GoalVerdict::progressed : GoalVerdict::not_progressed};
}

std::string nudge_text(const Hub& hub, const hub::Mission& m, std::int64_t n) {
  bool ko = system::ui_is_korean();
  std::string label = mission_label(hub, m);
  // A conflict comes first: its note replaces the criteria reminder and the instructions for
  // finishing.
  if (auto conflict = conflict_note(m)) {
    if (ko)
      return fmt::format("{0} 작업이 아직 끝나지 않았습니다(자동 이어하기 {1}/{2}). 중간에 멈추지 말고 바로 계속하세요. {3}",
                         label, n, kAutomaticNudges, *conflict);
    return fmt::format("{0} is not finished yet (automatic continuation {1}/{2}). Do not pause: continue right away. {3}",
                       label, n, kAutomaticNudges, *conflict);
  }
  // The reminder brings its own leading blank, so it is placed right after a full stop and leaves
  // no gap when empty.
  std::string reminder = criteria_reminder(m, ko);
  if (ko)
    return fmt::format(
        "{0} 작업이 아직 끝나지 않았습니다(자동 이어하기 {1}/{2}). 중간에 멈추거나 사용자 입력을 기다리지 말고 바로 계속 "
        "진행하세요.{3} 요청된 모든 일을 이 작업 하나에서 끝까지 구현하고(후속 작업으로 미루지 마세요), 완료 기준의 "
        "테스트 명령을 직접 돌려 확인한 뒤 mission_finish(id: {4})를 호출해 주세요. 이미 반영된 중복 작업이면 "
        "mission_abort(id: {4}, kind: \"duplicate\"), 일부 기준만 통과하면 kind: \"partial\", 외부 계정·키·기기·승인이 "
        "필요할 때만 kind: \"blocked\"와 사유를 적어 호출하세요.",
        label, n, kAutomaticNudges, reminder, m.id);
  return fmt::format(
      "{0} is not finished yet (automatic continuation {1}/{2}). Do not pause or wait for user input: continue right "
      "away.{3} Finish everything requested in this single mission (do not defer remaining work to a follow-up "
      "mission), run every check yourself, and call mission_finish with id {4}. If already landed elsewhere call "
      "mission_abort(id: {4}, kind: \"duplicate\"); if some criteria pass and others cannot be met call kind: "
      "\"partial\"; only when an external account/key/device/approval is required call kind: \"blocked\" with the "
      "reason.",
      label, n, kAutomaticNudges, reminder, m.id);
}

std::string goal_continuation_text(const Hub& hub, const hub::Mission& m, std::int64_t streak, bool progressed) {
  bool ko = system::ui_is_korean();
  std::string label = mission_label(hub, m);
  // The streak is shown only for a stop without progress, as in "no-progress stop 2/3". The format
  // is picked at run time, which fmt accepts only through fmt::runtime, so both languages must
  // keep the same two placeholders.
  std::string state = progressed ? std::string(ko ? "진전이 감지되어 목표 루프를 계속 이어갑니다"
                                                  : "progress detected; continuing goal loop")
                                 : fmt::format(fmt::runtime(ko ? "진전 없는 정지 {}/{}" : "no-progress stop {}/{}"), streak,
                                               kGoalLoopStallLimit);
  std::string reminder = criteria_reminder(m, ko);
  if (ko)
    return fmt::format(
        "{0} 목표 달성 루프가 아직 끝나지 않았습니다({1}). 멈추지 말고 남은 요구사항을 끝까지 구현·검증하세요.{2} "
        "모든 완료 기준의 체크 명령을 직접 실행해 통과를 확인하고, 놓친 엣지케이스가 없는지 감사한 뒤 "
        "mission_finish(id: {3})를 호출하세요. 이미 반영된 중복 작업이면 mission_abort(id: {3}, kind: "
        "\"duplicate\"), 일부 기준만 통과하고 나머지가 불가하면 kind: \"partial\", 계정·키·기기·결제 등 외부 조치가 "
        "필요하면 kind: \"blocked\"와 사유를 적어 호출하세요.",
        label, state, reminder, m.id);
  // The mission id is used twice through its numbered placeholder; the reminder again joins
  // without a blank of its own.
  return fmt::format(
      "{0} goal loop is not complete yet ({1}). Do not stop: continue implementing and verifying all remaining "
      "requirements.{2} Run every completion criterion's check command yourself, audit for missed requirements or "
      "edge cases, and call mission_finish with id {3}. If already merged elsewhere call mission_abort(id: {3}, kind: "
      "\"duplicate\"); if some criteria pass and others cannot be met call kind: \"partial\"; only if an external "
      "account/key/device/payment/approval is needed call kind: \"blocked\" with the reason.",
      label, state, reminder, m.id);
}

}  // namespace bm::mission
