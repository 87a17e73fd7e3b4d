#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::mission {

// What every after-merge script run shares: the merged mission, the options fixed for
// it, running one script line under the user's shell, and the issue comment.

struct AfterMergeJob {
  std::string branch;                      // the target branch that received the merge
  std::filesystem::path repository;        // its checkout; the scripts run here
  std::vector<std::string> changed_files;
  std::filesystem::path hub;
  std::optional<std::string> ticket;
  std::int64_t mission = 0;
};

struct AfterMergeOptions {
  std::optional<std::vector<std::string>> command_prefix;  // none: shell_command_prefix
  std::chrono::seconds step_limit{1800};
  std::chrono::seconds heavy_limit{2400};
  bool wait_quiet = true;
  bool saved_variables = true;
};

struct ScriptRun {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> error;
  std::optional<int> exit_code;
  bool timed_out = false;
  bool passed = false;
  double seconds = 0;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs `line` with the prefix in the repository, its standard error sent into a private
// temporary file that is read back and removed.
ScriptRun run_after_merge_script(const std::filesystem::path& repository, const std::vector<std::string>& prefix,
                                 std::string_view line, EnvList env, std::chrono::seconds limit);
// The user's shell when it is a known POSIX one, else /bin/sh; then -l -c.
std::vector<std::string> shell_command_prefix();
bool after_merge_tests_on(const AfterMergeJob& job, std::string_view work);
void post_after_merge_comment(const std::filesystem::path& hub, std::int64_t mission, const std::string& text);
std::string mission_ticket_label(const std::filesystem::path& hub, std::int64_t mission);
std::string pick_ui_text(std::string_view korean, std::string_view english);
// "(no ticket)" when the job has none.
std::string ticket_text(const AfterMergeJob& job);
// The environment of the job's scripts.
EnvList after_merge_env(const AfterMergeJob& job, const AfterMergeOptions& options);
// Whether the path, links followed, names a regular file; any error counts as no.
bool names_regular_file(const std::filesystem::path& path);
// The last `count` lines of a text.
std::vector<std::string> last_lines(std::string_view text, std::size_t count);

}  // namespace bm::mission
