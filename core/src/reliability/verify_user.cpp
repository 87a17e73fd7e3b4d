#include "reliability/verify_user.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "reliability/process.h"
#include "system/log.h"

namespace bm::reliability {

namespace {

constexpr const char* kOwnAction = "dev.brindlemor.verify-user";
constexpr const char* kExecAction = "org.freedesktop.policykit.exec";
// The user may take a while over the password dialog.
constexpr std::chrono::seconds kLimit{300};

struct Asked {
  bool started = false;
  std::optional<int> code;  // none: a signal or the limit
  std::string error;
};

Asked ask(const char* action) {
  reliability::ChildCommand command;
  command.program = "pkcheck";
  command.args = {"--action-id", action, "--process", std::to_string(::getpid()), "--allow-user-interaction"};
  auto outcome = reliability::wait_with_timeout(command, kLimit, false);
  if (!outcome) return {false, std::nullopt, outcome.error()};
  return {true, outcome->code, {}};
}

}  // namespace

VerifyOutcome verify_user() {
  Asked first = ask(kOwnAction);
  if (!first.started) {
    system::log_line("verify", fmt::format("pkcheck could not run: {}", first.error));
    return VerifyOutcome::could_not_ask;
  }
  if (first.code == 0) return VerifyOutcome::confirmed;
  if (first.code == 1) return VerifyOutcome::refused;
  if (first.code == 3) return VerifyOutcome::dismissed;
  system::log_line("verify", fmt::format("polkit action {} is not available", kOwnAction));
  Asked second = ask(kExecAction);
  if (!second.started) {
    system::log_line("verify", fmt::format("pkcheck could not run: {}", second.error));
    return VerifyOutcome::could_not_ask;
  }
  if (second.code == 0) return VerifyOutcome::confirmed;
  if (second.code == 1) return VerifyOutcome::refused;
  if (second.code == 3) return VerifyOutcome::dismissed;
  return VerifyOutcome::could_not_ask;
}

}  // namespace bm::reliability
