/*
 * Fills the snapshot's workflow list, run failures and run notices. For each workflow,
 * ProjectWatchState keeps a fingerprint of its run folder beside the failure and notice last read;
 * while the fingerprint stands, these are reused, else latest_run reads them again. The snapshot's
 * collections are built anew each time and published as shared constant data.
 */
#include "bot/watch_workflows.h"

#include <optional>
#include <set>

#include "bot/watch_fingerprint.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kExcerptChars = 200;

// The step a failed or waiting run names: its first failed step, else its first; from 1.
std::pair<std::uint64_t, std::string> named_step(const workflow::Run& run) {
  // A run without steps still names step 1, with an empty excerpt.
  if (run.steps.empty()) return {1, ""};
  std::size_t at = 0;
  for (std::size_t i = 0; i < run.steps.size(); ++i)
    if (run.steps[i].state == "failed") {
      at = i;
      break;
    }
  // Trimmed before the cut so that trailing blanks do not use up the 200 code points, and again
  // after it because the cut can fall on a space.
  std::string_view output = system::trim(run.steps[at].output);
  std::string excerpt = system::collapse_white_space(system::tail_code_points(output, kExcerptChars));
  return {at + 1, std::string(system::trim(excerpt))};
}

// What the latest run of workflow `number` gives: its failure record (none: no run) and
// its notice (none: a run that is no news, such as one still running).
std::pair<std::optional<RunFailure>, std::optional<RunNotice>> latest_run(const fs::path& folder,
                                                                            const workflow::Workflow& flow) {
  auto runs = workflow::list_workflow_runs(folder, flow.id, 1);
  if (runs.empty()) return {std::nullopt, std::nullopt};
  const workflow::Run& run = runs.front();
  std::string_view status = workflow::run_status_word(run);
  // Holding only the run id, this says that a run exists and did not fail, which differs from no
  // record at all. Details are added below for a failed run.
  RunFailure failure{run.id, std::nullopt};
  std::string state;
  if (status == "failed") state = "failed";
  else if (status == "waiting") state = "attention";
  else if (status == "succeeded") state = "finished";
  else return {failure, std::nullopt};
  RunNotice notice;
  notice.name = flow.name;
  notice.state = state;
  notice.workflow = flow.id;
  notice.run = run.id;
  notice.at = run.ended.value_or(run.started);
  if (const Json* bot = run.extra.find("bot"); bot && bot->is_string() && !system::trim(bot->get<std::string>()).empty())
    notice.starter = bot->get<std::string>();
  // Must come before the failure details, which copy the step and excerpt from the notice. A
  // finished run leaves both unset.
  if (state != "finished") std::tie(notice.step, notice.excerpt) = named_step(run);
  if (state == "failed")
    failure.failed = RunFailure::Details{flow.name, notice.excerpt, flow.id, run.id, notice.step};
  return {failure, notice};
}

}  // namespace

void read_workflow_sources(ProjectWatchState& state, SourceSnapshot& snapshot) {
  const fs::path folder = workflows_folder(state);
  const fs::path runs = folder / "runs";
  std::vector<workflow::Workflow> flows = workflow::list_workflows(folder);
  std::set<std::int64_t> numbers;
  for (const auto& flow : flows) numbers.insert(flow.id);
  // Entries of workflows no longer listed are dropped from all three maps together.
  auto gone = [&](const auto& entry) { return !numbers.contains(entry.first); };
  std::erase_if(state.run_stamps, gone);
  std::erase_if(state.run_failure_cache, gone);
  std::erase_if(state.run_notice_cache, gone);

  std::vector<WorkflowEntry> entries;
  std::map<std::int64_t, RunFailure> failures;
  std::map<std::int64_t, RunNotice> notices;
  for (const auto& flow : flows) {
    const std::int64_t n = flow.id;
    // Taken before the runs are listed: if a run changes in between, the older stamp is the one
    // stored, and the next pass sees a difference and lists again.
    std::string stamp = fingerprint_path(runs / std::to_string(n));
    auto stamped = state.run_stamps.find(n);
    // Both caches must hold the number as well, since the at() calls below rely on it.
    bool fresh = stamped != state.run_stamps.end() && stamped->second == stamp && state.run_failure_cache.contains(n) &&
                 state.run_notice_cache.contains(n);
    if (!fresh) {
      ++state.run_listings;
      auto [failure, notice] = latest_run(folder, flow);
      state.run_failure_cache.insert_or_assign(n, std::move(failure));
      state.run_notice_cache.insert_or_assign(n, std::move(notice));
      state.run_stamps.insert_or_assign(n, std::move(stamp));
    }
    // A cached empty value means the workflow has no run, and it gets no entry in the snapshot.
    if (const auto& failure = state.run_failure_cache.at(n)) failures.emplace(n, *failure);
    if (const auto& notice = state.run_notice_cache.at(n)) {
      RunNotice copy = *notice;
      copy.name = flow.name;  // a renamed workflow shows its new name
      notices.emplace(n, std::move(copy));
    }
    entries.push_back({flow.name, n, flow.created});
  }
  snapshot.workflows = std::make_shared<const std::vector<WorkflowEntry>>(std::move(entries));
  snapshot.run_failures = std::make_shared<const std::map<std::int64_t, RunFailure>>(std::move(failures));
  snapshot.run_notices = std::make_shared<const std::map<std::int64_t, RunNotice>>(std::move(notices));
}

}  // namespace bm::bot
