#include "mission/launch/headless_agent.h"

#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/engine.h"
#include "reliability/duration_text.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTailBytes = 2000;
constexpr std::size_t kLoggedTail = 400;

struct AgentEnd {
  int status = -1;  // the wait status, -1 when it could not be had
  bool timed_out = false;
  std::string tail;  // the last bytes of standard output and error, as they came
};

void keep_tail(std::string& tail, const char* bytes, std::size_t size) {
  tail.append(bytes, size);
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

// Reads what one pipe has; a closed or broken pipe leaves the poll set.
void read_ready(pollfd& entry, std::string& tail) {
  if (entry.fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
  char buffer[8192];
  ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
  if (n > 0)
    keep_tail(tail, buffer, static_cast<std::size_t>(n));
  else if (n == 0 || errno != EINTR)
    entry.fd = -1;
}

// True once the child has exited; it stays a zombie, so its group id cannot go to
// another process before the group is ended.
bool exited(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // nothing left to wait for
  }
}

// Keeps the output's tail while the agent runs (an agent may talk for hours), then ends
// its group, whatever of it is left, and reaps it.
AgentEnd wait_for_agent(reliability::RunningChild& child, Clock::time_point deadline) {
  AgentEnd end;
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  while (!exited(child.pid)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      end.timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200))) > 0)
      for (auto& entry : fds) read_ready(entry, end.tail);
  }
  reliability::end_process_group(child.pid);
  // What the ended group wrote last; a process that left the group may hold a pipe, so
  // nothing here waits.
  for (int round = 0; round < 64 && (fds[0].fd >= 0 || fds[1].fd >= 0) && ::poll(fds, 2, 0) > 0; ++round)
    for (auto& entry : fds) read_ready(entry, end.tail);
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(child.pid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (reaped == child.pid) end.status = status;
  return end;
}

std::string exit_text(int status) {
  if (status >= 0 && WIFEXITED(status)) return fmt::format("exit {}", WEXITSTATUS(status));
  if (status >= 0 && WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return "an unknown end";
}

}  // namespace

bool run_headless_agent(const std::filesystem::path& data, const MissionLaunch& launch,
                        const AgentCommandProvider& agent_command, const HeadlessAgentOptions& options) {
  const auto& [mission, plan] = launch;
  auto log = [&](const std::string& message) {
    system::log_line("mission", fmt::format("{}: {}", mission.id, message));
  };
  auto command = agent_command ? agent_command(launch) : std::nullopt;
  if (!command || command->empty()) {
    log(fmt::format("no command for {}", plan.engine));
    return false;
  }
  std::vector<std::string> args(command->begin() + 1, command->end());
  reliability::ChildCommand child = agent::command_with_agent_path(command->front(), std::move(args));
  child.cwd = plan.folder;
  child.stdin_mode = reliability::ChildCommand::Stdin::null;
  // The agent's own companion tools must find the same data folder, and the guards of
  // the project tell an agent's git from the user's by BRINDLEMOR_AGENT.
  child.env_set.emplace_back("BRINDLEMOR_HOME", data.string());
  child.env_set.emplace_back("BRINDLEMOR_AGENT", plan.engine);
  child.env_set.emplace_back("ZOR_ENGINE", plan.engine);
  child.env_set.emplace_back("BRINDLEMOR_PROJECT", plan.project_folder);

  log(fmt::format("agent {} runs without a window in {} ({}, request {} chars)", plan.agent_label, plan.folder.string(),
                  plan.engine, plan.prompt.size()));
  const auto began = Clock::now();
  auto started = reliability::start_child(child);
  if (!started) {
    log(fmt::format("agent {} could not start: {}: {}", plan.agent_label, command->front(), started.error()));
    return false;
  }
  AgentEnd end = wait_for_agent(*started, began + options.limit);
  const std::string taken = reliability::exact_duration_text(Clock::now() - began);
  if (end.timed_out) {
    log(fmt::format("agent {} stopped at its time limit after {}", plan.agent_label, taken));
    return false;
  }
  if (end.status >= 0 && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
    log(fmt::format("agent {} ended well after {}", plan.agent_label, taken));
    return true;
  }
  const bool cut = end.tail.size() > kLoggedTail;
  std::string tail(system::trim(system::utf8_lossy(cut ? end.tail.substr(end.tail.size() - kLoggedTail) : end.tail)));
  if (cut && !tail.empty()) tail = "…" + tail;
  log(fmt::format("agent {} ended with {} after {}{}", plan.agent_label, exit_text(end.status), taken,
                  tail.empty() ? std::string() : ": " + tail));
  return false;
}

}  // namespace bm::mission
