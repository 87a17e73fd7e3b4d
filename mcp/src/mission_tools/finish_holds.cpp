#include "mission_tools/finish_holds.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mission_tools/agent_checks.h"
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

constexpr std::size_t kReportLines = 12;

std::string tail_lines(std::string_view output, std::size_t count) {
  return fmt::format("{}", fmt::join(last_lines(output, count), "\n"));
}

// The repository a worktree belongs to: its common git folder's parent.
std::optional<fs::path> repository_of(const fs::path& worktree) {
  auto out = git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, worktree);
  if (!out.ok) return std::nullopt;
  fs::path common = git::first_line(out);
  if (common.empty()) return std::nullopt;
  return common.parent_path();
}

}  // namespace

std::optional<std::string> sent_back_unchanged(const Json& mission) {
  auto it = mission.find("sentBackState");
  if (it == mission.end() || !it->is_object()) return std::nullopt;
  const std::string* directory = json_string_field(mission, "directory");
  const std::string* head = json_string_field(*it, "head");
  const std::string* tree = json_string_field(*it, "tree");
  if (!directory || !head || !tree) return std::nullopt;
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

PregradeResult pregrade_run(const std::vector<Json>& criteria, const fs::path& worktree,
                            const std::optional<std::string>& base_branch, std::int64_t mission, double wait_limit,
                            bool base_trust) {
  PregradeResult result;
  auto started = std::chrono::steady_clock::now();
  system::UniqueFd lock =
      system::posix::open(pregrade_lock_path(worktree), O_RDWR | O_CREAT, 0666).value_or(system::UniqueFd());
  if (lock) {
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= wait_limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  result.waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.key = code_state_key(worktree).value_or(std::string());

  std::optional<BaseCheckout> base;
  bool base_tried = false;
  for (const auto& c : criteria) {
    const std::string* check = json_string_field(c, "check");
    if (!check || check->empty()) continue;
    CheckRun run = run_check(*check, worktree);
    FailedCheck failed{json_int_field(c, "id"), *check, run.output, false};
    if (!run.passed()) {
      result.failed.push_back(std::move(failed));
      continue;
    }
    if (!base_trust || !base_branch || base_branch->empty()) continue;
    if (!base_tried) {
      base_tried = true;
      auto repo = repository_of(worktree);
      auto commit = repo ? resolve_commit(*repo, *base_branch) : std::nullopt;
      if (commit)
        if (auto made = BaseCheckout::create(*repo, *commit)) base.emplace(std::move(*made));
    }
    if (base && run_check(*check, base->folder()).passed()) {
      failed.free_pass = true;
      result.failed.push_back(std::move(failed));
    }
  }
  if (lock) ::flock(lock.get(), LOCK_UN);
  system::log_line("mission", fmt::format("{} checks run before mission_finish: {} of {} failed", mission,
                                          result.failed.size(), criteria.size()));
  return result;
}

std::string pregrade_hold_report(const PregradeResult& result) {
  std::size_t n = result.failed.size();
  std::string waited = result.waited >= 1 ? fmt::format(", after waiting {:.1f}s for a run already going on", result.waited)
                                          : std::string();
  std::string text = fmt::format(
      "Not finished: {} check{} failed on exactly this code in the run of your checks before mission_finish (the "
      "gate's own runner, the same verdicts the gate gives){}. Fix the work in this session, then call mission_finish "
      "again; if a check failed only by chance, call mission_finish again as it is.",
      n, n == 1 ? "" : "s", waited);
  for (const auto& f : result.failed) {
    std::string said = f.free_pass ? std::string("it passes on the base commit too, so it proves nothing (a free pass)")
                                   : tail_lines(f.output, kReportLines);
    text += fmt::format("\n\ncriterion {}: `{}`\n{}", f.id, f.check, said.empty() ? "(no output)" : said);
  }
  return text;
}

}  // namespace bm::mcp
