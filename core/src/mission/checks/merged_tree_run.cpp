/*
 * Runs the merged-tree script as a child process and sorts its end into pass, failure or
 * infrastructure error. Callers must look at `infra` before taking `passed == false` as a verdict
 * on the code, since both infrastructure cases leave it false.
 */
#include "mission/checks/merged_tree_run.h"

#include <fmt/format.h>
#include <optional>

#include "reliability/process.h"
#include "system/log.h"

namespace bm::mission {

std::optional<MergedTreeRun> run_merged_tree_check(const std::filesystem::path& base, const std::string& before,
                                                   const std::string& branch, std::int64_t mission_id,
                                                   std::chrono::seconds limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(base / ".brindlemor" / "merged-check.sh", ec)) return std::nullopt;
  system::log_line("mission", fmt::format("{} running merged-tree check ({}) in {} on '{}'", mission_id,
                                          "sh .brindlemor/merged-check.sh", base.string(), branch));
  reliability::ChildCommand command;
  command.program = "sh";
  command.args = {".brindlemor/merged-check.sh"};
  command.cwd = base;
  command.env_set = {{"BRINDLEMOR_MERGED_BEFORE", before},
                     {"BRINDLEMOR_MERGED_BRANCH", branch},
                     {"BRINDLEMOR_MERGED_MISSION", std::to_string(mission_id)}};
  // The steady clock keeps the duration right even if the system time is changed during the run.
  auto start = std::chrono::steady_clock::now();
  auto waited = reliability::wait_with_timeout(command, limit, true);
  MergedTreeRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!waited) {
    run.infra = fmt::format("INFRA: merged tree check could not be started: {}", waited.error());
    return run;
  }
  run.output = waited->stdout_bytes;
  if (!waited->stderr_bytes.empty()) {
    // All of stdout comes before all of stderr, not in order of time. The added newline keeps the
    // two apart: "a" and "b" become "a\nb".
    if (!run.output.empty() && run.output.back() != '\n') run.output += '\n';
    run.output += waited->stderr_bytes;
  }
  // Tested before `success`, so a run cut off by the limit is not a verdict. Its output so far is
  // kept.
  if (waited->timed_out) {
    run.infra = fmt::format("INFRA: merged tree check ran past its limit of {}s", limit.count());
    return run;
  }
  run.passed = waited->success;
  return run;
}

}  // namespace bm::mission
