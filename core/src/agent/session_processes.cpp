/*
 * Finds the processes below a session's terminal host and ends them. One `ps` run becomes a
 * pid-to-parent map, which is turned round and walked down from a root into a plain pid list.
 * Ending works on such a list, handed in by the caller, and not on a fresh walk: children of an
 * ended process get another parent, so a later walk from the root would miss them. Liveness is
 * asked with signal 0, and finished children are collected first where the code waits, since an
 * uncollected one still answers.
 */
#include "agent/session_processes.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <thread>

#include "reliability/process.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 25ms;
// `ps` answers in well under a second; the limit only guards a hung one.
constexpr auto kPsLimit = 10s;

// Collects a finished child of this program so it stops counting as alive.
void reap(std::uint32_t pid) {
  // waitpid reads pid 0 as any child in the caller's process group, so a 0 here could take the
  // exit status of an unrelated child.
  if (pid == 0) return;
  // WNOHANG returns at once while the child still runs. For a pid that is no child of this program
  // the call just fails, so it may be made for any target.
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
}

const char* signal_name(int signal) { return signal == SIGKILL ? "SIGKILL" : "SIGTERM"; }

// One signal to every target, each process group that is not shared with this
// program or the host signalled once.
void signal_targets(const std::string& id, const std::vector<std::uint32_t>& targets, int signal, pid_t own_group,
                    std::optional<pid_t> host_group) {
  std::set<pid_t> signalled;
  for (std::uint32_t pid : targets) {
    reap(pid);
    if (pid == 0 || !pid_alive(pid)) continue;
    pid_t group = ::getpgid(static_cast<pid_t>(pid));
    // A failed getpgid gives -1 and lands here too. Negating such a value for a group signal would
    // be wrong: kill reads -1 as every process it may signal and 0 as the caller's own group.
    // Members of a shared group get the signal one by one, so the host and this program are
    // spared.
    if (group <= 1 || group == own_group || (host_group && group == *host_group)) {
      ::kill(static_cast<pid_t>(pid), signal);
      system::log_line("session", fmt::format("{}: closing: {} sent to pid {}", id, signal_name(signal), pid));
      continue;
    }
    // With pids 501 and 502 both in group 501, the first sends the signal to the whole group and
    // the second stops here.
    if (!signalled.insert(group).second) continue;
    ::kill(-group, signal);
    system::log_line("session", fmt::format("{}: closing: {} sent to process group {} (pid {})", id,
                                            signal_name(signal), group, pid));
  }
}

}  // namespace

bool pid_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  // EPERM still proves that the process exists; it only belongs to somebody else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::uint32_t> read_host_pid(const fs::path& folder) {
  auto text = system::posix::read_file(folder / "host.pid");
  if (!text) return std::nullopt;
  return system::parse_plus_unsigned<std::uint32_t>(system::trim(*text));
}

ProcessTable parse_ps_parent_map(const std::string& output) {
  ProcessTable table;
  std::istringstream lines(system::utf8_lossy(output));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pid_text, parent_text;
    // A line with fewer than two fields is passed over, as is one whose fields are not both
    // numbers. The line "  501   1" becomes table[501] = 1.
    if (!(fields >> pid_text >> parent_text)) continue;
    auto pid = system::parse_plus_unsigned<std::uint32_t>(pid_text);
    auto parent = system::parse_plus_unsigned<std::uint32_t>(parent_text);
    if (pid && parent) table[*pid] = *parent;
  }
  return table;
}

ProcessTable ps_parent_map() {
  reliability::ChildCommand ps;
  ps.program = "/bin/ps";
  ps.args = {"-axo", "pid=,ppid="};
  auto outcome = reliability::wait_with_timeout(ps, kPsLimit, false);
  // With an empty table a walk from a root of 2 or more still gives the root itself, so the caller
  // gets a list of one.
  if (!outcome) return {};
  return parse_ps_parent_map(outcome->stdout_bytes);
}

// Depth first with an explicit stack. With 11 and 12 under 10, and 13 under 11, root 10 gives 10,
// 12, 11, 13: the child pushed last is taken first. The root is listed even when the table does
// not hold it.
std::vector<std::uint32_t> process_tree_in(const ProcessTable& table, std::uint32_t root) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (auto [pid, parent] : table)
    if (pid != parent && parent != 0) children[parent].push_back(pid);
  std::vector<std::uint32_t> tree;
  std::vector<std::uint32_t> stack{root};
  std::set<std::uint32_t> visited;
  while (!stack.empty()) {
    std::uint32_t pid = stack.back();
    stack.pop_back();
    // `visited` ends the walk should the parent links form a loop, and pids 0 and 1 never enter
    // the tree.
    if (pid < 2 || !visited.insert(pid).second) continue;
    tree.push_back(pid);
    if (auto found = children.find(pid); found != children.end())
      stack.insert(stack.end(), found->second.begin(), found->second.end());
  }
  return tree;
}

std::vector<std::uint32_t> process_tree(std::uint32_t root) {
  if (root < 2) return {};
  return process_tree_in(ps_parent_map(), root);
}

// The deadline is looked at after a full pass, so the pids are checked at least once even with a
// limit of zero. An empty list counts as gone at once.
bool wait_pids_gone(const std::vector<std::uint32_t>& pids, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all_gone = true;
    for (std::uint32_t pid : pids) {
      reap(pid);
      if (pid_alive(pid)) {
        all_gone = false;
        break;
      }
    }
    if (all_gone) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::vector<std::uint32_t> terminate_session_tree(const std::string& id, bool had_host, std::uint32_t host_pid,
                                                  const std::vector<std::uint32_t>& tree) {
  auto own = static_cast<std::uint32_t>(::getpid());
  pid_t own_group = ::getpgrp();
  std::optional<pid_t> host_group;
  // Asked before any signal goes out, because the group can no longer be looked up once the host
  // has ended and been collected. A failed lookup leaves -1, which the test for at least 2 further
  // down keeps out of the group kill.
  if (had_host) host_group = ::getpgid(static_cast<pid_t>(host_pid));
  std::vector<std::uint32_t> targets;
  for (std::uint32_t pid : tree)
    if (pid >= 2 && pid != own && !(had_host && pid == host_pid)) targets.push_back(pid);

  signal_targets(id, targets, SIGTERM, own_group, host_group);
  if (!targets.empty() && !wait_pids_gone(targets, 2s)) {
    system::log_line("session",
                     fmt::format("{}: closing: still running {} ms after SIGTERM; sending SIGKILL", id, 2000));
    // Each call starts with an empty set of signalled groups, so a group that got SIGTERM can get
    // SIGKILL now. Targets that have ended since are skipped.
    signal_targets(id, targets, SIGKILL, own_group, host_group);
  }

  if (had_host && host_pid >= 2 && host_pid != own) {
    reap(host_pid);
    if (pid_alive(host_pid)) {
      ::kill(static_cast<pid_t>(host_pid), SIGTERM);
      system::log_line("session",
                       fmt::format("{}: closing: SIGTERM sent to its host pid {} so the pty closes", id, host_pid));
    }
    if (!wait_pids_gone({host_pid}, 1500ms)) {
      // The group goes first and the host pid is then killed by itself, which covers a host whose
      // group is unknown or shared with this program.
      if (host_group && *host_group >= 2 && *host_group != own_group) ::kill(-*host_group, SIGKILL);
      ::kill(static_cast<pid_t>(host_pid), SIGKILL);
      system::log_line("session", fmt::format("{}: closing: SIGKILL sent to its host pid {}", id, host_pid));
    }
  }

  // The answer of this last wait is not needed, as the list is built anew pid by pid. The waits
  // add up to about 4.5 s at most: 2 s, 1.5 s and 1 s.
  std::vector<std::uint32_t> last = targets;
  if (had_host) last.push_back(host_pid);
  wait_pids_gone(last, 1s);
  std::vector<std::uint32_t> left;
  for (std::uint32_t pid : last) {
    reap(pid);
    if (pid != 0 && pid_alive(pid)) left.push_back(pid);
  }
  return left;
}

void kill_leftover_processes(const std::string& id, const std::vector<std::uint32_t>& pids) {
  pid_t own_group = ::getpgrp();
  auto own = static_cast<std::uint32_t>(::getpid());
  std::set<pid_t> killed;
  for (std::uint32_t pid : pids) {
    if (pid == 0 || !pid_alive(pid)) continue;
    pid_t group = ::getpgid(static_cast<pid_t>(pid));
    // With pids 700 and 701 in group 700, the first kills the whole group. If 701 is still alive
    // when its turn comes, the group is already in `killed` and it gets a SIGKILL of its own
    // below.
    if (group >= 2 && group != own_group && !killed.contains(group)) {
      ::kill(-group, SIGKILL);
      killed.insert(group);
      system::log_line("sleeping", fmt::format("{}: ended process group {} of pid {} still running after the host went",
                                               id, group, pid));
    } else if (pid != own && pid_alive(pid)) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      system::log_line("sleeping", fmt::format("{}: ended pid {} still running after the host went", id, pid));
    }
  }
}

}  // namespace bm::agent
