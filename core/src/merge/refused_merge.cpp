/*
 * Decides what happens to a mission whose merge or grading was refused: wait and try again, or go
 * back to its agent with words on what to fix. handle_failed_grading takes a fresh failure, stores
 * its text as lastRefusal and has the mission marked blocked; retry_refused_merge takes a refusal
 * whose retry is due and gives it up by its kind and its blockedTries count. Both classify by the
 * wording of the refusal, and both give up through send_back_to_agent, with words from
 * commit_refusal_words or git_state_refusal_words.
 */
#include "merge/refused_merge.h"

#include <fmt/format.h>
#include <optional>

#include "git/output.h"
#include "git/submodule_safe.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "reliability/duration_text.h"
#include "reliability/grading_owner.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::merge {
namespace {

// These texts are looked for at the start of a refusal or inside it, so they must match to the
// letter what the refusing code writes; a message reworded there would fall into a different case
// here.
constexpr std::string_view kCommitFailed = "Could not commit mission work";
constexpr std::string_view kRefreshFailed = "Could not refresh mission base";
constexpr std::string_view kInSubmodule = "inside a submodule";
constexpr std::string_view kProtected = "' is protected:";
constexpr std::string_view kHookRefused = "a commit hook refused it:\n";
constexpr std::string_view kBaseHook = "A commit hook in the base folder refused the work left there:\n";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A missing or non-integer blockedTries reads as 0, that is, as no earlier try.
std::int64_t retry_count(const hub::Mission& mission) {
  const auto* value = mission.extra.find("blockedTries");
  return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

std::string korean(const std::string& text) { return system::fix_korean_particles(text); }

}  // namespace

// Tries 1 to 4 give 20, 40, 80 and 160 s, as 20 is shifted left by tries - 1. Raising values below
// 1 to 1 keeps the shift count from going negative, which would be undefined.
std::uint64_t blocked_retry_pause(std::int64_t tries) {
  if (tries < 1) tries = 1;
  if (tries >= 5) return 180;
  return 20u << (tries - 1);
}

// Commit, base refresh and submodule refusals are never final here, because retry_refused_merge
// gives those up by its own rule. A protected target is final even at 0 tries, as waiting does not
// change it. What remains is final from 6, so with 5 tries it is still retried. The exemptions
// must stay above the last line, or a commit failure with 6 tries would count as final.
bool refusal_is_final(std::string_view refusal, std::int64_t tries) {
  if (refusal.empty()) return false;
  if (refusal.starts_with(kCommitFailed) || refusal.starts_with(kRefreshFailed)) return false;
  if (contains(refusal, kInSubmodule)) return false;
  if (base_conflict_message(refusal)) return false;
  if (refusal.starts_with("Uncommitted work in ")) return false;
  return tries >= 6 || contains(refusal, kProtected);
}

std::string git_state_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal,
                                    std::int64_t tries) {
  bool ko = system::ui_is_korean();
  // A protected target is told apart first because its cure is another target, not a repair of the
  // base folder.
  if (contains(refusal, kProtected)) {
    if (ko)
      return korean(
          fmt::format("{}의 병합 대상이 보호된 브랜치라 병합할 수 없습니다: {}. mission_get으로 이 작업의 병합 "
                      "대상을 확인하고, 작업 브랜치로 병합되게 고친 뒤 mission_finish를 다시 불러 주세요. "
                      "id에는 {}을(를) 넣으세요.",
                      label, refusal, mission.id));
    return fmt::format(
        "{} cannot merge: its target is a protected branch: {}. Check its target with mission_get, make "
        "it merge into the work branch, and call mission_finish again with {} as id.",
        label, refusal, mission.id);
  }
  if (ko)
    return korean(fmt::format(
        "{}의 병합이 Git 상태 때문에 {}번 연속 거절됐습니다: {}. 기본 폴더(병합 대상 브랜치의 작업 폴더)의 상태를 고쳐 "
        "주세요: 남은 MERGE_HEAD는 git merge --abort, 오래된 .git/index.lock은 다른 git이 돌지 않을 때 삭제, 길을 막는 "
        "추적되지 않은 파일은 옮기거나 커밋합니다. 그다음 테스트하고 mission_finish를 다시 불러 주세요. id에는 "
        "{}을(를) "
        "넣으세요.",
        label, tries, refusal, mission.id));
  return fmt::format(
      "{} was refused at its merge {} times in a row because of git state: {}. Fix the base folder (the checkout of "
      "the branch it merges into): run git merge --abort for a stale MERGE_HEAD, delete a stale .git/index.lock when "
      "no git runs, move aside or commit an untracked file in the way. Then test and call mission_finish again with {} "
      "as id.",
      label, tries, refusal, mission.id);
}

std::string commit_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal) {
  bool ko = system::ui_is_korean();
  // A hook refusal is quoted from behind the marker, so the agent reads the hook's findings
  // without the heading before them. A commit failure without the marker gets the general wording
  // further down, with the whole refusal in it.
  if (auto marker = refusal.find(kHookRefused);
      refusal.starts_with(kCommitFailed) && marker != std::string_view::npos) {
    auto output = git::trim_text(refusal.substr(marker + kHookRefused.size()));
    // The hook's output is joined on after the particle fix, so the fix cannot alter it.
    if (ko)
      return korean(fmt::format("{}의 남은 작업을 커밋하려 했지만 이 저장소의 커밋 훅이 거절했습니다. 같은 내용은 다시 "
                                "시도해도 통과하지 못합니다. 아래 지적을 이 폴더에서 고쳐 커밋하고 테스트한 뒤 "
                                "mission_finish를 다시 불러 주세요. id에는 {}을(를) 넣으세요.",
                                label, mission.id)) +
             "\n" + output;
    return fmt::format(
        "{}'s remaining work could not be committed: this repository's commit hook refused it, and the "
        "same content fails the same way again. Fix what it found below in this folder, commit, test and "
        "call mission_finish again with {} as id.\n{}",
        label, mission.id, output);
  }
  if (ko)
    return korean(
        fmt::format("{}의 병합이 이 폴더 때문에 거듭 거절됐습니다: {}. 이 폴더에서 원인을 고치고(서브모듈 안의 "
                    "변경은 그 안에서 커밋하거나 되돌리기) 테스트한 뒤 mission_finish를 다시 불러 주세요. "
                    "id에는 {}을(를) 넣으세요.",
                    label, refusal, mission.id));
  return fmt::format(
      "{} was refused at its merge again and again because of this folder: {}. Fix that here (commit or "
      "revert changes inside a submodule in it), test and call mission_finish again with {} as id.",
      label, refusal, mission.id);
}

std::string base_hook_refusal_words(std::string_view label, const hub::Mission& mission, std::string_view refusal) {
  // The heading is cut off when present, as the message says the same in its own words; a refusal
  // without it is quoted whole.
  if (refusal.starts_with(kBaseHook)) refusal.remove_prefix(kBaseHook.size());
  auto output = git::trim_text(refusal);
  if (system::ui_is_korean())
    return korean(
               fmt::format("{}을(를) 병합하기 전에 기본 폴더(병합 대상 브랜치의 작업 폴더)에 남은 변경을 커밋해야 "
                           "했는데, 그 저장소의 커밋 훅이 거절했습니다. 아래 지적을 그 폴더에서 고쳐 커밋하거나, 이 "
                           "작업과 상관없는 변경이면 옮겨 두세요. 그다음 테스트하고 mission_finish를 다시 불러 주세요. "
                           "id에는 {}을(를) 넣으세요.",
                           label, mission.id)) +
           "\n" + output;
  return fmt::format(
      "Before {} could merge, work left uncommitted in the base folder (the checkout of the branch it "
      "merges into) had to be committed, and a commit hook refused it. Fix what it found below in that "
      "folder and commit, or move that work aside when it is not this mission's. Then test and call "
      "mission_finish again with {} as id.\n{}",
      label, mission.id, output);
}

std::optional<GradingOutcome> retry_refused_merge(const mission::Hub& hub, const hub::Mission& mission,
                                                  const std::filesystem::path& worktree, std::string_view refusal,
                                                  const LadderServices& services) {
  auto id = mission.id;
  auto tries = retry_count(mission);
  system::log_line("mission", fmt::format("{} retries its merge by itself (try {}) after it was refused: {}", id,
                                          tries + 1, refusal));
  // Runs before the refusal is judged, so that a git operation left half done in the worktree is
  // dealt with whichever way the retry ends.
  git::abort_stale_git_operation(worktree, fmt::format("mission {}: abort stale git state before retry", id));
  std::vector<std::string> submodules;
  // The service may be unset; the list then stays empty and the refusal is judged by its text and
  // count alone.
  if (services.submodules_needing_agent) submodules = services.submodules_needing_agent(worktree);
  auto label = mission_display_key(hub.hub_folder, id);
  auto send = [&](WordsBuilder words) { return send_back_to_agent(hub, id, label, "merge refused", words, services); };
  std::string reason(refusal);
  // Uncommitted submodule changes go back at once, whatever the count, since waiting does not
  // commit them. The new reason lacks the commit failure prefix, so commit_refusal_words picks its
  // wording about this folder.
  if (!submodules.empty()) {
    reason = fmt::format("changes inside a submodule are not committed there: {}", git::join_texts(submodules, ", "));
    return send([reason](std::string_view l, const hub::Mission& m) { return commit_refusal_words(l, m, reason); });
  }
  // These kinds go back from three earlier tries on: with 2 the merge is still retried, with 3 it
  // is not.
  if (tries >= 3 &&
      (refusal.starts_with(kCommitFailed) || refusal.starts_with(kRefreshFailed) || contains(refusal, kInSubmodule)))
    return send([reason](std::string_view l, const hub::Mission& m) { return commit_refusal_words(l, m, reason); });
  if (!refusal_is_final(refusal, tries)) return std::nullopt;
  system::log_line("mission", fmt::format("{} merge refused {} time(s) for git state, not retried again: sent back to "
                                          "its agent: {}",
                                          id, tries, refusal));
  return send([reason, tries](std::string_view l, const hub::Mission& m) {
    return git_state_refusal_words(l, m, reason, tries);
  });
}

GradingOutcome handle_failed_grading(const mission::Hub& hub, const hub::Mission& given, std::string_view failure,
                                     const LadderServices& services) {
  // A grading already cut as hung leaves here before the record is read or written.
  if (reliability::grading_cut_as_hung()) return Hung{};
  // The stored record is preferred because it may have changed since `given` was read; a clone of
  // `given` stands in when the file cannot be read.
  auto mission = hub::read_mission_file(hub.hub_folder, given.id).value_or(hub::clone_mission(given));
  std::optional<std::string> last;
  if (const auto* value = mission.extra.find("lastRefusal"); value && value->is_string())
    last = value->get<std::string>();
  // The whole text must be equal; a message that differs in one detail counts as new and earns
  // another retry.
  bool repeated = last && *last == failure;
  bool transient = git::is_transient_failure_text(failure);
  std::optional<std::string> send_reason;
  // A hook refusal goes back the first time, since the same content would be refused again.
  // Another commit failure, a failed base refresh or a submodule refusal goes back when the same
  // text returns and is not transient: the first "Could not refresh mission base" is stored and
  // retried, an identical second one is sent back. Other failures are not sent back from here,
  // however often they repeat.
  if (failure.starts_with(kCommitFailed)) {
    if (contains(failure, "a commit hook refused it:\n"))
      send_reason = "a commit hook refused its remaining work";
    else if (repeated && !transient)
      send_reason = "the same refusal came back on its retry";
  } else if (repeated && !transient && (failure.starts_with(kRefreshFailed) || contains(failure, kInSubmodule))) {
    send_reason = "the same refusal came back on its retry";
  }
  auto id = mission.id;
  if (!send_reason) {
    // Stored so that the next failure has something to be compared with; without it no refusal
    // would count as repeated.
    mission.extra.set("lastRefusal", std::string(failure));
    hub::mark_mission_blocked(mission);
    // Read after the marking, and before the record is moved into the save.
    auto tries = retry_count(mission);
    if (tries < 1) tries = 1;
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(mission)); !saved)
      return GradingFailed{saved.error()};
    system::log_line("mission", fmt::format("{} not graded: {}; retried by itself in {} (try {})", id, failure,
                                            reliability::short_duration_text(blocked_retry_pause(tries)), tries));
    return Left{};
  }
  // The log gets the first line without the carriage return of a Windows line end, while the agent
  // gets the full text. A failure of one line is taken whole, because substr accepts npos as its
  // length.
  auto first = failure.substr(0, failure.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  system::log_line("mission", fmt::format("{} not retried: {}; sent back to its agent: {}", id, *send_reason, first));
  std::string text(failure);
  return send_back_to_agent(
      hub, id, mission_display_key(hub.hub_folder, id), "merge refused",
      [text](std::string_view label, const hub::Mission& m) { return commit_refusal_words(label, m, text); },
      services);
}

}  // namespace bm::merge
