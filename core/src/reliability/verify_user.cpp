#include "reliability/verify_user.h"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>

#include "reliability/process.h"
#include "system/log.h"

namespace bm::reliability {

namespace {

// One run of pkcheck: the outcome it decides, or none when the action was not available.
std::optional<VerifyOutcome> ask(std::string_view action) {
  std::vector<std::string> argv = pkcheck_command(action, ::getpid());
  ChildCommand command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  // The tool's own words go where ours go; the dialog is the polkit agent's.
  command.stdin_mode = ChildCommand::Stdin::inherit;
  command.stdout_mode = ChildCommand::Output::inherit;
  command.stderr_mode = ChildCommand::Output::inherit;
  auto ended = run_to_end(command);
  if (!ended) {
    system::log_line("verify", fmt::format("pkcheck could not run: {}", ended.error()));
    return VerifyOutcome::unavailable;
  }
  if (ended->code == 0) return VerifyOutcome::confirmed;
  if (ended->code == 1 || ended->code == 3) return VerifyOutcome::refused;
  system::log_line("verify", fmt::format("polkit action {} is not available", action));
  return std::nullopt;
}

}  // namespace

std::vector<std::string> pkcheck_command(std::string_view action, pid_t pid) {
  return {"pkcheck", "--action-id", std::string(action), "--process", std::to_string(pid), "--allow-user-interaction"};
}

VerifyOutcome verify_user() {
  if (auto decided = ask(kVerifyUserAction)) return *decided;
  return ask(kVerifyUserFallbackAction).value_or(VerifyOutcome::unavailable);
}

}  // namespace bm::reliability
