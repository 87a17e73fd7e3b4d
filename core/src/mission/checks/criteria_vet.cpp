#include "mission/checks/criteria_vet.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include "agent/engine.h"
#include "system/log.h"
#include "system/shell_words.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kShellWords[] = {
    "cd",    "echo",   "printf", "test",   "[",     "[[",    "true",  "false", "export", "set",     "unset",
    "exit",  "return", "source", ".",      "eval",  "exec",  "if",    "then",  "else",   "elif",    "fi",
    "for",   "while",  "until",  "do",     "done",  "case",  "esac",  "!",     "{",      "}",       "time",
    "command", "builtin", "read", "shift", "wait",  "trap",  ":",     "local", "declare", "let",    "type",
};

bool unresolvable(std::string_view word) { return word.find_first_of("$`=*?~<>{}[]\"'\\") != std::string_view::npos; }

bool on_path(std::string_view program, std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    std::string_view dir = search_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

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
      std::error_code ec;
      if (!fs::exists(path, ec)) return fmt::format("the command path {} does not exist", program);
      continue;
    }
    if (!on_path(program, search_path))
      return fmt::format("`{}` is not installed or not on the PATH, so this check can never pass", program);
    if (program == "cargo" && !args.empty() && args[0] == "test") {
      std::size_t names = 0;
      for (std::size_t k = 1; k < args.size() && args[k] != "--"; ++k) {
        if (args[k].starts_with('-')) {
          // Options that take a value keep it out of the name count.
          if (args[k] == "-p" || args[k] == "--package" || args[k] == "--test" || args[k] == "--features" ||
              args[k] == "--bin" || args[k] == "--target")
            ++k;
          continue;
        }
        ++names;
      }
      if (names > 1)
        return std::string("`cargo test` takes one test name before `--`; run several names as several commands");
    }
    bool prefix = std::find(args.begin(), args.end(), "--prefix") != args.end();
    bool vitest = std::find(args.begin(), args.end(), "vitest") != args.end();
    if ((program == "npm" || program == "npx" || program == "pnpm") && prefix && vitest && !changed_folder)
      return std::string("vitest run through --prefix finds no config outside its folder; cd into that folder first");
  }
  return std::nullopt;
}

std::optional<std::string> lint(const std::vector<std::optional<std::string>>& checks, const std::optional<fs::path>& worktree) {
  std::string search_path = agent::agent_search_path();
  std::vector<std::optional<std::string>> reasons(checks.size());
  auto vet = [&](std::size_t i) {
    const auto& check = checks[i];
    if (check && !system::trim(*check).empty()) reasons[i] = refusal_of(*check, worktree, search_path);
  };
  if (checks.size() > 1) {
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

}  // namespace

std::optional<std::string> vet_criteria_checks(const std::vector<std::optional<std::string>>& checks,
                                               const std::optional<fs::path>& worktree) {
  return lint(checks, worktree);
}

}  // namespace bm::mission
