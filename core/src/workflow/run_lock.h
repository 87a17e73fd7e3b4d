#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::workflow {

// The control files of runs/<workflow> in a project's workflows folder, through which
// processes that share no memory coordinate one workflow's run: `lock` (the holder's
// process id), `token` (the current run's secret), the `stop` and `force` markers and
// `step` (the process group of the running shell step).

std::filesystem::path run_lock_path(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// The id written in the lock (trimmed decimal, optional sign), or none.
std::optional<std::int64_t> read_run_lock_pid(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// Removes the "lock.<pid>.<stamp>" files of takers that are gone; gives how many.
std::size_t remove_dead_lock_temps(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// A process counts as alive when signal 0 reaches it or fails only for lack of permission.
bool process_alive(std::int64_t pid);
// The lock names a process id above 0 that is alive.
bool run_lock_holder_alive(const std::filesystem::path& workflows_dir, std::int64_t workflow);

// True when this process now holds the workflow's lock, false when a live process holds
// it; a lock left by a dead process is released and taken. A new 64-character token is
// written with the lock. Fails with "The run could not be started. Try again.".
[[nodiscard]] std::expected<bool, std::string> take_run_lock(const std::filesystem::path& workflows_dir,
                                                             std::int64_t workflow);
// Removes `token` and `lock` when the lock names this process; else does nothing.
[[nodiscard]] std::expected<void, std::string> release_run_lock(const std::filesystem::path& workflows_dir,
                                                                std::int64_t workflow);
// The current run's token, or none.
std::optional<std::string> read_run_token(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// True only while the holder is alive and the token is the stored one, all 64 bytes,
// compared without stopping at the first difference.
bool run_token_matches(const std::filesystem::path& workflows_dir, std::int64_t workflow, std::string_view token);

bool stop_requested(const std::filesystem::path& workflows_dir, std::int64_t workflow);
bool force_requested(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// Removes `stop`, then `force`; errors are ignored.
void clear_stop_requests(const std::filesystem::path& workflows_dir, std::int64_t workflow);

// `step` holds the running shell step's process group; errors are ignored.
void write_step_group(const std::filesystem::path& workflows_dir, std::int64_t workflow, std::int64_t group);
[[nodiscard]] std::expected<void, std::string> remove_step_file(const std::filesystem::path& workflows_dir,
                                                                std::int64_t workflow);
// Kills the group named in `step` when it may be signalled and still has members; the
// result is the line for the log: "killed process group {}", "could not kill process
// group {}: {}" or "no step process".
std::string kill_step_process_group(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// A group id that may be signalled: from 2 to 2^31 - 1 and not this program's id.
bool signallable_group(std::int64_t group);

// The user's Stop: false when nobody runs the workflow, true once `stop` is written.
[[nodiscard]] std::expected<bool, std::string> stop_workflow_run(const std::filesystem::path& workflows_dir,
                                                                 std::int64_t workflow);
// The user's Force stop: `stop` and `force`, the step's group killed, the open runs
// closed as stopped and the lock freed at once, whether or not the runner reacts.
[[nodiscard]] std::expected<bool, std::string> force_stop_workflow_run(const std::filesystem::path& workflows_dir,
                                                                       std::int64_t workflow);

}  // namespace bm::workflow
