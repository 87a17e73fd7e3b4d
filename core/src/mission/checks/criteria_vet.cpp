/*
 * Judges check commands by their text, looking up programs and paths without running the check.
 * Each command is split into shell segments and words, leading assignments are skipped, and the
 * next word is taken as the program. refusal_of turns this into a refusal text for
 * vet_criteria_checks and lint_check_command, while cargo_test_names and command_on_path walk the
 * same way through each_program. A program that cannot be decided from the text, such as a
 * variable or a relative path after a `cd`, is let through. shell_syntax_error stands apart and
 * asks `sh` itself.
 */
#include "mission/checks/criteria_vet.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "agent/engine.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/shell_words.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

// These builtins, keywords and grouping signs need no file on the PATH, so a segment starting with
// one is not looked up; the words after it in that segment are not examined either.
constexpr std::string_view kShellWords[] = {
    "cd",    "echo",   "printf", "test",   "[",     "[[",    "true",  "false", "export", "set",     "unset",
    "exit",  "return", "source", ".",      "eval",  "exec",  "if",    "then",  "else",   "elif",    "fi",
    "for",   "while",  "until",  "do",     "done",  "case",  "esac",  "!",     "{",      "}",       "time",
    "command", "builtin", "read", "shift", "wait",  "trap",  ":",     "local", "declare", "let",    "type",
};

// A word with an expansion, glob, quote or escape character gets its meaning only from the shell,
// so `$TOOL` or `~/bin/x` is neither looked up nor refused.
bool unresolvable(std::string_view word) { return word.find_first_of("$`=*?~<>{}[]\"'\\") != std::string_view::npos; }

bool on_path(std::string_view program, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    std::string_view dir = search_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // With `/usr/bin::/bin` the empty middle entry is skipped and two folders are tried.
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The names given to `cargo test` before `--`, options that take a value skipped.
std::vector<std::string> cargo_names(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  // `test -p core alpha beta -- gamma` gives alpha and beta: `-p` also skips `core`, and `--` ends
  // the walk. An option with `=`, as in `--test=api`, is one word and skips only itself.
  for (std::size_t k = 1; k < args.size() && args[k] != "--"; ++k) {
    if (args[k].starts_with('-')) {
      if (args[k] == "-p" || args[k] == "--package" || args[k] == "--test" || args[k] == "--features" ||
          args[k] == "--bin" || args[k] == "--target")
        ++k;
      continue;
    }
    names.push_back(args[k]);
  }
  return names;
}

// Walks the segments in order and returns the first refusal, or none. The PATH lookup comes before
// the cargo and vitest rules, so those apply only to programs that were found.
std::optional<std::string> refusal_of(std::string_view check, const std::optional<fs::path>& worktree,
                                      const std::string& search_path) {
  bool changed_folder = false;
  for (auto segment : system::shell_segments(check)) {
    auto words = system::shell_words(segment);
    std::size_t i = 0;
    while (i < words.size() && words[i].find('=') != std::string::npos && !words[i].starts_with('=') &&
           !words[i].starts_with('-'))
      ++i;  // VAR=value before the program
    if (i >= words.size()) continue;
    const std::string& program = words[i];
    std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    // Stays set for the remaining segments: after `cd web && ./run.sh` the folder is no longer
    // known, so relative paths are not looked up and the `--prefix` rule no longer applies.
    if (program == "cd" || program == "pushd") changed_folder = true;
    if (std::find(std::begin(kShellWords), std::end(kShellWords), program) != std::end(kShellWords)) continue;
    if (unresolvable(program)) continue;
    if (program == "findstr" && std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.starts_with('/'); }))
      return fmt::format("`findstr` and its /options are Windows only; use grep in `{}`", program);
    if (program.find('/') != std::string::npos) {
      fs::path path(program);
      if (path.is_relative()) {
        if (!worktree || changed_folder) continue;
        path = *worktree / path;
      }
      // The error_code overload keeps a failed lookup from throwing; it then counts as not
      // existing.
      std::error_code ec;
      if (!fs::exists(path, ec)) return fmt::format("the command path {} does not exist", program);
      continue;
    }
    if (!on_path(program, search_path))
      return fmt::format("`{}` is not installed or not on the PATH, so this check can never pass", program);
    if (program == "cargo" && !args.empty() && args[0] == "test" && cargo_names(args).size() > 1)
      return std::string("`cargo test` takes one test name before `--`; run several names as several commands");
    bool prefix = std::find(args.begin(), args.end(), "--prefix") != args.end();
    bool vitest = std::find(args.begin(), args.end(), "vitest") != args.end();
    if ((program == "npm" || program == "npx" || program == "pnpm") && prefix && vitest && !changed_folder)
      return std::string("vitest run through --prefix finds no config outside its folder; cd into that folder first");
  }
  return std::nullopt;
}

// Collects one optional reason per check and reports the first by index, so the answer does not
// depend on which thread finishes first.
std::optional<std::string> lint(const std::vector<std::optional<std::string>>& checks, const std::optional<fs::path>& worktree) {
  std::string search_path = agent::agent_search_path();
  // Sized before the threads start: each thread writes only its own slot, so no lock is needed.
  std::vector<std::optional<std::string>> reasons(checks.size());
  auto vet = [&](std::size_t i) {
    const auto& check = checks[i];
    if (check && !system::trim(*check).empty()) reasons[i] = refusal_of(*check, worktree, search_path);
  };
  if (checks.size() > 1) {
    // The jthreads join when this block ends, which must happen before the loop below reads the
    // reasons.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < checks.size(); ++i) threads.emplace_back(vet, i);
  } else if (!checks.empty()) {
    vet(0);
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (!reasons[i]) continue;
    system::log_line("mission", fmt::format("criteria lint refused `{}`: {}", *checks[i], *reasons[i]));
    return fmt::format("Criterion #{}: {}", i + 1, *reasons[i]);
  }
  return std::nullopt;
}

// The segments' programs with their arguments, as the shell would start them; the
// flag tells whether a `cd` came before.
template <typename Visit>
void each_program(std::string_view check, Visit visit) {
  bool changed_folder = false;
  for (auto segment : system::shell_segments(check)) {
    auto words = system::shell_words(segment);
    std::size_t i = 0;
    while (i < words.size() && words[i].find('=') != std::string::npos && !words[i].starts_with('=') &&
           !words[i].starts_with('-'))
      ++i;
    if (i >= words.size()) continue;
    std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    if (words[i] == "cd" || words[i] == "pushd") changed_folder = true;
    // The visitor ends the walk by returning true; it sees a `cd` itself with the flag already
    // set.
    if (visit(words[i], args, changed_folder)) return;
  }
}

}  // namespace

std::optional<std::string> lint_check_command(std::string_view check, const std::optional<fs::path>& worktree) {
  if (system::trim(check).empty()) return std::nullopt;
  return refusal_of(check, worktree, agent::agent_search_path());
}

// A shell that cannot be started or runs past 30 seconds gives none, the same as text that parses.
std::optional<std::string> shell_syntax_error(std::string_view check) {
  reliability::ChildCommand command{"sh", {"-n", "-c", std::string(check)}, std::nullopt, {}, {}};
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  if (!out || out->success || out->timed_out) return std::nullopt;
  std::string text(system::trim(out->stderr_bytes));
  return text.empty() ? std::string("the shell refused its syntax") : text;
}

std::optional<std::vector<std::string>> cargo_test_names(std::string_view check) {
  std::optional<std::vector<std::string>> found;
  each_program(check, [&](const std::string& program, const std::vector<std::string>& args, bool) {
    if (program != "cargo" || args.empty() || args[0] != "test") return false;
    auto names = cargo_names(args);
    // One name or none is fine for cargo, so the walk then goes on to later segments.
    if (names.size() > 1) found = std::move(names);
    return found.has_value();
  });
  return found;
}

// Finds the first missing program, with the same exemptions as refusal_of: shell words,
// unresolvable words and relative paths without a known folder make the visitor return false, and
// the walk goes on.
std::optional<MissingCommand> command_on_path(std::string_view check, const std::optional<fs::path>& worktree) {
  std::string search_path = agent::agent_search_path();
  std::optional<MissingCommand> missing;
  each_program(check, [&](const std::string& program, const std::vector<std::string>&, bool changed_folder) {
    if (std::find(std::begin(kShellWords), std::end(kShellWords), program) != std::end(kShellWords)) return false;
    if (unresolvable(program)) return false;
    if (program.find('/') != std::string::npos) {
      fs::path path(program);
      if (path.is_relative()) {
        if (!worktree || changed_folder) return false;
        path = *worktree / path;
      }
      std::error_code ec;
      if (!fs::exists(path, ec)) missing = MissingCommand{program, true};
    } else if (!on_path(program, search_path)) {
      missing = MissingCommand{program, false};
    }
    return missing.has_value();
  });
  return missing;
}

std::optional<std::string> vet_criteria_checks(const std::vector<std::optional<std::string>>& checks,
                                               const std::optional<fs::path>& worktree) {
  return lint(checks, worktree);
}

}  // namespace bm::mission
