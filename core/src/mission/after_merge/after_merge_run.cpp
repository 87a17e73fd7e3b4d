/*
 * Holds what the step, its check and the heavy work have in common. run_after_merge_script wraps
 * one line for the shell, runs it up to a time limit and turns the result into a ScriptRun;
 * callers hand it the prefix from shell_command_prefix or the options and the variables from
 * after_merge_env. The other functions decide whether scripts may run at all and put their words
 * on the mission's ticket. Nothing is remembered between calls.
 */
#include "mission/after_merge/after_merge_run.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "hub/issue_store.h"
#include "mission/after_merge/after_merge_env.h"
#include "mission/checks/grade_setting.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/paths.h"
#include "system/text.h"
#include "workflow/step_process.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

void log_mission(const std::string& message) { system::log_line("mission", message); }

// The first choice is a file created under a fresh name. If that fails, only a name is made up
// from the process id and the time, and the shell's redirection creates the file.
fs::path stderr_file() {
  fs::path tmp = system::data_dir() / "tmp";
  if (system::ensure_parent_dir(tmp)) {
    if (auto file = system::create_temp_file(tmp, "bm-after-merge", ".err")) return file->path;
  }
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return tmp / fmt::format("bm-after-merge-{}-{}.err", ::getpid(), now > 0 ? now : 0.0);
}

}  // namespace

std::string pick_ui_text(std::string_view korean, std::string_view english) {
  return std::string(system::ui_is_korean() ? korean : english);
}

std::string ticket_text(const AfterMergeJob& job) { return job.ticket.value_or("(no ticket)"); }

std::vector<std::string> last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  // A line feed at the end adds no empty line, but blank lines inside count. "a\n\nb\n" gives "a",
  // "" and "b", so a count of 2 keeps "" and "b".
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

bool names_regular_file(const fs::path& path) {
  // The error_code form does not throw for a missing or unreadable path.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> shell_command_prefix() {
  std::string shell = workflow::user_shell();
  // The lines built here rely on POSIX quoting and redirection, so any other shell gives way to
  // /bin/sh. -l makes it a login shell, which reads the user's profile.
  return {system::posix_shell(shell) ? shell : "/bin/sh", "-l", "-c"};
}

ScriptRun run_after_merge_script(const fs::path& repository, const std::vector<std::string>& prefix,
                                 std::string_view line, EnvList env, std::chrono::seconds limit) {
  // Both the time limit and the reported seconds count from here, preparation included.
  auto start = std::chrono::steady_clock::now();
  fs::path err = stderr_file();
  std::vector<std::string> command = prefix;
  // A login profile may set PATH afresh: the scripts' PATH goes back in front, for a
  // shell that reads the POSIX text that does it.
  const bool keep = !prefix.empty() && system::posix_shell(prefix.front());
  // A line "sh x.sh" becomes sh x.sh 2>"$BRINDLEMOR_AFTER_MERGE_ERR", after the PATH text if there
  // is one. The file's path travels in the environment, so spaces or quotes in it need no
  // escaping.
  command.push_back(fmt::format("{}{} 2>\"${}\"", keep ? system::keep_path_prefix(system::KeptPath::AfterMerge) : "",
                                line, "BRINDLEMOR_AFTER_MERGE_ERR"));
  std::string path;
  for (const auto& [name, value] : env)
    if (name == "PATH") path = value;
  // Empty removes it, so a value from outside never stands in.
  env.emplace_back(system::kept_path_variable(system::KeptPath::AfterMerge), path);
  std::string err_text = err.string();
  std::replace(err_text.begin(), err_text.end(), '\\', '/');
  env.emplace_back("BRINDLEMOR_AFTER_MERGE_ERR", err_text);
  workflow::StepCommand step;
  step.args = std::move(command);
  step.folder = repository;
  step.env = std::move(env);
  step.grace = std::chrono::seconds(5);
  step.stop_requested = workflow::stop_at(start + limit);
  auto result = workflow::spawn_step_process(step);
  ScriptRun run;
  {
    // A file that was never created reads as empty text, for example when the shell did not start.
    std::ifstream in(err, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    run.stderr_text = system::utf8_lossy(bytes.str());
  }
  std::error_code ec;
  // Removed after a failed start too; an error in removing it is ignored.
  fs::remove(err, ec);
  if (result) {
    run.stdout_text = system::utf8_lossy(result->output);
    run.error = result->wait_error;
    // A script ended at its limit has no exit code of its own.
    if (!result->stopped) run.exit_code = result->exit_code;
    run.timed_out = result->stopped;
  } else {
    run.error = result.error();
  }
  // A missing exit code is not equal to 0, so a script that did not start or was stopped does not
  // pass.
  run.passed = run.exit_code == 0 && !run.timed_out;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

bool after_merge_tests_on(const AfterMergeJob& job, std::string_view work) {
  // The home lies two folders above the hub: /d/hubs/p gives /d. A path too short for that, such
  // as hubs/p, falls back to the default data folder.
  fs::path data = job.hub.parent_path().parent_path();
  if (job.hub.parent_path().empty() || data.empty()) data = system::data_dir();
  if (mission::grade_missions_on(data)) return true;
  log_mission(fmt::format("[after-merge] mission {} {}: {} not run: automatic tests are off for this home", job.mission,
                          ticket_text(job), work));
  return false;
}

std::string mission_ticket_label(const fs::path& hub, std::int64_t mission) {
  // Archived issues are searched as well. Issue 12 under prefix AB gives "AB-12"; a mission 7
  // without an issue gives "#7".
  if (auto n = hub::find_issue_number_with_archive(hub, mission)) return fmt::format("{}-{}", hub::ticket_prefix(hub), *n);
  return fmt::format("#{}", mission);
}

void post_after_merge_comment(const fs::path& hub, std::int64_t mission, const std::string& text) {
  auto n = hub::find_issue_number_with_archive(hub, mission);
  // A comment needs a ticket to sit on; without one the text is dropped and only the log says so.
  if (!n) {
    log_mission(fmt::format("[after-merge] mission {}: comment not kept: the mission has no ticket", mission));
    return;
  }
  std::string key = fmt::format("{}-{}", hub::ticket_prefix(hub), *n);
  auto added = hub::add_issue_comment(hub, *n, "Brindlemor", text, true);
  if (added)
    log_mission(fmt::format("[after-merge] mission {}: comment kept on {}", mission, key));
  else
    log_mission(fmt::format("[after-merge] mission {}: comment not kept on {}: {}", mission, key, added.error()));
}

EnvList after_merge_env(const AfterMergeJob& job, const AfterMergeOptions& options) {
  return mission::after_merge_environment(job.branch, job.changed_files, job.hub, job.mission,
                                          options.saved_variables);
}

}  // namespace bm::mission
