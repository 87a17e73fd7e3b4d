/*
 * Decides whether a mission's finish is held back, from verdicts already found for the code now in
 * the worktree; no check is run here. Verdicts are matched by a key made from the code's
 * fingerprint and the check's text. Failures, and passes that also hold on the base commit, are
 * gathered with their details and worded as a message for the agent. A folder unchanged since its
 * last send-back is recognized by its HEAD commit and file tree. Where the needed facts are
 * missing, nothing is held.
 */
#include "mission_tools/finish_holds.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mission_tools/agent_checks.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/grade_trust.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/text.h"
#include "mission_tools/check_runs.h"
#include "mission_tools/code_state.h"
#include "git/output.h"
#include "git/runner.h"
#include "store/store_missions.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/unique_fd.h"
#include "server/text_lines.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

}  // namespace

// Gives the refusal only when both stored ids equal the present ones. A missing field or a failed
// git call gives nothing, so lack of knowledge does not block a finish.
std::optional<std::string> sent_back_unchanged(const Json& mission) {
  auto it = mission.find("sentBackState");
  if (it == mission.end() || !it->is_object()) return std::nullopt;
  const std::string* directory = json_string_field(mission, "directory");
  const std::string* head = json_string_field(*it, "head");
  const std::string* tree = json_string_field(*it, "tree");
  if (!directory || !head || !tree) return std::nullopt;
  // Both are needed: an edit leaves HEAD alone, and committing files that are already there leaves
  // the tree alone.
  auto now_head = head_commit(*directory);
  auto now_tree = worktree_tree(*directory);
  if (!now_head || !now_tree || *now_head != *head || *now_tree != *tree) return std::nullopt;
  system::log_line("mission", fmt::format("{} finish ignored: nothing changed since send-back round {}",
                                          json_int_field(mission, "id"), json_int_field(*it, "round")));
  std::string said = json_string_field(*it, "said") ? *json_string_field(*it, "said") : std::string();
  std::string refusal =
      system::ui_is_korean()
          ? "완료로 받지 않았습니다: 마지막으로 돌려보낸 뒤 이 폴더에서 바뀐 것(커밋이나 파일)이 없어 라운드를 세지 "
            "않았습니다. 아래 내용을 처리한 뒤 mission_finish를 다시 부르세요."
          : "Not taken as finished: nothing in this folder (commits or files) changed since it was last sent back, so "
            "no round was counted. Do what follows, then call mission_finish again.";
  return refusal + "\n" + said;
}

// A stored failure counts only while `checkedOn` equals the folder's present key: one recorded on
// `A:t1` is passed over once the folder gives `A:t2`. Without a key the list is empty.
std::vector<std::int64_t> criteria_failed_on_current_code(const Json& mission, const fs::path& worktree) {
  std::vector<std::int64_t> out;
  auto key = code_state_key(worktree);
  if (!key) return out;
  for (const auto& c : mission_criteria(mission)) {
    auto passed = c.find("passed");
    const std::string* on = json_string_field(c, "checkedOn");
    if (passed != c.end() && passed->is_boolean() && !passed->get<bool>() && on && *on == *key)
      out.push_back(json_int_field(c, "id"));
  }
  return out;
}

// An empty hold means that no evidence against finishing was found, not that the checks passed: a
// check with no known verdict is passed over.
Hold hold_finish_on_verdicts(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                             const std::optional<std::string>& base_branch, std::int64_t mission, double limit_seconds,
                             bool base_trust) {
  auto start = std::chrono::steady_clock::now();
  Hold hold;
  // Has to come before the fingerprint and the record are read, because a run still going may
  // merge the base into the worktree and replace the record.
  hold.waited = wait_for_pregrade_run(worktree, limit_seconds, mission, {}).waited;
  std::vector<const hub::Criterion*> checked;
  for (const auto& c : criteria)
    if (c.check && !system::trim(*c.check).empty()) checked.push_back(&c);
  if (checked.empty()) return hold;
  auto fingerprint = mission::fingerprint_mission_code(worktree, base_branch);
  if (!fingerprint) return hold;
  // A missing or unreadable record is treated as an empty one, so stored passes can still be
  // looked up below.
  std::vector<PregradeVerdict> verdicts = read_pregrade_verdicts(worktree).value_or(std::vector<PregradeVerdict>());
  // Without `base_trust` this stays empty, which turns off the free-pass test while recorded
  // failures still hold the finish.
  std::optional<std::string> base_commit = base_trust ? mission::merge_base_commit(worktree, base_branch) : std::nullopt;
  auto pass_key = mission::load_check_pass_key();

  std::vector<std::string> keys, labels;
  for (const hub::Criterion* c : checked) {
    std::string check(system::trim(*c->check));
    std::string key = mission::pass_key_of(*fingerprint, check);
    auto verdict = std::ranges::find_if(verdicts, [&](const PregradeVerdict& v) { return v.key == key; });
    double seconds = 0;
    if (verdict != verdicts.end()) {
      // The record outranks the stored passes: a failure in it holds the finish without asking
      // whether a pass is stored under the same key.
      if (!verdict->passed) {
        hold.held.push_back({check, verdict->tail, std::nullopt, c->id, verdict->seconds});
        keys.push_back(key);
        labels.push_back(fmt::format("criterion {}", c->id));
        continue;
      }
      seconds = verdict->seconds;
    } else if (!pass_key || !mission::has_check_pass(worktree, key, *pass_key)) {
      // Neither the record nor a stored pass knows this check on this code, so there is nothing to
      // hold it on.
      continue;
    }
    // A pass: it proves nothing when it passes on the base commit as well.
    if (!base_commit || !mission::is_base_checkable(*c)) continue;
    std::string short_base = base_commit->substr(0, 9);
    bool free_pass = false;
    // Either source is enough. The gate's mark is asked first, and the base verdict is looked up
    // only without a valid mark.
    if (mission::gate_free_pass_mark_valid(mission, *c, *base_commit)) {
      system::log_line("mission",
                       fmt::format("{} mission_finish names criterion {} a free pass: the merge gate marked it so on "
                                   "base {}",
                                   mission, c->id, short_base));
      free_pass = true;
    } else if (mission::lookup_base_verdict(worktree, *base_commit, check) == mission::BaseVerdict::pass) {
      free_pass = true;
    }
    if (!free_pass) continue;
    // The base commit set here is what tells a free pass from a failure when the message is
    // written. `seconds` is 0 when the pass came from the stored passes and not from the record.
    hold.held.push_back({check,
                         fmt::format("FREE PASS: this check also passes on base commit {}, before any of this "
                                     "mission's work, so it proves nothing. Rewrite the check (mission_define) so it "
                                     "fails without the work and passes with it, then check again.",
                                     short_base),
                         *base_commit, c->id, seconds});
    keys.push_back(key);
    labels.push_back(fmt::format("criterion {} free pass", c->id));
  }
  // Joins the keys of failures and free passes in criterion order; empty when nothing is held.
  hold.held_keys = fmt::format("{}", fmt::join(keys, ","));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  system::log_line("mission",
                   fmt::format("{} mission_finish looked at its checks' verdicts on this code in {:.1f}s (waited "
                               "{:.1f}s): {} failed{}",
                               mission, took, hold.waited, hold.held.size(),
                               labels.empty() ? std::string() : fmt::format(" ({})", fmt::join(labels, ", "))));
  return hold;
}

// The count takes in free passes along with real failures, and the line for each one tells them
// apart. A wait of one second or less is not mentioned.
std::string not_finished_message(const Hold& hold) {
  std::size_t n = hold.held.size();
  std::string waited =
      hold.waited > 1 ? fmt::format("; mission_finish waited {}s for that run to end", hold.waited) : std::string();
  std::string text = fmt::format(
      "Not finished: {} check{} failed on exactly this code in the run of your checks before mission_finish (the "
      "gate's own runner, the same verdicts the gate gives){}. Fix the work in this session, then call mission_finish "
      "again; if a check failed only by chance, call mission_finish again as it is.",
      n, n == 1 ? "" : "s", waited);
  for (const auto& h : hold.held) {
    std::string detail =
        h.base_commit ? std::string("passes on the base commit too") : fmt::format("FAILED in {:.1f}s", h.seconds);
    text += fmt::format("\ncriterion {}: `{}` {}\n{}", h.id, h.check, detail, h.text);
  }
  return text;
}

}  // namespace bm::mcp
