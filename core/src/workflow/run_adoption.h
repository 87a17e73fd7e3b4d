#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/run_record.h"

namespace bm::workflow {

// What becomes of a run whose runner died: its open records are closed as interrupted,
// a shell step that outlived its runner is left for the next run to take over, and a
// chain of resumed runs is measured so that no run is resumed for ever.

// `adopt` in runs/<workflow>: a shell step that may outlive the app, with the files its
// output and exit code go to.
struct Adoptable {
  std::int64_t run = 0;
  std::int64_t step = 0;  // 0-based index of the step in the run
  std::int64_t group = 0;
  std::string out;
  std::string exit;
  bool operator==(const Adoptable&) const = default;
};

struct StepFiles {
  std::filesystem::path out;
  std::filesystem::path exit;
};

// "<run>.step<k>.out" and "<run>.step<k>.exit" in runs/<workflow>, k counting from 1.
StepFiles shell_step_output_paths(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                  std::int64_t run, std::size_t step_index);
void write_adoptable(const std::filesystem::path& workflows_dir, std::int64_t workflow, const Adoptable& record);
// The record (object or five-element array), or none without a log line.
std::optional<Adoptable> read_adoptable(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// Removes the record's output and exit files (errors ignored), then `adopt`.
[[nodiscard]] std::expected<void, std::string> discard_adoptable(const std::filesystem::path& workflows_dir,
                                                                 std::int64_t workflow);
std::optional<std::int32_t> read_step_exit_code(const Adoptable& record);
// Its output file is there, and it has an exit code or its group still has members.
bool adoptable_step_alive(const Adoptable& record);
// The record when its step can be taken over.
std::optional<Adoptable> adoptable_step(const std::filesystem::path& workflows_dir, std::int64_t workflow);

// Closes the open runs among the 20 newest: with `force` as stopped ("Force stopped."),
// otherwise as interrupted at their running or waiting step. Gives how many it closed.
[[nodiscard]] std::expected<std::size_t, std::string> settle_orphaned_run(const std::filesystem::path& workflows_dir,
                                                                          std::int64_t workflow, bool force);
// A new run replaces a step left to be taken over: its group is killed and the record
// and its files removed.
[[nodiscard]] std::expected<void, std::string> replace_taken_over_step(const std::filesystem::path& workflows_dir,
                                                                       std::int64_t workflow);
// How many interrupted runs, not counting adopted interruptions, come before this one in
// its chain of resumes.
std::size_t resume_chain_depth(const std::filesystem::path& workflows_dir, std::int64_t workflow, const Run& run);
// The output with "Force stopped." (once) on a line of its own at the end.
std::string append_force_stopped_note(std::string_view output);

// The timer's cleanup of a workflow whose lock holder is gone: a shell step that can be
// taken over is left running with its files, anything else is killed; the open runs are
// closed and the lock removed. Gives the number of runs closed.
[[nodiscard]] std::expected<std::size_t, std::string> cleanup_abandoned_run(const std::filesystem::path& workflows_dir,
                                                                            std::int64_t workflow);

}  // namespace bm::workflow
