/*
 * Checks the launcher's arguments, runs the companion as a child process and waits for it. The
 * child's output is collected and written to err once the wait is over, and its exit code becomes
 * the result.
 */
#include "run_workflow_cli.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "agent/session_helpers.h"
#include "reliability/process.h"
#include "system/log.h"

namespace bm::app {

namespace {

// Beyond the longest run the execution budget allows (six hours).
constexpr std::chrono::hours kRunLimit{7};

// A leading sign is dropped first because from_chars takes no "+". Comparing the end pointer
// refuses "12x", and the error code refuses a number too large for 64 bits.
bool is_workflow_id(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int run_workflow_cli(std::span<const std::string> args, std::ostream& err) {
  bool retry = false;
  std::vector<std::string> rest;
  for (const auto& arg : args) {
    // The flag may stand before, between or after the two other arguments, and giving it twice is
    // the same as once.
    if (arg == "--retry")
      retry = true;
    else
      rest.push_back(arg);
  }
  if (rest.size() != 2 || !is_workflow_id(rest[1])) {
    system::log_line("routine-launcher",
                     fmt::format("refused: want <project> <id> [--retry], got {} argument(s)", args.size()));
    return 2;
  }
  auto zor = agent::find_zor_binary();
  if (!zor) return 1;
  reliability::ChildCommand command;
  command.program = zor->string();
  command.args = {"workflow", "run", rest[0], rest[1]};
  if (retry) command.args.emplace_back("--retry");
  // Errors join the normal output, so stdout_bytes below carries both.
  command.stderr_mode = reliability::ChildCommand::Output::to_stdout;
  auto ended = reliability::wait_with_timeout(command, kRunLimit, true);
  if (!ended) {
    system::log_line("routine-launcher", fmt::format("could not start {}: {}", zor->string(), ended.error()));
    return 1;
  }
  err << ended->stdout_bytes << std::flush;
  return ended->code.value_or(1);
}

}  // namespace bm::app
