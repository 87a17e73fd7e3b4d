/*
 * Lets a different engine look for counterexamples to a mission's work in a throwaway worktree and
 * acts on its verdict. start_adversarial_pass filters out missions that need no pass and starts a
 * thread; the thread runs adversary_after_merge, which calls run_adversarial_pass and files what
 * it finds. Obstacles on the way become a skipped outcome with a logged reason, which is neither a
 * pass nor a failure. The threads sit in one list guarded by a mutex: each new start that gets
 * that far drops the finished ones, and join_adversary_threads waits for the rest.
 */
#include "mission/adversary/adversary_pass.h"

#include <filesystem>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_labels.h"
#include "agent/limit_detect.h"
#include "git/output.h"
#include "git/runner.h"
#include "hub/mission_save.h"
#include "mission/adversary/adversary_command.h"
#include "mission/adversary/adversary_verdict.h"
#include "mission/adversary/counterexample_followup.h"
#include "mission/adversary/handed_counterexamples.h"
#include "mission/checks/grade_setting.h"
#include "mission/goals/extra_marks.h"
#include "mission/worktrees/scratch_worktree.h"
#include "mission/worktrees/scratch_worktrees.h"
#include "project/project_ops.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "adversary";

// The flag is shared with the running thread, so it stays valid for both sides even after the
// entry is erased and the thread detached.
struct PassThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

std::mutex g_threads_mutex;
// Never destroyed: a pass still running when the program ends must not take it down
// with a joinable thread's destructor.
std::list<PassThread>& g_threads = *new std::list<PassThread>;  // guarded by g_threads_mutex

// Logs the reason and returns it as the outcome, so an early exit needs just one return.
AdversarySkipped skip(const hub::Mission& mission, std::string reason) {
  system::log_line(kTag, fmt::format("{} adversarial pass skipped: {}", mission.id, reason));
  return AdversarySkipped{std::move(reason)};
}

std::string optional_code(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

// Splits at line feeds and drops blank lines: "a\n\nb" gives a and b. A last line without a line
// feed is kept, and the lines themselves are not trimmed.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!system::trim(line).empty()) lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

// The engine noted on the mission wins; the agent's label is only read when there is no such note.
std::optional<std::string> implementing_engine(const hub::Mission& mission) {
  if (auto engine = extra_text(mission, "engine")) return engine;
  if (mission.agent) return agent::engine_from_label(*mission.agent);
  return std::nullopt;
}

// Goes from cheap checks to costly ones: the size of the change, then the choice of engine, and
// only then a worktree and a run. The stop flag is handed to the runner and not looked at here.
AdversaryOutcome run_adversarial_pass(const hub::Mission& mission, const fs::path& repo, std::string_view branch_head,
                                      std::string_view base_commit, const AdversaryRunner& runner,
                                      std::chrono::nanoseconds limit, std::uint32_t threshold,
                                      const std::atomic<bool>& stop) {
  if (branch_head.empty()) return skip(mission, "its worktree has no commit");
  const std::string head(branch_head);
  if (!base_commit.empty()) {
    auto numstat = git::run_git({"diff", "--numstat", "-M", fmt::format("{}...{}", base_commit, head)}, repo);
    // If git cannot produce the numbers, the size gate is left out and the pass goes on.
    if (numstat.ok)
      if (auto reason = adversary_diff_gate(numstat.stdout_text, threshold)) return skip(mission, *reason);
  }
  // The reviewer must be another engine than the author, which cannot be ensured when the author
  // is unknown.
  const std::optional<std::string> implementer = implementing_engine(mission);
  if (!implementer) return skip(mission, "the implementing engine is unknown");
  auto adversary = agent::first_other_engine(*implementer, runner.adversary_candidates(),
                                             [&](const std::string& e) { return runner.adversary_engine_usable(e); });
  if (!adversary)
    return skip(mission, fmt::format("no engine other than {} is installed with usage left", *implementer));

  prune_scratch_worktrees(repo);
  auto tmp = system::ensure_parent_dir(runner.data_folder() / "tmp");
  if (!tmp) return skip(mission, fmt::format("private temp folder: {}", tmp.error().text()));
  auto scratch = system::create_temp_dir(*tmp, fmt::format("brindlemor-adversary-p{}-{}", ::getpid(), mission.id));
  if (!scratch) return skip(mission, fmt::format("private scratch dir: {}", scratch.error().text()));
  // A subfolder of the new temporary folder, so git creates the worktree at a path that does not
  // exist yet.
  const fs::path worktree = *scratch / "wt";
  // Detached at the commit, so a commit made in there moves no branch of the project.
  auto added = git::run_git({"worktree", "add", "-q", "--detach", "--", git::plain_path_string(worktree), head}, repo);
  if (!added.ok) {
    // Git made no worktree here, so only the temporary folder around it has to go.
    remove_folder_if_present(*scratch);
    return skip(mission, fmt::format("no scratch worktree for it: {}", added.stderr_text));
  }
  auto common = git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, repo);
  std::error_code ec;
  // A new worktree holds only tracked files, so untracked environment files have to be copied for
  // tests that need them. That happens only when git names an existing common folder for the
  // repository.
  if (auto lines = output_lines(common.stdout_text); common.ok && !lines.empty() && fs::is_directory(lines[0], ec))
    project::copy_env_files(repo, worktree);

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  system::log_line(kTag, fmt::format("{} implemented by {}: {} looks for counterexamples at {} in {} (limit {}s)",
                                     mission.id, *implementer, *adversary, head, worktree.string(), seconds));
  const auto started = std::chrono::steady_clock::now();
  AdversaryRunResult run =
      runner.run_adversary(*adversary, worktree, adversary_prompt(mission, base_commit), limit, stop);
  // Released as soon as the run is over and before its result is examined, so none of the returns
  // below has to do it. The output is already held in run.
  release_adversary_worktree(repo, worktree);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The timeout and the failed start must be handled first, because std::get for the output throws
  // when the result holds something else.
  if (std::holds_alternative<AdversaryTimedOut>(run))
    return skip(mission, fmt::format("{} ran past {}s", *adversary, seconds));
  if (const auto* failed = std::get_if<AdversaryStartFailed>(&run))
    return skip(mission, fmt::format("{} could not start: {}", *adversary, failed->error));
  const auto& output = std::get<AdversaryOutput>(run);
  AdversaryVerdict verdict = read_adversary_verdict(output.text);
  if (std::holds_alternative<AdversaryPass>(verdict)) {
    system::log_line(kTag, fmt::format("{} passed {}'s counterexamples in {:.1f}s", mission.id, *adversary, elapsed));
    return AdversaryPassed{*adversary};
  }
  if (std::holds_alternative<AdversaryNoVerdict>(verdict)) {
    // The limit is looked for only when no verdict was found, so an answer with a verdict counts
    // even if its text mentions usage limits.
    if (agent::is_usage_limit_text(output.exit_code, output.text))
      return skip(mission, fmt::format("{} stopped at its usage limit", *adversary));
    return skip(mission, fmt::format("{} gave no verdict (exit {})", *adversary, optional_code(output.exit_code)));
  }
  std::string failure = std::get<AdversaryFail>(verdict).failure;
  // A FAIL that gives nothing to act on is treated as skipped, so no follow-up is filed for it.
  if (auto reason = counterexample_unactionable(failure))
    return skip(mission, fmt::format("{} returned FAIL without actionable failure evidence: {}", *adversary, *reason));
  system::log_line(kTag, fmt::format("{} held: {} found a failing counterexample in {:.1f}s", mission.id, *adversary,
                                     elapsed));
  return AdversaryCounterexample{*adversary, std::move(failure)};
}

// The thread's work after the merge. Its stop flag is never set, so the time limit is what bounds
// the run.
void adversary_after_merge(const Hub& hub, const hub::Mission& mission, const std::string& branch_head,
                           const std::string& base_commit, const std::string& merged_commit,
                           const AdversaryRunner& runner, std::chrono::nanoseconds limit) {
  const std::atomic<bool> stop{false};
  AdversaryOutcome outcome = run_adversarial_pass(mission, hub.project_folder, branch_head, base_commit, runner, limit,
                                                  hub.adversarial_floor, stop);
  if (const auto* passed = std::get_if<AdversaryPassed>(&outcome)) {
    system::log_line(kTag, fmt::format("{} merged work held against {}'s counterexamples: no follow-up needed",
                                       mission.id, passed->engine));
    return;
  }
  const auto* found = std::get_if<AdversaryCounterexample>(&outcome);
  // What remains here is a skipped pass, whose reason has already been logged.
  if (!found) return;
  CounterexampleFollowUp filed = file_counterexample(hub.hub_folder, mission, found->engine, found->failure, merged_commit);
  if (const auto* ticket = std::get_if<CounterexampleSuggested>(&filed)) {
    system::log_line(kTag, fmt::format("{} counterexample by {} failed after the merge: suggested ticket #{} left in to "
                                       "do (not auto-started)",
                                       mission.id, found->engine, ticket->ticket));
  } else if (std::holds_alternative<CounterexampleRecorded>(filed)) {
    // Nothing new was suggested in this case, so the files the mission changed are noted under the
    // root of its lineage. The diff names the paths that differ between the base and the branch
    // head.
    auto changed = git::run_git({"diff", "--name-only", base_commit, branch_head}, hub.project_folder);
    note_counterexample_files(hub.hub_folder, lineage_root(hub.hub_folder, mission), output_lines(changed.stdout_text));
  } else if (const auto* ignored = std::get_if<CounterexampleIgnored>(&filed)) {
    system::log_line(kTag, fmt::format("{} counterexample by {} ignored after the merge: {}", mission.id, found->engine,
                                       ignored->reason));
  } else {
    system::log_line(kTag, fmt::format("{} counterexample by {} failed after the merge, but no follow-up ticket was "
                                       "made: {}",
                                       mission.id, found->engine, std::get<CounterexampleError>(filed).error));
  }
}

// Returns without waiting for the review. The checks run on the caller's thread and log why a pass
// is not started.
void start_adversarial_pass(const Hub& hub, const hub::Mission& mission, std::string_view branch_head,
                            std::string_view base_commit, std::string_view merged_commit,
                            const AdversaryRunner& runner) {
  auto skipped = [&](const std::string& why) {
    system::log_line(kTag, fmt::format("{} adversarial pass skipped: {}", mission.id, why));
  };
  if (!grade_missions_on(hub_data_folder(hub.hub_folder))) return skipped("the user has not turned grading on");
  if (branch_head.empty()) return skipped("its branch head was not read before the merge");
  // A pass counts for one exact commit: the same head is not reviewed twice, but a head with a
  // further commit is.
  if (auto passed = extra_text(mission, "adversarialPassed"); passed && *passed == branch_head)
    return skipped(fmt::format("{} already passed", branch_head));
  // Fixes for counterexamples are not reviewed in turn, otherwise each fix could bring forth
  // another one without end.
  if (mission.extra.contains("followUpOf") || extra_text(mission, "origin") == "adversary")
    return skipped(fmt::format("it is a counterexample fix in the lineage of mission {}",
                               lineage_root(hub.hub_folder, mission)));
  system::log_line(kTag, fmt::format("{} adversarial pass runs after its merge as {}: the merge did not wait for it",
                                     mission.id, system::utf8_first_chars(merged_commit, 8)));

  auto done = std::make_shared<std::atomic<bool>>(false);
  // Held until the new thread is in the list, so join_adversary_threads cannot take the list
  // between the start and the entry.
  std::lock_guard lock(g_threads_mutex);
  for (auto it = g_threads.begin(); it != g_threads.end();) {
    // The flag is the last thing a thread sets, so its work is over by now. Detaching lets the
    // entry be erased without waiting, whereas erasing a joinable thread would end the program.
    if (it->done->load()) {
      it->thread.detach();
      it = g_threads.erase(it);
    } else {
      ++it;
    }
  }
  try {
    // Everything is captured by value, because the thread outlives this call and the views and
    // references it was given may be gone by then.
    std::thread thread([hub, mission = hub::clone_mission(mission), head = std::string(branch_head),
                        base = std::string(base_commit), merged = std::string(merged_commit), runner, done]() {
      // Linux accepts thread names of at most 15 characters and refuses longer ones. The prefix
      // takes 10, so mission 1234567 shows as "adversary-12345".
      std::string name = fmt::format("adversary-{}", mission.id).substr(0, 15);
      ::pthread_setname_np(::pthread_self(), name.c_str());
      adversary_after_merge(hub, mission, head, base, merged, runner, kAdversaryLimit);
      done->store(true);
    });
    g_threads.push_back(PassThread{std::move(thread), done});
  } catch (const std::system_error& error) {
    // When the system cannot create another thread, the review is dropped and logged, and the
    // caller carries on.
    system::log_line(kTag, fmt::format("{} adversarial pass not started: {}", mission.id, error.what()));
  }
}

// Takes the whole list under the lock but joins outside it, so other callers are not held up for
// as long as a review runs. A pass started after the swap lands in the emptied list and is not
// waited for.
void join_adversary_threads() {
  std::list<PassThread> threads;
  {
    std::lock_guard lock(g_threads_mutex);
    threads.swap(g_threads);
  }
  for (PassThread& entry : threads)
    if (entry.thread.joinable()) entry.thread.join();
}

}  // namespace bm::mission
