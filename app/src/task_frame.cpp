#include "task_frame.h"

#include <functional>

#include "reliability/failure_reporting.h"
#include "run_modes.h"
#include "shell/work_pool.h"
#include "system/memory_release.h"
#include "system/paths.h"

namespace bm::app {

shell::CommandResult report_body_failure(std::string_view command, shell::CommandResult outcome) {
  if (!outcome && !smoke_mode_arg() && !is_measuring())
    (void)reliability::report_event_now(system::data_dir(), command, outcome.error());
  return outcome;
}

shell::CommandResult run_body(std::string_view command, BodyTraits traits,
                              const std::function<shell::CommandResult()>& body) {
  shell::CommandResult outcome;
  try {
    outcome = body();
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string(e.what()));
  }
  if (traits.releases_memory) system::release_memory_after_task();
  if (traits.reports) return report_body_failure(command, std::move(outcome));
  return outcome;
}

shell::CommandResult run_blocking(std::string_view name, const std::function<shell::CommandResult()>& work) {
  std::uint64_t task = shell::next_task_number();
  shell::CommandResult outcome;
  try {
    outcome = work();
  } catch (const std::exception& e) {
    outcome = std::unexpected(shell::task_panic_text(task, e.what()));
  } catch (...) {
    outcome = std::unexpected(shell::task_panic_text(task));
  }
  return report_body_failure(name, std::move(outcome));
}

}  // namespace bm::app
