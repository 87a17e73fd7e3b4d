/*
 * Puts a mission's grading off to a later round, or sends it back to its agent when waiting no
 * longer helps. The record's deferrals entry counts how often in a row the same kind of obstacle
 * came up, and from the third time on the kind decides what happens beyond waiting. After the
 * record is saved, a waiting note for that kind is set. The two send-back functions supply a
 * reason and a callback that words the message in the interface language.
 */
#include "merge/grading_deferral.h"

#include <fmt/format.h>

#include "git/output.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/merge_wait.h"
#include "merge/mission_alert.h"
#include "mission/checks/check_pass_key.h"
#include "mission/merging/merge_lock.h"
#include "reliability/grading_owner.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace {

// Cuts the number out of a text such as "index.lock (pid 4312)", giving "4312"; the 5 skips "(pid
// " itself. A missing opening or closing part gives "?", which defer_grading tests for below.
std::string holder_pid(std::string_view detail) {
  auto start = detail.find("(pid ");
  if (start == std::string_view::npos) return "?";
  auto rest = detail.substr(start + 5);
  auto end = rest.find(')');
  if (end == std::string_view::npos) return "?";
  return std::string(rest.substr(0, end));
}

}  // namespace

void wait_on_merge_lock(const mission::Hub& hub, std::int64_t id) {
  mark_waiting_for_lock(hub.hub_folder, id, mission::read_merge_lock_holder(hub.project_folder));
}

GradingOutcome defer_grading(const mission::Hub& hub, std::int64_t id, std::string_view kind, std::string_view detail,
                             const LadderServices& services) {
  // A grading cut as hung is reported as such before anything is counted, so it does not add to
  // the deferrals.
  if (reliability::grading_cut_as_hung()) return Hung{};
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return Left{};
  auto& m = *stored;
  m.extra.remove("deferKind");
  // The count goes on only while the kind stays the same: git, git, infra is stored as 1, 2, 1. A
  // new kind also clears alerted, so a later run of git deferrals can raise its alert again. A
  // malformed entry starts over at 1.
  std::int64_t count = 1;
  bool alerted = false;
  if (const auto* last = m.extra.find("deferrals"); last && last->is_object()) {
    auto k = last->find("kind");
    if (k != last->end() && k->is_string() && k->get<std::string>() == kind) {
      auto c = last->find("count");
      count = c != last->end() && c->is_number_integer() ? c->get<std::int64_t>() + 1 : 1;
      auto a = last->find("alerted");
      alerted = a != last->end() && a->is_boolean() && a->get<bool>();
    }
  }
  auto pid = holder_pid(detail);
  bool korean = system::ui_is_korean();
  std::string suffix;
  // The first two deferrals in a row only wait; the branches below apply from the third on.
  if (count >= 3) {
    // alerted is stored with the count, so the fourth and later git deferrals in the same row stay
    // quiet.
    if (kind == "git" && !alerted) {
      auto key = mission_display_key(hub.hub_folder, id);
      if (korean) {
        raise_mission_alert(
            hub.hub_folder, id, "git-lock",
            system::fix_korean_particles(fmt::format(
                "{}: Git 잠금 파일을 다른 프로그램(pid {})이 쥐고 있어 병합이 {}번 미뤄졌습니다", key, pid, count)),
            fmt::format("그 프로그램이 멈췄다면 끝내 주세요. 잠금이 풀리면 병합이 저절로 이어집니다.\n{}", detail));
      } else {
        raise_mission_alert(
            hub.hub_folder, id, "git-lock",
            fmt::format("{}: a program (pid {}) holds a git lock, so its merge was put off {} times", key, pid, count),
            fmt::format("If that program hung, end it. The merge goes on by itself once the lock is let go.\n{}",
                        detail));
      }
      alerted = true;
      suffix = fmt::format("; alert raised naming the lock's holder (pid {})", pid);
    } else if (kind == "infra" && !m.extra.contains("skipMergedCheck")) {
      // The marker is signed over this mission's id, which ties it to mission 7, say, and no
      // other. Without a key nothing is set and the mission is simply deferred again.
      if (auto key = mission::load_check_pass_key()) {
        m.extra.set("skipMergedCheck",
                    mission::sign_marker(*key, mission::marker_context::skip_merged_check, fmt::format("mission-{}", id)));
        suffix = "; merged without the merged-tree check next round";
      }
    } else if (kind == "regrade") {
      // A worktree that changed after grading three times in a row goes to the agent. Returning
      // here skips the save below, so this function stores no third count.
      system::log_line("mission", fmt::format("{} grading deferred ({}, {} in a row): sending back to agent: {}", id,
                                              kind, count, detail));
      return send_back_worktree_changed(hub, id, detail, services);
    }
  }
  Json deferrals = Json::object();
  deferrals["kind"] = std::string(kind);
  deferrals["count"] = count;
  deferrals["why"] = std::string(detail);
  deferrals["alerted"] = alerted;
  m.extra.set("deferrals", std::move(deferrals));
  // The record is moved into the save, so m must not be read after this line; the rest works from
  // kind, pid, count and suffix. A failed save ends as GradingFailed, without a waiting note.
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(m)); !saved) return GradingFailed{saved.error()};
  if (kind == "regrade") {
    mark_waiting_to_merge(hub.hub_folder, id,
                          korean ? "채점 후 변경 감지 · 다시 채점" : "worktree changed after grading · re-grading");
  } else if (kind == "infra") {
    mark_waiting_to_merge(
        hub.hub_folder, id,
        korean ? "병합 후 검사를 시작하지 못해 다시 시도" : "merged-tree check could not start, retrying");
  } else if (kind == "lock") {
    wait_on_merge_lock(hub, id);
  } else if (pid != "?") {
    // This and the last branch take git and any kind not named above; the pid is shown only if one
    // was found in detail.
    mark_waiting_to_merge(
        hub.hub_folder, id,
        korean ? fmt::format("Git 잠금 대기 · pid {}", pid) : fmt::format("waiting for a git lock · pid {}", pid));
  } else {
    mark_waiting_to_merge(hub.hub_folder, id, korean ? "Git 잠금 대기" : "waiting for a git lock");
  }
  system::log_line("mission", fmt::format("{} grading deferred until next round ({}, {} in a row): {}{}", id, kind,
                                          count, detail, suffix));
  return Deferred{};
}

GradingOutcome send_back_worktree_changed(const mission::Hub& hub, std::int64_t id, std::string_view detail,
                                          const LadderServices& services) {
  // The callback captures its own copy of the text, so it does not depend on how long the caller's
  // view stays valid.
  std::string why(detail);
  return send_back_to_agent(
      hub, id, mission_display_key(hub.hub_folder, id), "worktree changed after grading",
      [why](std::string_view label, const hub::Mission& m) {
        if (system::ui_is_korean())
          return system::fix_korean_particles(fmt::format(
              "{}은(는) 채점 뒤 작업 폴더가 바뀌어 병합하지 못했습니다({}). 바뀐 것을 커밋하거나 되돌리고 테스트한 뒤 "
              "mission_finish를 다시 불러 주세요. id에는 {}을(를) 넣으세요.",
              label, why, m.id));
        return fmt::format(
            "{} could not be merged because the worktree changed after grading ({}). Commit or drop what changed, "
            "test, and call mission_finish again with {} as id.",
            label, why, m.id);
      },
      services);
}

GradingOutcome send_back_base_clash(const mission::Hub& hub, std::int64_t id, std::string_view base,
                                    const std::vector<std::string>& files, const LadderServices& services) {
  // The file list and branch name are copied into strings for the callback. The branch appears
  // twice in the message, as the side that clashes and as the argument of the git merge command,
  // so both must stay the same value.
  auto joined = git::join_texts(files, ", ");
  std::string branch(base);
  return send_back_to_agent(
      hub, id, mission_display_key(hub.hub_folder, id), "clash with its base",
      [joined, branch](std::string_view label, const hub::Mission& m) {
        // The particles are settled on the finished sentence, because their form follows from the
        // inserted label and file names.
        if (system::ui_is_korean())
          return system::fix_korean_particles(fmt::format(
              "{}이(가) '{}'의 최신 변경과 {}에서 충돌합니다. 이 폴더에서 git merge {}로 받아 충돌을 풀고 테스트한 뒤 "
              "mission_finish를 다시 불러 주세요. id에는 {}을(를) 넣으세요.",
              label, branch, joined, branch, m.id));
        return fmt::format(
            "{} clashes with the latest of '{}' in {}. Run git merge {} in this folder, settle the conflicts, test, "
            "and "
            "call mission_finish again with {} as id.",
            label, branch, joined, branch, m.id);
      },
      services);
}

}  // namespace bm::merge
