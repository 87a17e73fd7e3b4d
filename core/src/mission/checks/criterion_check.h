// One criterion's check command run in a folder, with its environment, time limit,
// stall watch, cancellation and process-tree stop, always answered as one outcome.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/check_outcomes.h"
#include "reliability/process_jobs.h"
#include "reliability/process_list.h"

namespace bm::mission {

struct CheckRun {
  std::filesystem::path folder;
  std::optional<std::string> mission_base;
  std::chrono::nanoseconds time_limit{std::chrono::seconds(900)};
  std::chrono::nanoseconds stall_limit{std::chrono::seconds(180)};
  std::int64_t mission = 0;
  std::vector<std::pair<std::string, std::string>> extra_env;
  const std::atomic<bool>* gate_cancel = nullptr;
  const std::atomic<bool>* prerun_cancel = nullptr;
};

CheckOutcome run_criterion_check(const hub::Criterion& criterion, const CheckRun& run);

// BRINDLEMOR_CHECK_STALL_MS in milliseconds, else 180 s; read at each call.
std::chrono::nanoseconds check_stall_limit();
// BRINDLEMOR_CHECK_PIPE_GRACE_MS in milliseconds, else 2 s.
std::chrono::nanoseconds check_pipe_grace();

// Raised by the companion around a pregrade run: checks then run at a lower priority.
std::atomic<unsigned>& pregrade_counter();

// The check text with a git alias that only runs sh taken off, or nothing when the
// text is not of that form.
std::optional<std::string> without_git_sh_alias(std::string_view check, const std::filesystem::path& folder);

// The rows of a check's group and their descendants, in listing order.
std::vector<reliability::ListedProcess> check_processes_of(const std::vector<reliability::ListedProcess>& rows, pid_t group);
std::optional<std::vector<std::pair<pid_t, std::string>>> check_group_cpu_times(pid_t group);
bool cargo_waits_for_build_lock(const std::vector<reliability::ListedProcess>& rows, pid_t group);
// Stops a running check and every process of its group, and reaps the child.
void stop_check_tree(pid_t child, reliability::ProcessJob& job);

std::optional<std::string> check_infra_line(bool exited_normally, std::optional<int> exit_code, std::string_view output);
std::string output_tail(std::string_view text);
std::string memory_pressure_level();
bool is_file_in(const std::filesystem::path& folder, std::string_view name);
std::string process_base_name(std::string_view command);
bool is_failure_line(std::string_view line);

}  // namespace bm::mission
