#include "agent/session_host.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "reliability/pid_probe.h"
#include "agent/host_processes.h"
#include "system/log.h"
#include "system/cargo_jobs.h"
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

[[nodiscard]] std::expected<void, std::string> spawn_session_host(const fs::path& zor, const fs::path& socket, const fs::path& cwd,
                                                    unsigned cols, unsigned rows,
                                                    const std::vector<std::string>& command, const EnvList& env) {
  return start_session_host(zor, socket, cwd, static_cast<std::uint16_t>(cols),
                                    static_cast<std::uint16_t>(rows), command, env);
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
  std::optional<std::int32_t> number;
  if (text) {
    std::string_view digits = system::trim(*text);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) number = value;
  }
  // A host that outlived the program that started it may have no pid on record.
  if (!number) return adopt_unrecorded_host(socket);
  pid_t pid = *number;
  if (!reliability::process_exists(pid)) return std::nullopt;
  // A reused pid runs something else: the host's command line names its socket.
  auto args = process_arguments(pid);
  auto host = std::find(args.begin(), args.end(), "host");
  if (host == args.end() || std::next(host) == args.end() || *std::next(host) != socket.string()) return std::nullopt;
  return pid;
}

EnvList cargo_build_jobs() { return system::cargo_build_jobs(); }

}  // namespace bm::agent
