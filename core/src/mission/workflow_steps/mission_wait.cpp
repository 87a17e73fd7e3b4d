#include "mission/workflow_steps/mission_wait.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "git/output.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/run_lock.h"

namespace bm::mission {
namespace fs = std::filesystem;
using workflow::StepOutcome;
using Clock = std::chrono::steady_clock;

namespace {

void log(const std::string& line) { system::log_line("workflow", line); }

std::int64_t wait_hours(const workflow::RunContext& context) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(context.mission_wait_limit).count();
  return std::max<std::int64_t>(seconds / 3600, 1);
}

std::string extra_text(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  return value && value->is_string() ? std::string(system::trim(value->get<std::string>())) : std::string();
}

// The merge commit: as the merge recorded it, else found by its subject on the base branch.
std::string merged_commit(const workflow::RunContext& context, const hub::Mission& mission, std::int64_t number) {
  if (std::string recorded = extra_text(mission, "mergedCommit"); !recorded.empty()) return recorded;
  git::Args args = {"log", "-n", "1", "--first-parent", "--format=%H", "--fixed-strings",
                    fmt::format("--grep=Merge mission {}:", number)};
  if (mission.base_branch && !mission.base_branch->empty()) args.push_back(*mission.base_branch);
  fs::path folder = context.project_folder;
  std::error_code error;
  if (mission.base_directory && !mission.base_directory->empty() && fs::exists(*mission.base_directory, error))
    folder = *mission.base_directory;
  auto output = git::run_git(args, folder);
  return output.ok ? git::first_line(output) : std::string();
}

}  // namespace

std::string mission_wait_notice(const workflow::RunContext& context) {
  return fmt::format(fmt::runtime(system::ui_is_korean() ? "작업이 병합될 때까지 기다립니다. 최대 {}시간입니다.\n"
                                                         : "The run waits until the mission is merged, {} hours at "
                                                           "most.\n"),
                     wait_hours(context));
}

StepOutcome wait_for_mission_merge(const workflow::RunContext& context, std::uint64_t registry_token,
                                   const fs::path& hub, std::int64_t number, std::int64_t workflow) {
  struct Busy {
    const workflow::RunContext& context;
    std::uint64_t token;
    Busy(const workflow::RunContext& c, std::uint64_t t) : context(c), token(t) {
      if (context.detach && context.registry) context.registry->mark(token, true, 1);
    }
    ~Busy() {
      if (context.detach && context.registry) context.registry->mark(token, false, 0);
    }
  } busy(context, registry_token);

  const bool korean = system::ui_is_korean();
  const std::string label = hub::issue_ticket_key(hub, number).value_or(fmt::format("#{}", number));
  const auto deadline = Clock::now() + context.mission_wait_limit;
  log(fmt::format("bot step of {} waits for mission {} to be merged", workflow, number));
  StepOutcome outcome;
  outcome.mission = number;
  outcome.exit_code = 0;
  auto gone = [&] {
    log(fmt::format("bot step of {}: mission {} gone, step fails", workflow, number));
    outcome.output = korean ? system::fix_korean_particles(
                                  fmt::format("작업 {}이(가) 삭제되었습니다. 뒤 단계는 건너뜁니다.\n", label))
                            : fmt::format("Mission {} was removed. The steps after it are skipped.\n", label);
    outcome.not_started = "mission gone";
    outcome.failed = true;
    return outcome;
  };
  auto mission = hub::read_mission_file(hub, number);
  if (!mission) return gone();
  while (mission->status != "merged") {
    if (Clock::now() >= deadline) {
      log(fmt::format("bot step of {}: mission {} timed out after {}h", workflow, number, wait_hours(context)));
      outcome.output =
          korean ? system::fix_korean_particles(fmt::format(
                       "작업 {}이(가) {}시간 안에 병합되지 않았습니다. 뒤 단계는 건너뜁니다.\n", label, wait_hours(context)))
                 : fmt::format("Mission {} was not merged within {} hours. The steps after it are skipped.\n", label,
                               wait_hours(context));
      outcome.not_started = "mission not merged in time";
      outcome.failed = true;
      return outcome;
    }
    const auto until = std::min(Clock::now() + context.mission_poll, deadline);
    while (Clock::now() < until) {
      if (workflow::stop_requested(context.workflows_dir, workflow)) {
        log(fmt::format("bot step of {}: stopped while waiting for mission {}", workflow, number));
        outcome.stopped = true;
        return outcome;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(250)));
    }
    mission = hub::read_mission_file(hub, number);
    if (!mission) return gone();
  }

  log(fmt::format("bot step of {}: mission {} merged, run continues", workflow, number));
  workflow::BotHandoff handoff;
  handoff.mission_label = label;
  handoff.branch = mission->branch.value_or("");
  handoff.commit = merged_commit(context, *mission, number);
  if (mission->summary)
    handoff.summary = std::string(system::trim(*mission->summary));
  else
    handoff.summary = extra_text(*mission, "result");
  handoff.merged = static_cast<std::uint64_t>(number);
  outcome.handoff = std::move(handoff);
  outcome.output = korean ? system::fix_korean_particles(fmt::format("작업 {}이(가) 병합되었습니다.\n", label))
                          : fmt::format("Mission {} was merged.\n", label);
  return outcome;
}

}  // namespace bm::mission
