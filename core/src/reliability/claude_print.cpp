/*
 * Runs the claude program once through the child-process helper and turns each way it can go wrong
 * into one sentence, tested in the order start, time limit, exit status.
 */
#include "reliability/claude_print.h"

#include <fmt/format.h>

#include "reliability/process.h"
#include "system/text.h"

namespace bm::reliability {

std::expected<std::string, std::string> run_claude_print(const std::vector<std::string>& args, std::string prompt,
                                                         std::string_view search_path,
                                                         const std::filesystem::path& folder,
                                                         std::chrono::seconds limit) {
  // Looked up here, not by the child: a relative PATH entry would name the child's folder.
  const std::string program = find_program("claude", search_path).value_or("claude");
  ChildCommand command;
  command.program = program;
  command.args = args;
  command.cwd = folder;
  command.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"},
                     {"PYTHONIOENCODING", "utf-8"},
                     {"PATH", std::string(search_path)}};
  auto ran = wait_with_input(command, std::move(prompt), limit, true);
  if (!ran) return std::unexpected("Claude did not start: " + ran.error());
  // Tested before the exit status, so that a run cut off at the limit is reported as that.
  if (ran->timed_out) return std::unexpected(fmt::format("Claude took more than {} seconds.", limit.count()));
  if (!ran->success) {
    // Both streams are joined, standard output first, so a message on either one is shown; the cut
    // below counts characters, not bytes, and keeps a UTF-8 character whole.
    const std::string said(system::trim(ran->stdout_bytes + "\n" + ran->stderr_bytes));
    std::string tail;
    if (!said.empty()) tail = ": " + std::string(system::utf8_first_chars(said, 200));
    return std::unexpected(fmt::format("Claude exited with status {}{}", ran->code.value_or(-1), tail));
  }
  return std::move(ran->stdout_bytes);
}

}  // namespace bm::reliability
