/*
 * Returns missions to their agents and limits how often that happens. send_back_to_agent is the
 * centre: it reopens the stored record, raises its regrades count and climbs a ladder from plain
 * rounds, over a hand-off to another engine and one partial merge, to a stuck alert for the user.
 * The functions for clashes and hand merges end there when a check has failed. The words for the
 * agent travel back inside SentBack; words that still have to be delivered are kept in the
 * record's `undelivered` entry, which the functions at the end write, count and clear.
 */
#include "merge/send_back.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session_record.h"
#include "agent/stuck_mark.h"
#include "git/output.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/worktree_settle.h"
#include "mission/merging/sent_back_record.h"
#include "reliability/grading_owner.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace {

// Marks of the past attempt, which would otherwise colour the next one. The ladder's own marks
// handOff, handedTo and partialTried must stay out of this list: send_back_to_agent reads them
// after the clearing, and without them it would hand the mission over or try a partial merge again
// and again.
constexpr std::string_view kClearedOnSendBack[] = {
    "leftWork",  "leftWorkAgedAt", "blockedAt",          "blockedTries", "aborted",
    "abortKind", "partialAbort",   "partialPassedCount", "partialUnmet", "droppedCriteria",
    "deferrals", "deferKind",      "skipMergedCheck",    "lastRefusal",  "mergedCheckFailed"};

void log_mission(const std::string& text) { system::log_line("mission", text); }

// Deliveries that may fail because an old session stays open before the user is called: failures 1
// and 2 are tried again, the third is not.
constexpr int kUndeliveredTries = 3;

std::string cause_name(UndeliveredCause cause) {
  return cause == UndeliveredCause::no_agent ? "NoAgent" : "SessionStayed";
}


std::string korean(const std::string& text) { return system::fix_korean_particles(text); }

// The last non-blank line of a check's output, cut to a readable length.
std::string output_tail(std::string_view output) {
  // Walks forward and overwrites `last` at each non-blank line, so "a", a blank line and "b" give
  // "b". Output without such a line gives an empty text, which unmet_criteria_lines takes as
  // nothing to quote.
  std::string_view last;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = system::trim(output.substr(0, end));
    if (!line.empty()) last = line;
    // A last line without a line break empties the view, which ends the loop.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
  }
  // Cut by a UTF-8 aware helper, since Korean output cut at a fixed byte could end in half a
  // character.
  return std::string(system::utf8_prefix(last, 300));
}

}  // namespace

// startHead is dropped even when no count was there; the log line is written just for a count that
// was really removed.
void reset_start_count(hub::Mission& mission, std::string_view reason) {
  bool had = mission.extra.remove("starts");
  mission.extra.remove("startHead");
  if (had) log_mission(fmt::format("{} progressed ({}): its session count starts over", mission.id, reason));
}

std::vector<std::string> unmet_criteria_lines(const hub::Mission& mission) {
  std::vector<std::string> lines;
  for (const auto& criterion : mission.criteria) {
    // Criteria without a command cannot be run, so they are not reported. Whatever is not marked
    // as passed counts as unmet, including a check that has no result yet.
    if (!criterion.check || system::trim(*criterion.check).empty() || criterion.passed == true) continue;
    auto tail = output_tail(criterion.output.value_or(""));
    lines.push_back(tail.empty() ? criterion.text : fmt::format("{}: {}", criterion.text, tail));
  }
  return lines;
}

std::string failed_grading_words(std::string_view label, const hub::Mission& mission) {
  bool ko = system::ui_is_korean();
  // Reasons are collected in a fixed order, unmet checks first, then drift, an automatic
  // settlement and the visual grade, and joined with " / ". Extra entries of the wrong type are
  // skipped, so an odd record still yields a message.
  auto reasons = unmet_criteria_lines(mission);
  if (const auto* drift = mission.extra.find("gradeDrift"); drift && drift->is_string()) {
    auto text = drift->get<std::string>();
    if (!system::trim(text).empty()) reasons.push_back(text);
  }
  if (const auto* settled = mission.extra.find("autoSettled"); settled && settled->is_object()) {
    auto base = settled->find("base");
    auto files = settled->find("files");
    // Both the base and the file list are needed for the sentence; with one missing the settlement
    // is not mentioned. File entries that are not strings are left out of the list.
    if (base != settled->end() && base->is_string() && files != settled->end() && files->is_array()) {
      std::vector<std::string> names;
      for (const auto& file : *files)
        if (file.is_string()) names.push_back(file.get<std::string>());
      auto joined = git::join_texts(names, ", ");
      reasons.push_back(ko ? fmt::format("'{}'와의 충돌은 {}에서 양쪽 변경을 모두 살려 자동으로 합쳤습니다. 실패가 "
                                         "거기서 왔다면 그 합친 부분을 고쳐 주세요",
                                         base->get<std::string>(), joined)
                           : fmt::format("The clash with '{}' in {} was settled by itself, keeping both sides' "
                                         "changes. If the failure comes from there, fix that merged part",
                                         base->get<std::string>(), joined));
    }
  }
  if (const auto* visual = mission.extra.find("visualGrade"); visual && visual->is_string()) {
    auto text = visual->get<std::string>();
    if (!text.empty()) reasons.push_back(text);
  }
  auto joined = git::join_texts(reasons, " / ");
  if (ko)
    return korean(
        fmt::format("{} 채점에서 실패했습니다. {}. 고친 뒤 테스트 명령을 직접 돌려 확인하고 mission_finish를 "
                    "다시 불러 주세요. id에는 {}을(를) 넣으세요.",
                    label, joined, mission.id));
  return fmt::format(
      "{} failed its grading. {}. Fix it, run the checks yourself and call mission_finish again with {} "
      "as id.",
      label, joined, mission.id);
}

// Wraps the latest failure for an agent that knows nothing of the mission. `round` is the number
// of times the previous agent was sent back, not the round now starting.
std::string take_over_words(std::string_view label, std::int64_t round, std::int64_t mission, std::string_view words) {
  if (system::ui_is_korean())
    return korean(fmt::format(
        "{}을(를) 이어받아 주세요. 앞 에이전트가 {}번 되돌려 받고도 병합되지 못했습니다. mission_get(id {})으로 요청과 "
        "완료 기준을 읽고, git status와 git log로 이 폴더의 상태를 확인한 뒤 아래 문제를 끝까지 해결하세요. 사용자에게 "
        "묻지 말고 추천안으로 정합니다.\n{}",
        label, round, mission, words));
  return fmt::format(
      "Take over {}. Its agent was sent back {} times and it still did not merge. Read the request and criteria with "
      "mission_get (id {}), look at git status and git log in this folder, and settle what follows to the end. Do not "
      "ask the user: decide by your recommendation.\n{}",
      label, round, mission, words);
}

GradingOutcome send_back_to_agent(const mission::Hub& hub, std::int64_t id, std::string_view label,
                                  std::string_view reason, const WordsBuilder& words_for,
                                  const LadderServices& services) {
  // Checked before the record is read, so a grading already cut as hung changes nothing. A mission
  // whose file cannot be read is left alone as well.
  if (reliability::grading_cut_as_hung()) return Hung{};
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return Left{};
  auto copy = hub::clone_mission(*stored);
  // The round now starting: a missing count gives 1. Without hand-off marks, rounds 1 to 3 go back
  // to the same agent and round 4 hands over; with a mark set, round 4 or later is the last
  // resort.
  std::int64_t round = copy.regrades.value_or(0) + 1;
  copy.regrades = round;
  copy.sent_back = copy.sent_back.value_or(0) + 1;
  // Takes back the finished state along with the conflict, grade and block, so the mission counts
  // as open work again and has to be finished anew.
  copy.finished.reset();
  copy.conflict.reset();
  copy.graded = false;
  copy.blocked.reset();
  for (auto key : kClearedOnSendBack) copy.extra.remove(key);
  reset_start_count(copy, "sent back");
  // Built from the record as already cleared and counted, so a builder cannot rely on the keys
  // removed above. conflictSaid goes afterwards, which lets a builder still read it.
  auto words = words_for(label, copy);
  copy.extra.remove("conflictSaid");

  bool handed = copy.extra.contains("handOff");
  // Either mark shows that the mission was handed over before, so a second hand-over is ruled out.
  bool last_resort = round > 3 && (handed || copy.extra.contains("handedTo"));
  if (round <= 3) {
    mission::record_sent_back(copy, round, words);
    // Saved before the words are returned: if the save fails the caller gets GradingFailed instead
    // of SentBack, and no agent is told of a round the record does not hold.
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(copy)); !saved)
      return GradingFailed{saved.error()};
    log_mission(fmt::format("{} sent back to its agent, round {} ({})", id, round, reason));
    return SentBack{std::move(words)};
  }
  if (!last_resort) {
    // Set before the save, since the next call finds out from the stored record that the hand-over
    // was used up.
    copy.extra.set("handOff", true);
    // In round 4 the new agent is told of 3 earlier rounds, hence the minus one.
    auto take_over = take_over_words(label, round - 1, id, words);
    mission::record_sent_back(copy, round, take_over);
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(copy)); !saved)
      return GradingFailed{saved.error()};
    log_mission(fmt::format("{} sent back {} times in a row ({}): handed to an agent of another engine once more", id,
                            round, reason));
    return SentBack{std::move(take_over)};
  }

  auto summary = fmt::format("{} {} times in a row, also after another engine took it over: {}", reason, round, words);
  std::string failure;
  // One partial merge is allowed per mission. The mark is saved before the attempt, so an attempt
  // that breaks off halfway still counts as the one try.
  if (copy.extra.contains("partialTried")) {
    failure = "a partial merge was already tried for it";
  } else {
    copy.extra.set("partialTried", true);
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(copy)); !saved)
      return GradingFailed{saved.error()};
    auto refused = try_partial_merge(hub, id, summary, services.abort_partly);
    // No refusal text means the partial merge took the mission over, so nothing more is done here;
    // otherwise the text goes into the alert.
    if (!refused) return Left{};
    failure = *refused;
  }

  // Read again because `copy` may have been moved into a save and the partial merge may have
  // changed the file.
  auto fresh = hub::read_mission_file(hub.hub_folder, id);
  if (!fresh) return Left{};
  auto folder = fresh->directory.value_or("");
  std::string title, detail;
  if (system::ui_is_korean()) {
    title = korean(fmt::format("{}: 다른 에이전트에게 넘긴 뒤에도 {}번 연속 되돌려 보내져 멈췄습니다", label, round));
    detail = korean(
        fmt::format("통과한 부분도 병합하지 못했습니다({}). 할 일: {}에서 아래 실패를 고친 뒤 다시 완료하세요.\n{}",
                    failure, folder, summary));
  } else {
    title = fmt::format("{}: sent back {} times in a row, also after another engine took it over", label, round);
    detail = fmt::format(
        "Not even a partial merge could merge anything ({}). Action: fix the failure below in {}, then finish it "
        "again.\n{}",
        failure, folder, summary);
  }
  // The mark goes on the record in memory, so the save after it is needed for the mission to stay
  // stuck.
  agent::mark_mission_stuck(hub.hub_folder, *fresh, "sent-back", title, detail);
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*fresh)); !saved)
    return GradingFailed{saved.error()};
  log_mission(fmt::format("{} left waiting for the user with an alert: {}", id, detail));
  return Stuck{};
}

void keep_words_for_agent(const mission::Hub& hub, std::int64_t id, std::string_view words) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return;
  // The time 0.0 lies far back on the clock counted from 2001 that retry_undelivered_words uses,
  // so the words need not wait out a pause. Tries start at 0, which makes the first failed
  // delivery count as 1.
  Json undelivered = Json::object();
  undelivered["words"] = std::string(words);
  undelivered["at"] = 0.0;
  undelivered["tries"] = 0;
  stored->extra.set("undelivered", std::move(undelivered));
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved) {
    log_mission(fmt::format("{} words for its agent not kept: {}", id, saved.error()));
    return;
  }
  log_mission(fmt::format("{} words for its agent kept: handed over on the watchdog's next look", id));
}

bool regrade_after_clash(const mission::Hub& hub, std::int64_t id, const LadderServices& services) {
  // Must come before the record is read, so that changes made to the file while taking in the base
  // are not overwritten by the save below.
  auto taken = take_in_base_after_clash(hub, id);
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  // True is returned just for a mission whose base was taken in and whose checks then passed; the
  // other ways out give false, and the caller must not merge on them.
  if (!stored || !taken.taken_in) return false;
  // The conflict is cleared and saved before the checks run, so the grading starts from a record
  // without it.
  stored->conflict.reset();
  if (!hub::save_mission(hub.hub_folder, std::move(*stored))) return false;
  auto graded = services.grade_checks(hub, id);
  if (!graded) {
    system::log_line("merge", fmt::format("{} not graded again after its clash: {}", id, graded.error()));
    return false;
  }
  if (graded->passed) {
    auto settled =
        taken.files.empty() ? std::string() : fmt::format(" (settled {})", git::join_texts(taken.files, ", "));
    system::log_line("merge", fmt::format("{} passed its checks on its base's latest{}: merged again", id, settled));
    return true;
  }
  auto outcome = send_back_to_agent(hub, id, mission_display_key(hub.hub_folder, id), "checks failed",
                                    failed_grading_words, services);
  if (auto* sent = std::get_if<SentBack>(&outcome)) {
    // This function returns a bool and cannot pass the words on, so they are stored for a later
    // delivery.
    keep_words_for_agent(hub, id, sent->words);
  } else if (auto* failed = std::get_if<GradingFailed>(&outcome)) {
    // When sending back failed, the record the grading returned is at least marked unfinished and
    // counted as sent back. The result of this save is ignored, as the failure is logged right
    // after.
    auto record = hub::clone_mission(graded->mission);
    record.finished.reset();
    record.sent_back = record.sent_back.value_or(0) + 1;
    (void)hub::save_mission(hub.hub_folder, std::move(record));
    system::log_line("merge", fmt::format("{} not sent back after its clash: {}", id, failed->text));
  }
  system::log_line("merge",
                   fmt::format("{} failed its checks on its base's latest after its clash: back to its agent", id));
  return false;
}

std::optional<GradingOutcome> send_back_mission(const mission::Hub& hub, std::int64_t id, const SendBackReason& reason,
                                                const LadderServices& services) {
  const auto& failed_check = std::get<MergedByHandCheckFailed>(reason);
  log_mission(fmt::format("{} merged by hand but its merged-tree check failed: sent back to its agent", id));
  const std::string output = failed_check.text;
  auto outcome = send_back_to_agent(
      hub, id, mission_display_key(hub.hub_folder, id), "checks failed",
      [&](std::string_view label, const hub::Mission& record) {
        // Uses the record handed in by send_back_to_agent, so base branch and id come from the
        // file as just read.
        return merged_check_failure_words(label, record.base_branch.value_or(""), record.id, output);
      },
      services);
  // A failed save is logged here and turned into no value, so callers do not have to handle
  // GradingFailed.
  if (auto* failed = std::get_if<GradingFailed>(&outcome)) {
    log_mission(fmt::format("{} not sent back after its merged-tree check failed: {}", id, failed->text));
    return std::nullopt;
  }
  return outcome;
}

std::optional<std::string> recheck_hand_merged(const mission::Hub& hub, std::int64_t id,
                                               const std::optional<mission::MergedTreeRun>& merged_check,
                                               const LadderServices& services) {
  // A check that did not run, passed, or failed with the infra flag set sends nothing back.
  if (!merged_check || merged_check->passed || merged_check->infra) return std::nullopt;
  auto outcome = send_back_mission(hub, id, MergedByHandCheckFailed{merged_check->output}, services);
  if (!outcome) return std::nullopt;
  // No value does not prove that the check passed: it is also given when the mission could not be
  // sent back, or ended in another outcome such as Stuck.
  if (auto* sent = std::get_if<SentBack>(&*outcome)) return sent->words;
  return std::nullopt;
}

// Keeps words that reached no agent for the line's next try, or for the user once
// trying again cannot help.
void retry_undelivered_words(const std::filesystem::path& hub, std::int64_t id, const std::string& words, UndeliveredCause cause) {
  auto stored = hub::read_mission_file(hub, id);
  // Words for a mission that is no longer running are dropped, as no agent is left to act on them.
  if (!stored || stored->status != "running") return;
  // Counts on from the earlier mark, and starts at 1 when there is none or its count is not an
  // integer.
  int tries = 1;
  if (const Json* mark = stored->extra.find("undelivered"); mark && mark->is_object()) {
    auto it = mark->find("tries");
    if (it != mark->end() && it->is_number_integer()) tries = it->get<int>() + 1;
  }
  // The mark is rebuilt whole, so the latest words replace older ones and the pause runs from now.
  Json mark = Json::object();
  mark["words"] = words;
  mark["at"] = agent::now_since_2001();
  mark["tries"] = tries;
  stored->extra.set("undelivered", std::move(mark));
  // A stuck session may still close, so that cause gets further tries. A missing agent does not
  // appear by waiting, so that cause goes to the user on the first failure.
  if (cause == UndeliveredCause::session_stayed && tries < kUndeliveredTries) {
    system::log_line("mission", fmt::format("{} words for its agent reached none (its old session would not close): "
                                            "tried again in 1m00s (try {} of {})",
                                            id, tries, kUndeliveredTries));
  } else {
    stored->extra.set("forUser", true);
    bool korean = system::ui_is_korean();
    std::string reason =
        cause == UndeliveredCause::session_stayed
            ? (korean ? "앞 세션이 닫히지 않아 새 에이전트에게 전할 말을 여러 번 전하지 못했습니다"
                      : "Its old session would not close, so what a new agent was to be told reached none, again "
                        "and again")
            : (korean
                   ? "이 작업을 넘겨받을 에이전트가 없어 전할 말을 전하지 못했습니다(연결된 티켓이나 작업 폴더가 없음)"
                   : "No agent can take this mission (no linked ticket, agent or folder), so what it was to be "
                     "told reached none");
    // A mission without a linked ticket is named by its number, for example "#12".
    std::string label = hub::issue_ticket_key(hub, id).value_or(fmt::format("#{}", id));
    // The format is chosen at run time, so fmt cannot check it while compiling; both texts must
    // keep exactly one placeholder.
    std::string title = fmt::format(fmt::runtime(korean ? "{}: 에이전트에게 전할 말을 전하지 못해 멈췄습니다"
                                                        : "{}: what its agent was to be told reached none"),
                                    label);
    agent::mark_mission_stuck(hub, *stored, "undelivered", title, fmt::format("{}: {}", reason, words));
    system::log_line("mission", fmt::format("{} words for its agent reached none ({}, try {}): left for the user "
                                            "with an alert",
                                            id, cause_name(cause), tries));
  }
  // Both paths end in this one save; until then the new count and the stuck mark exist in memory
  // alone.
  if (auto saved = hub::save_mission(hub, std::move(*stored)); !saved)
    system::log_line("mission", fmt::format("{} undelivered words not kept: {}", id, saved.error()));
}

void clear_undelivered_words(const std::filesystem::path& hub, std::int64_t id) {
  auto stored = hub::read_mission_file(hub, id);
  // The removal reports whether an entry was there; without one the file is not rewritten and
  // nothing is logged.
  if (!stored || !stored->extra.remove("undelivered")) return;
  if (auto saved = hub::save_mission(hub, std::move(*stored)); !saved)
    system::log_line("mission", fmt::format("{} delivered words not cleared: {}", id, saved.error()));
  system::log_line("mission", fmt::format("{} words kept for its agent reached it", id));
}

}  // namespace bm::merge
