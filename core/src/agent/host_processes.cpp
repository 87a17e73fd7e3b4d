#include "agent/host_processes.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "git/submodules.h"
#include "reliability/process.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

std::string session_name(const fs::path& socket_path) { return socket_path.parent_path().filename().string(); }

// Signal 0 reaches it, or is refused only because it belongs to someone else.
bool signal_reaches(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::optional<std::int32_t> parse_i32(std::string_view text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The recorded host: nothing when `host.pid` is missing, unreadable or not a number.
std::optional<std::int32_t> recorded_pid(const fs::path& folder) {
  auto text = system::posix::read_file(folder / "host.pid");
  if (!text) return std::nullopt;
  return parse_i32(system::trim(*text));
}

bool unix_socket_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The socket a process serves when its command line is that of a terminal host.
std::optional<std::string> served_socket(pid_t pid) {
  auto bytes = system::posix::read_file(fmt::format("/proc/{}/cmdline", pid));
  if (!bytes) return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view word = rest.substr(0, end);
    if (!word.empty()) words.push_back(system::utf8_lossy(word));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return host_socket_in_command_line(words);
}

}  // namespace

std::optional<std::string> host_socket_in_command_line(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  std::string_view first = words[0];
  if (auto slash = first.find_last_of("/\\"); slash != std::string_view::npos) first.remove_prefix(slash + 1);
  std::string name = system::to_lower_ascii(first);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "zor" || name == "brindlemor-zor") {
    if (words.size() < 3 || words[1] != "host") return std::nullopt;
    return words[2];
  }
  if (name == "brindlemor-host" && words.size() >= 2) return words[1];
  return std::nullopt;
}

namespace {

// The first step of both questions: nothing decided yet when `host.pid` gives no number.
std::optional<bool> recorded_answer(const fs::path& socket_path) {
  fs::path folder = socket_path.parent_path();
  if (folder.empty()) return false;
  if (system::posix::stat(folder / "exit")) return false;
  auto pid = recorded_pid(folder);
  if (!pid) return std::nullopt;
  return *pid > 0 && signal_reaches(*pid);
}

}  // namespace

std::optional<pid_t> adopt_unrecorded_host(const fs::path& socket_path) {
  if (!unix_socket_at(socket_path)) return std::nullopt;
  std::error_code error;
  fs::directory_iterator entries("/proc", error);
  if (error) return std::nullopt;
  const pid_t self = ::getpid();
  std::optional<pid_t> host;
  for (const auto& entry : entries) {
    auto pid = parse_i32(entry.path().filename().string());
    if (!pid || *pid < 2 || *pid == self) continue;
    auto candidate = served_socket(*pid);
    if (candidate && git::paths_match(*candidate, socket_path)) {
      host = *pid;
      break;
    }
  }
  if (!host || !signal_reaches(*host)) return std::nullopt;
  (void)system::write_file_atomic(socket_path.parent_path() / "host.pid", std::to_string(*host));
  system::log_line("host", fmt::format("{}: adopted live host pid {} for socket without {}", session_name(socket_path), *host,
                               "host.pid"));
  return host;
}

bool live_host_at(const fs::path& socket_path) {
  if (auto answer = recorded_answer(socket_path)) return *answer;
  return adopt_unrecorded_host(socket_path).has_value();
}

bool host_pid_alive(const fs::path& socket_path) {
  if (auto answer = recorded_answer(socket_path)) return *answer;
  return unix_socket_at(socket_path);
}

std::optional<double> last_output_time(const fs::path& session_folder) {
  auto text = system::posix::read_file(session_folder / "output");
  if (!text) return std::nullopt;
  std::string_view number = system::trim(*text);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

[[nodiscard]] std::expected<void, std::string> start_session_host(const fs::path& companion, const fs::path& socket_path,
                                                    const fs::path& cwd, std::uint16_t cols, std::uint16_t rows,
                                                    const std::vector<std::string>& command,
                                                    const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string name = session_name(socket_path);
  const std::string socket_text = socket_path.string();
  if (socket_text.size() > kHostSocketPathLimit) {
    system::log_line("host", fmt::format("{}: not started: socket path of {} bytes is over {}", name, socket_text.size(),
                                 kHostSocketPathLimit));
    return std::unexpected("The session folder's path is too long: " + socket_text);
  }
  reliability::ChildCommand host;
  host.program = companion.string();
  host.args = {"host", socket_text, cwd.string(), std::to_string(cols), std::to_string(rows), "--"};
  host.args.insert(host.args.end(), command.begin(), command.end());
  host.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"}};
  // In order: the last entry of a name wins, an empty value takes the variable away.
  for (const auto& [variable, value] : env) {
    std::erase_if(host.env_set, [&](const auto& pair) { return pair.first == variable; });
    std::erase(host.env_remove, variable);
    if (value.empty())
      host.env_remove.push_back(variable);
    else
      host.env_set.emplace_back(variable, value);
  }
  host.stdout_mode = reliability::ChildCommand::Output::null;
  system::log_line("host", fmt::format("{}: starting {} with {} argument(s) in {} at {}x{}", name, companion.string(),
                               command.size(), cwd.string(), cols, rows));
  // The host returns once its socket serves, leaving the terminal server behind; the limit
  // only bounds a start that never gets there.
  auto ran = reliability::wait_with_timeout(host, std::chrono::seconds(30), false);
  if (!ran) {
    system::log_line("host", fmt::format("{}: {} did not run: {}", name, companion.string(), ran.error()));
    return std::unexpected("The session could not be started: " + ran.error());
  }
  if (ran->success) {
    system::log_line("host", fmt::format("{}: serving on {}", name, socket_text));
    return {};
  }
  std::string errors(system::trim(system::utf8_lossy(ran->stderr_bytes)));
  std::string status = ran->timed_out ? std::string("a time-out")
                       : ran->code    ? std::to_string(*ran->code)
                                      : std::string("a signal");
  system::log_line("host", fmt::format("{}: host exited with {} before serving: {}", name, status, errors));
  return std::unexpected("The session could not be started. " + errors);
}

}  // namespace bm::agent
