/*
 * Runs one criterion's check as a shell command and turns its end into a CheckOutcome.
 * run_criterion_check first honours cancellation, prepares the command and environment, starts the
 * child and gives its two pipes to detached reader threads, then polls for exit, cancellation, the
 * time limit and a stall. A stall means that neither the output count nor the CPU times of the
 * check's processes changed for the stall limit. Each forced end goes through stop_check_tree,
 * which also reaps the child, and all ends meet in the code that gathers the output and words the
 * result.
 */
#include "mission/checks/criterion_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "agent/session_host.h"
#include "mission/checks/check_processes.h"
#include "mission/checks/prebuild.h"
#include "reliability/grading_owner.h"
#include "reliability/process.h"
#include "system/agent_path.h"
#include "system/log.h"
#include "system/memory_info.h"
#include "system/paths.h"
#include "system/text.h"

extern char** environ;

namespace bm::mission {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kPrerunCancelled = "Cancelled prerun check after worktree state changed.";
constexpr std::string_view kGateCancelled = "Cancelled gate check after mission criterion failure.";

void log(std::string_view text) { system::log_line("mission", text); }

std::string who(std::int64_t mission, std::int64_t criterion) {
  return fmt::format("{} check of criterion {}", mission, criterion);
}

// An unset, non-UTF-8 or unparsable value gives none, so the caller's default applies. So does
// anything above 9223372036854 ms, because the conversion to 64-bit nanoseconds would overflow.
std::optional<std::chrono::nanoseconds> env_millis(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  auto ms = system::parse_plus_unsigned<std::uint64_t>(system::trim(value));
  if (!ms || *ms > static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000)) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

// Byte length of the Unicode white-space character at `at`, 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view wide : {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                "\u202f", "\u205f", "\u3000"})
    if (text.substr(at).starts_with(wide)) return wide.size();
  return 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (std::size_t n = space_at(text, at)) at += n;
  return at;
}

std::size_t word_end(std::string_view text, std::size_t at) {
  while (at < text.size() && !space_at(text, at)) ++at;
  return at;
}

// Strips whole runs of either quote from both ends and asks for no matching pair: `alias.x='!sh'`
// loses only its last quote here.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  return text;
}

// The program's environment with the check's changes, as "NAME=value" texts.
class ChildEnv {
 public:
  ChildEnv() {
    for (char** entry = environ; entry && *entry; ++entry) m_entries.emplace_back(*entry);
  }
  void set(std::string_view name, std::string_view value) {
    // Removing first leaves one entry per name, even when the inherited environment already has
    // it.
    remove(name);
    m_entries.push_back(fmt::format("{}={}", name, value));
  }
  void remove(std::string_view name) {
    std::erase_if(m_entries, [&](const std::string& entry) {
      // The `=` must follow the name directly, so removing `GIT_DIR` leaves `GIT_DIRECTORY=x`
      // alone; the size test keeps the index in range.
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
  }
  const std::vector<std::string>& entries() const { return m_entries; }

 private:
  std::vector<std::string> m_entries;
};

// Builds the child's environment in layers where later ones win. The run's extra_env may replace
// the defaults above it, but not the cache switches set to `off` or the pregrade mark, which come
// after it. Moving extra_env to the end would let a run turn those back on.
ChildEnv check_env(const CheckRun& run, const std::string& who_text, bool pregrade) {
  ChildEnv env;
  env.set("PATH", system::agent_search_path(system::CandidateTest::Directory));
  env.set("NO_COLOR", "1");
  for (const char* name : {"FORCE_COLOR", "CLICOLOR_FORCE", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"})
    env.remove(name);
  env.set("GIT_TERMINAL_PROMPT", "0");
  env.set("DEBIAN_FRONTEND", "noninteractive");
  if (run.mission_base && !run.mission_base->empty()) env.set("BRINDLEMOR_MISSION_BASE", *run.mission_base);
  // A level already in this program's environment is inherited as it is; only a missing one is
  // measured.
  if (!std::getenv("BM_MEMORY_PRESSURE")) {
    std::string level = memory_pressure_level();
    log(fmt::format("{}: BM_MEMORY_PRESSURE={}", who_text, level));
    env.set("BM_MEMORY_PRESSURE", level);
  }
  for (const auto& [name, value] : agent::cargo_build_jobs()) env.set(name, value);
  // Inherited values are dropped before extra_env is applied, so the check sees these names only
  // when its own run supplies them.
  for (const char* name : {"BM_PREBUILD_MANIFEST", "BM_PREBUILD_DONE", "BM_MISSION_CARGO_COUNT", "BM_MISSION_CARGO_DONE_FILE"})
    env.remove(name);
  for (const auto& [name, value] : run.extra_env) env.set(name, value);
  for (const char* name : {"BM_PREBUILD_REUSE", "BM_CHECK_CACHE", "BM_MEMCHECK_CACHE", "BM_CHECK_STAMP"}) env.set(name, "off");
  if (pregrade) env.set("BM_PREGRADE", "1");
  return env;
}

// Starts `sh -c command` leading its own group, input from the null device, registered
// with the thread's grading owner.
[[nodiscard]] std::expected<reliability::RunningChild, std::string> spawn_check(const std::string& command,
                                                                  const std::filesystem::path& folder, ChildEnv& env,
                                                                  bool lower_priority) {
  reliability::ChildCommand child;
  child.program = "/bin/sh";
  child.arg0 = "sh";
  child.args = {"-c", command};
  child.cwd = system::strip_verbatim_prefix(folder);
  child.base_env = env.entries();
  child.lower_priority = lower_priority;
  return reliability::start_child(child);
}

// Sorting by pid makes the text independent of the listing order, so two samples differ only when
// a process came, went or used CPU time. Rows 12 `0:01` and 7 `0:00` give `7 0:00`, a line break,
// then `12 0:01`.
std::string signature_of(std::vector<std::pair<pid_t, std::string>> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [pid, time] : rows) {
    if (!text.empty()) text += '\n';
    text += fmt::format("{} {}", pid, time);
  }
  return text;
}

std::string collected(OutputTail& tail) {
  std::string bytes;
  {
    // The lock covers only the copy, so the reader thread is not held up by the text conversion
    // below.
    std::lock_guard lock(tail.mutex);
    bytes = tail.bytes;
  }
  std::string text = system::utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the carriage return of a CRLF pair; a lone one stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Why the polling loop stopped. Only `exited` comes with a wait status worth reading; `prerun` and
// `gate` are the two cancellations and later replace the output with a fixed text.
enum class Ending { none, wait_failed, exited, prerun, gate, timed_out, hung };

}  // namespace

// While this process-wide count is above zero, newly started checks run at lower priority and get
// `BM_PREGRADE=1`. Each check reads it once, so a later change does not touch a running check.
std::atomic<unsigned>& pregrade_counter() {
  static std::atomic<unsigned> counter{0};
  return counter;
}

std::chrono::nanoseconds check_stall_limit() {
  return env_millis("BRINDLEMOR_CHECK_STALL_MS").value_or(std::chrono::seconds(180));
}

// How long to wait for both output pipes to close once the check has ended; 2 seconds unless the
// environment says otherwise.
std::chrono::nanoseconds check_pipe_grace() {
  return env_millis("BRINDLEMOR_CHECK_PIPE_GRACE_MS").value_or(std::chrono::seconds(2));
}

// Unwraps `git -c alias.NAME=!sh NAME rest`, quotes around the alias allowed, and gives none for
// any other shape. With `git -c alias.x='!sh' x run.sh fast` the name is `x` and the tail is
// `run.sh fast`. If run.sh is a file in the folder, the result is `sh run.sh fast`, otherwise the
// tail alone.
std::optional<std::string> without_git_sh_alias(std::string_view check, const std::filesystem::path& folder) {
  std::string_view text = system::trim(check);
  if (!text.starts_with("git")) return std::nullopt;
  std::size_t at = 3;
  if (!space_at(text, at)) return std::nullopt;
  at = skip_spaces(text, at);
  if (!text.substr(at).starts_with("-c")) return std::nullopt;
  at += 2;
  if (!space_at(text, at)) return std::nullopt;
  at = skip_spaces(text, at);
  std::size_t end = word_end(text, at);
  std::string_view word = strip_quotes(text.substr(at, end - at));
  if (word.size() < 6 || !word.starts_with("alias.")) return std::nullopt;
  auto equals = word.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = word.substr(6, equals - 6);
  if (name.empty() || strip_quotes(word.substr(equals + 1)) != "!sh") return std::nullopt;
  std::string_view rest = text.substr(skip_spaces(text, end));
  // The called name must be the alias just defined and must end at a space, so alias `x` does not
  // match a call of `xy`.
  if (!rest.starts_with(name) || !space_at(rest, name.size())) return std::nullopt;
  std::string_view tail = system::trim(rest.substr(name.size()));
  if (tail.empty()) return std::nullopt;
  std::string_view first = tail.substr(0, word_end(tail, 0));
  // A leading option such as `-c` or a script file is an argument for `sh`, so `sh` is put back;
  // anything else is taken as a command of its own.
  if (first.starts_with('-') || is_file_in(folder, strip_quotes(first))) return fmt::format("sh {}", tail);
  return std::string(tail);
}

// Collects the group's members and then their descendants, so a child that moved to another group
// is still found through its parent. The result keeps the order of the rows.
std::vector<reliability::ListedProcess> check_processes_of(const std::vector<reliability::ListedProcess>& rows, pid_t group) {
  std::vector<bool> in(rows.size(), false);
  std::set<pid_t> members;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].group == group || rows[i].pid == group) {
      in[i] = true;
      members.insert(rows[i].pid);
    }
  // Repeats because a child may be listed before its parent: with rows 50 (parent 40), 40 (parent
  // 30) and group 30, the first pass adds 40, the second adds 50 and the third adds nothing and
  // ends.
  for (bool added = true; added;) {
    added = false;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!in[i] && members.contains(rows[i].parent)) {
        in[i] = true;
        members.insert(rows[i].pid);
        added = true;
      }
  }
  std::vector<reliability::ListedProcess> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (in[i]) out.push_back(rows[i]);
  return out;
}

// None means the CPU times are unknown, which differs from an empty list; the polling loop then
// restarts its quiet period instead of counting towards a hang.
std::optional<std::vector<std::pair<pid_t, std::string>>> check_group_cpu_times(pid_t group) {
  auto ps = reliability::list_processes(",time=", std::chrono::seconds(20));
  if (ps.timed_out) {
    system::log_line("checks", fmt::format("ps timed out after {}s reading the processes of check group {}; it is "
                                           "not called hung",
                                           20, group));
    return std::nullopt;
  }
  if (!ps.rows) return std::nullopt;
  std::vector<std::pair<pid_t, std::string>> out;
  for (auto& row : check_processes_of(*ps.rows, group)) out.emplace_back(row.pid, std::move(row.field));
  return out;
}

// Infers the wait from process names: the check has a cargo but no rustc of its own, while a cargo
// or rustc runs outside it. With its own rustc running, the check is compiling and so not waiting.
bool cargo_waits_for_build_lock(const std::vector<reliability::ListedProcess>& rows, pid_t group) {
  std::set<pid_t> mine;
  bool my_cargo = false, my_rustc = false, other_build = false;
  for (const auto& row : check_processes_of(rows, group)) {
    mine.insert(row.pid);
    std::string name = process_base_name(row.field);
    my_cargo = my_cargo || name == "cargo";
    my_rustc = my_rustc || name == "rustc";
  }
  for (const auto& row : rows) {
    if (mine.contains(row.pid)) continue;
    std::string name = process_base_name(row.field);
    other_build = other_build || name == "cargo" || name == "rustc";
  }
  return my_cargo && !my_rustc && other_build;
}

// Stops the check's processes and reaps the child, so the caller must not wait on it again. When
// the process table cannot be read, the processes found through `ps` are signalled here one by
// one, in addition to what stop_job does with the job.
void stop_check_tree(pid_t child, reliability::ProcessJob& job) {
  std::vector<pid_t> listed;
  bool table = reliability::read_process_table().has_value();
  if (!table) {
    if (auto group = check_group_cpu_times(child))
      for (const auto& [pid, time] : *group)
        if (pid > 1 && pid != child) {
          // Pids 0 and 1 are kept out, since `kill` with 0 would signal this program's own group;
          // the child itself is left to the steps below.
          listed.push_back(pid);
          ::kill(pid, SIGTERM);
        }
  }
  std::size_t seen = job.pids.size();
  auto survivors = reliability::stop_job(job, std::chrono::seconds(3));
  seen = std::max(seen, job.pids.size());
  // The child is killed before it is reaped: until then its pid cannot pass to another process.
  for (pid_t pid : listed) ::kill(pid, SIGKILL);
  ::kill(child, SIGKILL);
  int status = 0;
  // Only an interrupted wait is repeated; any other error, such as a child already reaped, ends
  // the loop.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!survivors.empty()) {
    std::string ids;
    for (pid_t pid : survivors) ids += (ids.empty() ? "" : " ") + std::to_string(pid);
    log(fmt::format("stopped check process {}: {} process(es) of it still ran {}s after SIGKILL (held in the kernel): {}",
                    child, survivors.size(), 3, ids));
  } else {
    log(fmt::format("stopped check process {}: {} process(es) of it seen, none left running", child,
                    std::max(seen, listed.size())));
  }
}

// Needs both exit code 75 and a line with `INFRA:`, and returns the first such line trimmed. Exit
// 75 with `boot` and then `INFRA: no disk` gives `INFRA: no disk`; the same text with exit 1 gives
// none and stays an ordinary failure.
std::optional<std::string> check_infra_line(bool exited_normally, std::optional<int> exit_code, std::string_view output) {
  if (!exited_normally || exit_code != 75) return std::nullopt;
  while (!output.empty()) {
    auto newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("INFRA:") != std::string_view::npos) return std::string(system::trim(line));
    if (newline == std::string_view::npos) break;
    output.remove_prefix(newline + 1);
  }
  return std::nullopt;
}

// Keeps the last 700 characters, counted as characters so that no UTF-8 sequence is split: of 1000
// characters the first 300 are skipped.
std::string output_tail(std::string_view text) {
  std::size_t count = system::utf8_char_count(text);
  if (count > 700) {
    std::size_t skip = system::utf8_first_chars(text, count - 700).size();
    text.remove_prefix(skip);
  }
  return std::string(system::trim(text));
}

// Any word other than the two raised levels becomes `normal`, so checks see one of three values.
std::string memory_pressure_level() {
  std::string word = system::current_memory_info().pressure;
  return word == "warning" || word == "critical" ? word : "normal";
}

bool is_file_in(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path path(name);
  if (!path.is_absolute()) path = folder / path;
  // stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
  // path does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `/usr/bin/cargo` and `C:\bin\Cargo.EXE` both become `cargo`, so callers can compare plain names.
std::string process_base_name(std::string_view command) {
  auto slash = command.find_last_of("/\\");
  if (slash != std::string_view::npos) command.remove_prefix(slash + 1);
  std::string name = system::to_lower_ascii(command);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// Picks lines that tell what went wrong: one of the words must occur, in lower case, and the line
// must not start like a test runner's summary. `error: limit exceeded` counts, `test result:
// FAILED. 1 failed` does not.
bool is_failure_line(std::string_view line) {
  bool failing = false;
  for (std::string_view word : {"fail", "error", "assert", "panicked", "expected", "exceed", "slower", "too slow",
                                "over budget", "worse", "regress", "above", "not under"})
    failing = failing || line.find(word) != std::string_view::npos;
  if (!failing) return false;
  for (std::string_view start : {"test result:", "error: test failed", "failures:", "----", "test ", "thread '",
                                 "error: 1 target failed", "error: process didn't exit successfully"})
    if (line.starts_with(start)) return false;
  return true;
}

// Blocks until the check has ended or been stopped. Cancellation and a grading already cut as hung
// are tested before anything starts, so those returns leave no child behind.
CheckOutcome run_criterion_check(const hub::Criterion& criterion, const CheckRun& run) {
  const std::string who_text = who(run.mission, criterion.id);
  CheckOutcome outcome;
  outcome.criterion = criterion.id;
  if (run.prerun_cancel && run.prerun_cancel->load()) {
    log(who_text + " not started: cancelled after worktree state changed");
    outcome.output = kPrerunCancelled;
    return outcome;
  }
  if (run.gate_cancel && run.gate_cancel->load()) {
    log(who_text + " not started: cancelled after mission criterion failure");
    outcome.output = kGateCancelled;
    return outcome;
  }
  if (reliability::grading_cut_as_hung()) {
    log(who_text + " not started: its grading was cut as hung");
    outcome.output = "Not run: the grading was cut as hung and runs again.";
    outcome.detail = "INFRA: the grading was cut as hung";
    return outcome;
  }
  auto start = Clock::now();

  std::string command = criterion.check.value_or("");
  if (auto unwrapped = without_git_sh_alias(command, run.folder)) {
    command = *unwrapped;
    log(fmt::format("{}: ran `{}` without its git sh alias wrapper", who_text, command));
  }
  bool pregrade = pregrade_counter().load() > 0;
  ChildEnv env = check_env(run, who_text, pregrade);
  auto spawned = spawn_check(command, run.folder, env, pregrade);
  if (!spawned) {
    log(fmt::format("{} could not start: {}", who_text, spawned.error()));
    outcome.output = fmt::format("The check could not start: {}", spawned.error());
    outcome.detail = fmt::format("INFRA: the check could not start: {}", spawned.error());
    return outcome;
  }
  pid_t child = spawned->pid;
  // The job begins with the child alone and is refreshed about once a second, so that
  // stop_check_tree has a recent list of processes to stop.
  reliability::ProcessJob job{child, {child}};

  // Shared pointers keep the counter, tails and channel alive for a reader that outlasts this
  // call. Both readers get the same counter and channel, hence the wait for two messages later.
  auto bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto out_tail = std::make_shared<OutputTail>();
  auto err_tail = std::make_shared<OutputTail>();
  auto closed = std::make_shared<PipeEndChannel>();
  // The readers may outlive this call when a background process keeps a pipe open.
  std::thread(pump_check_output, std::move(spawned->out), out_tail, bytes, closed).detach();
  std::thread(pump_check_output, std::move(spawned->err), err_tail, bytes, closed).detach();

  // Samples four times per stall limit, within bounds: 180 s would give 45 s and is cut to 15 s,
  // while 200 ms would give 50 ms and is raised to 100 ms.
  auto interval = std::clamp<std::chrono::nanoseconds>(run.stall_limit / 4, milliseconds(100), std::chrono::seconds(15));
  auto next_sample = start + interval;
  auto next_refresh = start;
  auto quiet_since = start;
  std::uint64_t last_bytes = 0;
  std::optional<std::string> last_signature;
  bool sampled = false;
  Ending ending = Ending::none;
  int wait_status = 0;
  std::uint64_t hung_secs = 0;

  for (;;) {
    auto now = Clock::now();
    if (now >= next_refresh) {
      reliability::refresh_job_pids(job);
      next_refresh = now + std::chrono::seconds(1);
    }
    pid_t done = ::waitpid(child, &wait_status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      log(fmt::format("{} could not be waited on ({}): stopped", who_text, std::strerror(errno)));
      stop_check_tree(child, job);
      ending = Ending::wait_failed;
      break;
    }
    // Exit is tested before cancellation and the time limit, so a check that has already ended
    // keeps its real result even if a limit passed meanwhile.
    if (done == child) {
      ending = Ending::exited;
      break;
    }
    if (run.prerun_cancel && run.prerun_cancel->load()) {
      stop_check_tree(child, job);
      ending = Ending::prerun;
      break;
    }
    if (run.gate_cancel && run.gate_cancel->load()) {
      stop_check_tree(child, job);
      ending = Ending::gate;
      break;
    }
    if (Clock::now() - start > run.time_limit) {
      stop_check_tree(child, job);
      ending = Ending::timed_out;
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
    now = Clock::now();
    // Exit and cancellation are polled every 20 ms or so, but sampling starts a `ps` and therefore
    // waits for its own interval.
    if (now < next_sample) continue;
    next_sample = now + interval;

    // Read before the `ps` call, so output that arrives while it runs shows up as a change in the
    // next sample.
    std::uint64_t count = bytes->load();
    auto cpu = check_group_cpu_times(child);
    // Unknown CPU times are no proof of a stall: the quiet period restarts, and the cleared
    // signature makes the next good sample a new baseline.
    if (!cpu) {
      quiet_since = now;
      last_signature.reset();
      sampled = true;
      continue;
    }
    std::string signature = signature_of(std::move(*cpu));
    // The first sample, new output or any change in the processes or their CPU times counts as
    // life.
    if (!sampled || count != last_bytes || !last_signature || signature != *last_signature) {
      quiet_since = now;
      last_bytes = count;
      last_signature = std::move(signature);
      sampled = true;
      continue;
    }
    // With a 180 s limit and the last change seen at 30 s, the first sample at or after 210 s gets
    // past this line.
    if (now - quiet_since < run.stall_limit) continue;
    auto quiet = std::chrono::duration<double>(now - quiet_since).count();
    auto rows = reliability::list_processes(",comm=", std::chrono::seconds(20)).rows;
    // If this listing fails, waiting for the lock cannot be shown and the check is stopped as
    // hung.
    if (rows && cargo_waits_for_build_lock(*rows, child)) {
      log(fmt::format("{} quiet for {:.0f}s while its cargo waits for the build lock another cargo holds; not called hung",
                      who_text, quiet));
      // The wait for the lock earns another full stall limit, counted from after the listing.
      quiet_since = Clock::now();
      continue;
    }
    auto quiet_now = Clock::now() - quiet_since;
    if (quiet_now >= run.stall_limit) {
      double secs = std::chrono::duration<double>(quiet_now).count();
      log(fmt::format("{} printed nothing and used no CPU for {:.0f}s: stopped as hung", who_text, secs));
      stop_check_tree(child, job);
      hung_secs = static_cast<std::uint64_t>(secs);
      ending = Ending::hung;
      break;
    }
  }

  // The shell's exit does not close the pipes while a background process still holds them, so the
  // wait is bounded and whatever the readers have stored by then is used.
  auto grace = check_pipe_grace();
  if (!closed->wait_for(2, std::chrono::duration_cast<milliseconds>(grace))) {
    // Messages may still arrive after the wait gave up; the min keeps the unsigned subtraction
    // from wrapping below zero.
    std::size_t open = 2 - std::min<std::size_t>(2, closed->received());
    log(fmt::format("{} still had {} open output pipe(s) {:.1f}s after exit; returning collected output", who_text, open,
                    std::chrono::duration<double>(grace).count()));
  }
  // All standard output comes before all standard error, so the order between the two streams is
  // not kept.
  std::string output = collected(*out_tail) + collected(*err_tail);

  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  bool cancelled = ending == Ending::prerun || ending == Ending::gate;
  bool exited_normally = ending == Ending::exited && WIFEXITED(wait_status);
  // A child killed by a signal has a nonzero wait status and so cannot pass.
  outcome.passed = ending == Ending::exited && wait_status == 0;
  // Stops made by this function are not the check's own report, so no `INFRA:` line is looked for
  // after them. A failed wait gets this far but yields none, as there is no exit code.
  if (!outcome.passed && !cancelled && ending != Ending::timed_out && ending != Ending::hung)
    outcome.detail = check_infra_line(exited_normally, exited_normally ? std::optional<int>(WEXITSTATUS(wait_status))
                                                                       : std::nullopt,
                                      output);
  if (outcome.passed) outcome.output.clear();
  else if (ending == Ending::prerun) outcome.output = kPrerunCancelled;
  else if (ending == Ending::gate) outcome.output = kGateCancelled;
  else outcome.output = output_tail(output);
  // Added after the tail was cut, so the notice is not lost from a long output; the trim removes
  // the leading line break when there was no output.
  if (ending == Ending::timed_out)
    outcome.output = std::string(system::trim(fmt::format(
        "{}\nStopped after {} seconds.", outcome.output,
        std::chrono::duration_cast<std::chrono::seconds>(run.time_limit).count())));
  if (ending == Ending::hung)
    outcome.output = std::string(system::trim(fmt::format(
        "{}\nStopped as hung: it printed nothing and used no CPU for {} seconds (a deadlock, a prompt or a lock it "
        "waited on).",
        outcome.output, hung_secs)));

  // A timed out or hung check carries no detail and is worded as `failed`; the suffix below tells
  // the two apart.
  std::string_view verdict = outcome.passed ? "passed"
                             : cancelled    ? "cancelled"
                             : outcome.detail ? "could not start (infrastructure error)"
                                              : "failed";
  std::string_view suffix = ending == Ending::timed_out ? " (timed out)"
                            : ending == Ending::hung    ? " (hung)"
                            : ending == Ending::prerun  ? " (worktree state changed)"
                            : ending == Ending::gate    ? " (mission criterion failed)"
                                                        : "";
  log(fmt::format("{} {} in {:.1f}s{}", who_text, verdict, outcome.seconds, suffix));
  if (outcome.detail) log(fmt::format("{} infrastructure error: {}", who_text, *outcome.detail));
  return outcome;
}

}  // namespace bm::mission
