/*
 * Follows a shell step whose process group kept running across a restart, and builds its
 * StepOutcome from the files it leaves behind. It does not wait on the process as a parent would:
 * signal 0 tells whether the group still exists, and the exit code comes from a file. Control runs
 * from a liveness check through re-recording the step and a 100 ms polling loop to a last read of
 * the output. Both the refusal and the normal end call drop, so the step's record does not outlive
 * this call.
 */
#include "workflow/shell_takeover.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "system/log.h"
#include "workflow/run_lock.h"
#include "workflow/step_output.h"

namespace bm::workflow {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void log(const std::string& message) { system::log_line("workflow", message); }

// Forgets the step: its record, its files and the step marker.
void drop(const RunContext& context, const Workflow& workflow) {
  (void)discard_adoptable(context.workflows_dir, workflow.id);
  (void)remove_step_file(context.workflows_dir, workflow.id);
}

// A file that is missing or cannot be measured counts as 0 bytes, so the polling loop sees no
// growth and carries on.
std::uintmax_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::optional<StepOutcome> take_over_shell_step(const RunContext& context, const Workflow& workflow,
                                                std::string_view label, Run& run, std::size_t index,
                                                const RunObserver& observer, Adoptable record) {
  const auto began = Clock::now();
  const std::size_t number = index + 1;
  const std::string gone_reason = "its process group ended without an exit code";
  auto not_taken = [&] {
    log(fmt::format("run {} of {}: could not take over shell step {} (process group {}): {}; the step runs again",
                    run.id, label, number, record.group, gone_reason));
    drop(context, workflow);
    return std::optional<StepOutcome>();
  };
  if (!adoptable_step_alive(record)) return not_taken();

  // The record is a copy, so the new run id must be written back before the wait; the stored
  // record then names the run that now owns the step.
  record.run = run.id;
  write_adoptable(context.workflows_dir, workflow.id, record);
  write_step_group(context.workflows_dir, workflow.id, record.group);
  log(fmt::format("run {} of {}: took over shell step {} still running as process group {} after the restart",
                  run.id, label, number, record.group));

  // Read before the loop: a step that already left its exit code needs no watching and goes
  // straight to the final read.
  std::optional<std::int32_t> status = read_step_exit_code(record);
  std::optional<Clock::time_point> asked;
  bool forced = false;
  if (!status) {
    std::uintmax_t mirrored = 0;
    auto last_mirror = began;
    // Signal 0 delivers nothing and only tests the group. EPERM means the group exists but may not
    // be signalled, so it still counts as running. The range check comes first because a negated 1
    // would address every process.
    auto group_answers = [&] {
      return signallable_group(record.group) && (::kill(-static_cast<pid_t>(record.group), 0) == 0 || errno == EPERM);
    };
    while (group_answers()) {
      // SIGTERM goes out once, when the stop is first seen. After stop_grace, SIGKILL is repeated
      // each round until the group is gone or an exit code appears.
      if (!asked) {
        if (stop_requested(context.workflows_dir, workflow.id)) {
          asked = Clock::now();
          ::kill(-static_cast<pid_t>(record.group), SIGTERM);
          log(fmt::format("stopping taken over shell step of {}: asked process group {} to end", workflow.id,
                          record.group));
        }
      } else if (Clock::now() - *asked > context.stop_grace) {
        ::kill(-static_cast<pid_t>(record.group), SIGKILL);
      }
      const auto size = file_size_or_zero(record.out);
      // Both conditions must hold: the size changed and a second has passed since the last mirror.
      // Output that grows after 0.3 s is therefore shown at about 1 s. The observer hears of it
      // only if the run was saved.
      if (size != mirrored && Clock::now() - last_mirror >= std::chrono::seconds(1)) {
        mirrored = size;
        last_mirror = Clock::now();
        run.steps[index].output = keep_output_tail(read_output_file_tail(record.out), false).first;
        if (save_run(context.workflows_dir, run) && observer) observer(run);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if ((status = read_step_exit_code(record))) break;
    }
    // The group can vanish just before its exit code is readable, so one more look follows after
    // 50 ms.
    if (!status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = read_step_exit_code(record);
    }
    // With no exit code, only a stop or force request explains the end; otherwise the step is
    // refused and runs again.
    if (!status) {
      forced = force_requested(context.workflows_dir, workflow.id);
      if (!asked && !forced) return not_taken();
    }
  }

  const std::string bytes = read_output_file_tail(record.out);
  const auto size = file_size_or_zero(record.out);
  // For a 200,000 byte file the tail read returns 131,072 bytes, fewer than the size, so the cut
  // is flagged even before keep_output_tail shortens the text further.
  auto [text, cut] = keep_output_tail(bytes, bytes.size() < size);
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  log(fmt::format("run {} of {}: shell step {} taken over after the restart ended{}, waited {}s, {} bytes of output",
                  run.id, label, number, status ? fmt::format(" with exit {}", *status) : std::string(" stopped"),
                  waited, size));
  drop(context, workflow);
  StepOutcome outcome;
  outcome.output = std::move(text);
  outcome.truncated = cut;
  // 143 is 128 + 15, the usual code for a death by SIGTERM, used when a stopped step left no code.
  outcome.exit_code = status.value_or(143);
  outcome.stopped = asked.has_value() || forced || force_requested(context.workflows_dir, workflow.id);
  return outcome;
}

}  // namespace bm::workflow
