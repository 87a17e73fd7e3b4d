/*
 * Decides what happens to a mission whose check run had failures, and words the message for an
 * agent whose grading kept hanging. A failure beyond infrastructure goes straight back to the
 * agent. Runs with only infrastructure failures are counted in the record's infraTries: the first
 * is deferred for another grading, a later one lets the caller go on to the merge. The record is
 * saved before either result is returned, so the next round finds the new count.
 */
#include "merge/failed_checks.h"

#include <fmt/format.h>
#include <optional>

#include "git/runner.h"
#include "hub/mission_save.h"
#include "mission/checks/check_queries.h"
#include "mission/checks/signed_markers.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace {

// A missing, non-integer or negative count reads as 0, which makes the caller treat the run as a
// first infrastructure failure.
std::int64_t infra_tries(const hub::Mission& mission) {
  const auto* value = mission.extra.find("infraTries");
  if (!value || !value->is_number_integer()) return 0;
  auto n = value->get<std::int64_t>();
  return n < 0 ? 0 : n;
}

}  // namespace

std::optional<GradingOutcome> handle_failed_checks(const mission::Hub& hub, std::int64_t id,
                                                   const hub::Mission& checked, const LadderServices& services) {
  if (!mission::only_infra_failures(checked))
    return send_back_to_agent(hub, id, mission_display_key(hub.hub_folder, id), "checks failed", failed_grading_words,
                              services);
  std::vector<std::string> lines;
  // passed is an optional, so the test below picks criteria that hold no verdict at all, not ones
  // that hold false.
  for (const auto& criterion : checked.criteria)
    if (!criterion.passed && criterion.extra.contains("infra"))
      lines.push_back(fmt::format("criterion {}: {}", criterion.id, criterion.output.value_or("")));
  auto copy = hub::clone_mission(checked);
  auto n = infra_tries(copy);
  copy.extra.set("infraTries", n + 1);
  auto joined = git::join_texts(lines, "; ");
  // With no earlier try, 1 is stored, graded is cleared and the mission waits; the next such run
  // reads 1, stores 2 and carries on.
  if (n == 0) {
    copy.graded.reset();
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(copy)); !saved)
      return GradingFailed{saved.error()};
    system::log_line("mission",
                     fmt::format("{} infrastructure error, not sent back: graded again next round: {}", id, joined));
    return Deferred{};
  }
  // HEAD is signed as the graded head only for a clean worktree. With changed or untracked files,
  // or when git fails, no new marker is set, since HEAD would not describe what lies in the
  // folder.
  if (copy.directory) {
    auto status = git::run_git({"status", "--porcelain", "--untracked-files=all"}, *copy.directory);
    if (status.ok && system::trim(status.stdout_text).empty()) {
      auto head = git::run_git({"rev-parse", "HEAD"}, *copy.directory);
      if (head.ok && !git::first_line(head).empty())
        if (auto marker = mission::signed_graded_head(id, git::first_line(head))) copy.extra.set("gradedHead", *marker);
    }
  }
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(copy)); !saved) return GradingFailed{saved.error()};
  system::log_line(
      "mission",
      fmt::format("{} infrastructure error again, not sent back: merging without those checks: {}", id, joined));
  return std::nullopt;
}

std::string hung_grading_words(std::string_view label, const hub::Mission& mission, std::string_view stage,
                               std::int64_t hangs, std::int64_t minutes) {
  // Both languages take the same five values in the same order. The Korean particles depend on the
  // word before them, so they are settled after formatting.
  if (system::ui_is_korean())
    return system::fix_korean_particles(fmt::format(
        "{} 채점이 {}번 연속 멈췄습니다. 마지막에는 '{}' 단계에서 {}분 동안 출력 없이 멈춰 자동으로 끊었습니다. 그 "
        "단계에서 "
        "오래 걸리거나 입력을 기다리는 명령(검사, git 훅 등)이 있는지 확인해 고치고, 테스트한 뒤 mission_finish를 다시 "
        "불러 주세요. id에는 {}을(를) 넣으세요.",
        label, hangs, stage, minutes, mission.id));
  return fmt::format(
      "{}'s grading hung {} times in a row; the last time it sat at '{}' for {} min and was cut. Find the command "
      "there "
      "that runs too long or waits for input (a check, a git hook), fix it, test, and call mission_finish again with "
      "{} "
      "as id.",
      label, hangs, stage, minutes, mission.id);
}

}  // namespace bm::merge
