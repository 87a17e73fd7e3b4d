/*
 * Runs gh once as a child process and sorts the outcome into three cases. A failed start and a
 * passed time limit become a sentence in the interface language; a run that ended becomes a GhRun,
 * even when gh itself failed. Callers therefore have to look at ok as well as at the expected
 * value.
 */
#include "agent/gh_run.h"

#include <fmt/format.h>

#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::agent {

[[nodiscard]] std::expected<GhRun, std::string> run_gh(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& folder, std::string_view search_path,
                                         std::string_view branch, std::chrono::milliseconds limit) {
  reliability::ChildCommand command;
  command.program = program;
  command.args = args;
  command.cwd = folder;
  // No one can answer a prompt here, so gh is told not to ask. PATH is set so that programs gh
  // starts are looked up in the agent's folders too.
  command.env_set = {{"GH_PROMPT_DISABLED", "1"},
                     {"AGY_CLI_DISABLE_AUTO_UPDATE", "true"},
                     {"PYTHONIOENCODING", "utf-8"},
                     {"PATH", std::string(search_path)}};
  // Anything that reads input meets its end at once instead of waiting until the time limit.
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  bool korean = system::ui_is_korean();
  auto ran = reliability::wait_with_timeout(command, limit, false);
  if (!ran)
    return std::unexpected(fmt::format("{}: {}",
                                       korean ? "GitHub CLI(gh)를 실행하지 못했습니다. 설치하고 'gh auth login'으로 "
                                                "로그인해 주세요"
                                              : "The GitHub CLI (gh) did not run. Install it and sign in with 'gh "
                                                "auth login'",
                                       ran.error()));
  // Only the first argument goes into the log and the sentence; the list may be empty, and front()
  // needs an element.
  std::string first = args.empty() ? std::string() : args.front();
  double seconds = std::chrono::duration<double>(limit).count();
  if (ran->timed_out) {
    system::log_line("publish", fmt::format("gh {} for {} timed out after {:.1f}s; refused, retried by itself", first,
                                            branch, seconds));
    return std::unexpected(fmt::format("{} ({}s, gh {}). {}",
                                       korean ? "GitHub CLI(gh)가 제한 시간 안에 응답하지 않았습니다"
                                              : "The GitHub CLI (gh) did not answer in time",
                                       seconds, first, korean ? "잠시 후 자동으로 다시 시도합니다." : "It is retried by itself."));
  }
  // Both streams are joined, so a caller searching the text need not know which one gh wrote to.
  return GhRun{ran->success,
               system::utf8_lossy(ran->stdout_bytes) + "\n" + system::utf8_lossy(ran->stderr_bytes)};
}

}  // namespace bm::agent
