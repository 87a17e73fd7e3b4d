/*
 * Runs a shell command under a time limit, boils the result down to a CheckRun, and judges from
 * that record alone whether a failed check was itself broken. run_check_on_two_trees calls
 * run_check_once for both folders; mechanical_failure takes a finished run and looks at its exit
 * code first, then at its text. Because the output is cut before it is judged, a phrase can match
 * only within the last 700 characters. No state is kept here between runs, so two can go on at the
 * same moment.
 */
#include "mission/checks/single_check.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "agent/engine.h"
#include "reliability/process.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mission::single_check {
namespace {

namespace fs = std::filesystem;

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

// The last `count` characters, never cutting one.
std::string last_chars(const std::string& text, std::size_t count) {
  std::size_t chars = system::utf8_char_count(text);
  if (chars <= count) return text;
  std::size_t skip = chars - count;
  std::size_t at = 0;
  // Each round passes one whole character: its first byte, then the continuation bytes (10xxxxxx)
  // after it. With 702 characters and a count of 700, two rounds run and the cut falls on the
  // first byte of the third character.
  while (skip > 0 && at < text.size()) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    --skip;
  }
  return text.substr(at);
}

std::string joined_output(const std::string& out, const std::string& err) {
  std::string all = out;
  // The added line break keeps the last line of standard output from merging with the first of
  // standard error, which matters to ran_tests because it looks at how lines begin.
  if (!out.empty() && !err.empty() && out.back() != '\n') all += '\n';
  all += err;
  // Invalid bytes are replaced before the cut, so last_chars counts characters on well-formed
  // text.
  return last_chars(system::utf8_lossy(all), kKeptOutputChars);
}

std::string status_reason(int code, const std::string& output) {
  return output.empty() ? fmt::format("exited with status {}", code)
                        : fmt::format("exited with status {}: {}", code, output);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A vite `define` constant such as __APP_VERSION__: capitals, digits and underscores
// between two pairs of underscores.
bool is_define_constant(std::string_view word) {
  // More than four characters are needed so that something is left between the underscores: "____"
  // is refused, while "__APP_VERSION__" (15 characters) leaves the 11 of "APP_VERSION" to be
  // checked.
  if (word.size() <= 4 || !word.starts_with("__") || !word.ends_with("__")) return false;
  for (char c : word.substr(2, word.size() - 4))
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Looks for a test summary line, such as "  tests  3 passed (3)", as proof that tests really ran.
// The text must already be in lower case, since the words are compared exactly.
bool ran_tests(std::string_view lowered) {
  for (auto line : system::lines_of(lowered)) {
    std::string_view rest = line;
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    if (rest.starts_with("tests ") && !contains(rest, "no tests") && (contains(rest, "passed") || contains(rest, "failed")))
      return true;
  }
  return false;
}

// Needs the output in its original case, because the marker and the capitals of the constant are
// matched exactly. Every "ReferenceError: " is tried in turn, so an ordinary undefined name
// earlier in the output does not hide a constant further on.
std::optional<std::string> vitest_without_config(const std::string& output) {
  constexpr std::string_view marker = "ReferenceError: ";
  for (std::size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
    std::size_t start = at + marker.size();
    std::size_t end = start;
    while (end < output.size() && !std::isspace(static_cast<unsigned char>(output[end]))) ++end;
    std::string_view word(output.data() + start, end - start);
    std::size_t after = end;
    while (after < output.size() && std::isspace(static_cast<unsigned char>(output[after]))) ++after;
    if (is_define_constant(word) && std::string_view(output).substr(after).starts_with("is not defined"))
      return fmt::format(
          "vitest ran no test: `ReferenceError: {} is not defined`, a vite `define` constant, so the run did not load "
          "the package's vite config (run vitest from inside that folder): {}",
          word, output);
  }
  return std::nullopt;
}

// Entries must be in lower case, as they are searched for in lowered output. Their order counts
// too: the first one found is the one named in the reason.
constexpr std::array<std::string_view, 16> kMechanicalPhrases = {
    "command not found",
    "is not recognized as an internal or external command",
    "내부 또는 외부 명령, 실행할 수 있는 프로그램",
    "syntax error",
    "unknown option",
    "unrecognized option",
    "illegal option",
    "invalid option",
    "unexpected eof",
    "unexpected token",
    "error: unexpected argument",
    "error: unrecognized subcommand",
    "error: no test target named",
    "error: no bin target named",
    "error: no example target named",
    "did not match any packages",
};

}  // namespace

CheckRun run_check_once(std::string_view command, std::string_view folder, std::chrono::nanoseconds limit,
                        bool record_hung) {
  std::string where = system::strip_verbatim_prefix(fs::path(std::string(folder))).string();
  std::error_code ec;
  // The error_code form makes an unreadable path count as "not a directory" instead of throwing.
  if (where.empty() || !fs::is_directory(where, ec)) where = temp_folder();

  reliability::ChildCommand child = agent::command_with_agent_path("sh", {"-c", std::string(command)});
  child.cwd = fs::path(where);
  // With no input to read, a command that asks a question meets end of file instead of waiting for
  // the time limit.
  child.stdin_mode = reliability::ChildCommand::Stdin::null;
  child.env_set.insert(child.env_set.end(), {{"GIT_TERMINAL_PROMPT", "0"},
                                             {"DEBIAN_FRONTEND", "noninteractive"},
                                             {"BM_LINT_PROBE", "1"},
                                             {"BM_WIN_LF_DONE", where},
                                             {"NO_COLOR", "1"}});
  // The colour variables could bring back escape codes in spite of NO_COLOR and split the phrases
  // searched for later. The GIT_ ones would point git at another repository or index than that of
  // the folder the command runs in.
  for (const char* name : {"FORCE_COLOR", "CLICOLOR_FORCE", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"})
    child.env_remove.emplace_back(name);

  CheckRun run;
  auto outcome = reliability::wait_with_timeout(child, limit, record_hung);
  if (!outcome) {
    run.output = last_chars(system::utf8_lossy(outcome.error()), kKeptOutputChars);
    // 127 is the shell's own code for a command it cannot find, so a command that never started
    // goes through the same branch of mechanical_failure.
    run.exit = 127;
    return run;
  }
  run.output = joined_output(outcome->stdout_bytes, outcome->stderr_bytes);
  run.timed_out = outcome->timed_out;
  // After a timeout the exit stays empty, so a code left by the killed process is not taken for a
  // result.
  if (!run.timed_out) run.exit = outcome->code;
  return run;
}

std::pair<CheckRun, CheckRun> run_check_on_two_trees(std::string_view command, std::string_view worktree,
                                                     std::string_view base_tree, std::chrono::nanoseconds limit) {
  std::optional<CheckRun> worktree_run;
  std::optional<std::thread> worker;
  try {
    // If the thread cannot be created, emplace throws and both `worker` and `worktree_run` stay
    // empty; the latter is what later asks for the second run.
    worker.emplace([&] { worktree_run = run_check_once(command, worktree, limit, true); });
  } catch (const std::exception&) {
    // No thread to be had: the worktree runs after the base tree, below.
  }
  CheckRun base_run = run_check_once(command, base_tree, limit, true);
  // The join must come before `worktree_run` is read, because the worker writes it without a lock.
  if (worker) worker->join();
  if (!worktree_run) worktree_run = run_check_once(command, worktree, limit, true);
  return {std::move(*worktree_run), std::move(base_run)};
}

// The order of the tests decides the answer: timeouts first, then the exit codes that settle the
// matter, and the text last. An empty exit equals none of the numbers, so such a run is judged by
// its text.
std::optional<std::string> mechanical_failure(const CheckRun& run) {
  if (run.timed_out) return std::nullopt;
  const std::string text = system::to_lower_ascii(run.output);
  if (run.exit == 127) {
    // A missing path is not held against the check: "sh: ./run.sh: No such file or directory" with
    // 127 gives no reason, while "foo: command not found" does.
    if (contains(text, "no such file or directory") && !contains(text, "command not found")) return std::nullopt;
    return status_reason(127, run.output);
  }
  if (run.exit == 126 || run.exit == 2) return status_reason(*run.exit, run.output);
  if (run.exit == 0) return std::nullopt;
  // Asked only when the output speaks of no tests or failed suites and nothing shows that a test
  // ran. Without a match the phrases below still get their turn.
  if ((contains(text, "no tests") || contains(text, "failed suites")) && !contains(text, "failed tests") &&
      !ran_tests(text))
    if (auto reason = vitest_without_config(run.output)) return reason;
  for (std::string_view phrase : kMechanicalPhrases)
    if (contains(text, phrase)) return fmt::format("{}: {}", phrase, run.output);
  return std::nullopt;
}

std::string exit_text(const std::optional<int>& exit) {
  return exit ? fmt::format("Some({})", *exit) : std::string("None");
}

}  // namespace bm::mission::single_check
