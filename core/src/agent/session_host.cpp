#include "agent/session_host.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "reliability/pid_probe.h"
#include "system/log.h"
#include "system/memory_waits.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

void apply_env_list(const EnvList& env, reliability::ChildCommand& command) {
  for (const auto& [name, value] : env) {
    auto drop = [&](auto& list, auto same) { list.erase(std::remove_if(list.begin(), list.end(), same), list.end()); };
    drop(command.env_set, [&](const auto& pair) { return pair.first == name; });
    drop(command.env_remove, [&](const auto& removed) { return removed == name; });
    if (value.empty())
      command.env_remove.push_back(name);
    else
      command.env_set.emplace_back(name, value);
  }
}

std::expected<void, std::string> spawn_session_host(const fs::path& zor, const fs::path& socket, const fs::path& cwd,
                                                    unsigned cols, unsigned rows,
                                                    const std::vector<std::string>& command, const EnvList& env) {
  std::string id = socket.parent_path().filename().string();
  std::string socket_text = socket.string();
  if (socket_text.size() > kMaxSocketPath) {
    system::log_line("host", fmt::format("{}: not started: socket path of {} bytes is over {}", id, socket_text.size(),
                                         kMaxSocketPath));
    return std::unexpected("The session folder's path is too long: " + socket_text);
  }
  reliability::ChildCommand child;
  child.program = zor.string();
  child.args = {"host", socket_text, cwd.string(), std::to_string(cols), std::to_string(rows), "--"};
  child.args.insert(child.args.end(), command.begin(), command.end());
  apply_env_list({{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"}}, child);
  apply_env_list(env, child);
  system::log_line("host", fmt::format("{}: starting {} with {} argument(s) in {} at {}x{}", id,
                                       command.empty() ? std::string() : command.front(),
                                       command.empty() ? 0 : command.size() - 1, cwd.string(), cols, rows));
  // The host forks its daemon and exits once the socket listens; this only bounds a stuck start.
  auto outcome = reliability::wait_with_timeout(child, std::chrono::seconds(30), false);
  if (!outcome) return std::unexpected("The session could not be started: " + outcome.error());
  if (!outcome->success) {
    std::string errors(system::trim(system::utf8_lossy(outcome->stderr_bytes)));
    std::string status = outcome->timed_out ? std::string("a time-out")
                         : outcome->code    ? fmt::format("exit code {}", *outcome->code)
                                            : std::string("a signal");
    system::log_line("host", fmt::format("{}: host exited with {} before serving: {}", id, status, errors));
    return std::unexpected("The session could not be started. " + errors);
  }
  system::log_line("host", fmt::format("{}: serving on {}", id, socket_text));
  return {};
}

namespace {

std::vector<std::string> process_arguments(pid_t pid) {
  auto bytes = system::posix::read_file(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> args;
  if (!bytes) return args;
  std::size_t start = 0;
  while (start < bytes->size()) {
    auto end = bytes->find('\0', start);
    if (end == std::string::npos) end = bytes->size();
    args.push_back(bytes->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::optional<pid_t> live_host_pid(const fs::path& socket) {
  fs::path folder = socket.parent_path();
  if (system::posix::stat(folder / "exit")) return std::nullopt;
  auto text = system::posix::read_file(folder / "host.pid");
  if (!text) return std::nullopt;
  std::string_view digits = system::trim(*text);
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  if (!reliability::process_exists(pid)) return std::nullopt;
  // A reused pid runs something else: the host's command line names its socket.
  auto args = process_arguments(pid);
  auto host = std::find(args.begin(), args.end(), "host");
  if (host == args.end() || std::next(host) == args.end() || *std::next(host) != socket.string()) return std::nullopt;
  return pid;
}

EnvList cargo_build_jobs() { return system::cargo_build_jobs(); }

}  // namespace bm::agent
