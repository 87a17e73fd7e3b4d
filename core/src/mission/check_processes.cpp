/*
 * Tracks and kills the process tree of a check child, using parent links from the process table
 * and start times from /proc. Calls to track_check_processes fill a record while the tree is
 * intact; stop_check_process_tree signals the live tree, reaps the child and then goes through
 * that record for processes the parent links no longer reach. Separately, PipeEndChannel counts
 * messages under a mutex and lets a waiter sleep until a total is reached.
 */
#include "mission/check_processes.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "git/worktree_processes.h"
#include "system/log.h"

namespace bm::mission {

namespace {

constexpr auto kTermGrace = std::chrono::milliseconds(200);

// Takes one snapshot of the parent links and walks it outwards from child, which is itself left
// out of the result.
std::vector<pid_t> descendants_of(pid_t child) {
  std::map<pid_t, pid_t> parents;
  for (auto id : git::list_process_ids())
    if (auto parent = git::parent_process_id(id)) parents[static_cast<pid_t>(id)] = static_cast<pid_t>(*parent);
  std::vector<pid_t> found;
  std::vector<pid_t> frontier{child};
  while (!frontier.empty()) {
    pid_t at = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, parent] : parents) {
      if (parent != at || pid <= 1 || pid == ::getpid() || pid == child) continue;
      // A process already found is not queued again, so the walk ends even if the snapshot, read
      // one process at a time, holds a loop.
      if (std::find(found.begin(), found.end(), pid) != found.end()) continue;
      found.push_back(pid);
      frontier.push_back(pid);
    }
  }
  return found;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot.
std::uint64_t start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 may itself contain spaces and parentheses, so counting starts
  // after the last ')', where field 3 comes first.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

}  // namespace

void PipeEndChannel::send() {
  {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  m_arrived.notify_all();
}

bool PipeEndChannel::wait_for(std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  // The count is never taken back, so messages sent before the wait began count too.
  return m_arrived.wait_for(lock, wait, [&] { return m_count >= count; });
}

std::size_t PipeEndChannel::received() {
  std::lock_guard lock(m_mutex);
  return m_count;
}

void track_check_processes(ProcessRecord& record, pid_t child) {
  for (pid_t pid : descendants_of(child)) record.emplace(pid, ProcessEntry{start_time(pid)});
}

void stop_check_process_tree(pid_t child, const std::string* name, ProcessRecord& record) {
  if (name) system::log_line("mission", fmt::format("stopping check {} (pid {}) and its processes", *name, child));
  // Listed before any signal goes out, because killing a parent re-parents its children and they
  // would no longer be found below child.
  auto live = descendants_of(child);
  for (pid_t pid : live) ::kill(pid, SIGTERM);
  if (!live.empty()) std::this_thread::sleep_for(kTermGrace);
  for (pid_t pid : live) ::kill(pid, SIGKILL);
  if (child > 1) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Descendants that left the child's tree (re-parented to init) are still on record.
  for (const auto& [pid, entry] : record)
    if (pid > 1 && pid != ::getpid() && pid != child && entry.started != 0 && start_time(pid) == entry.started)
      ::kill(pid, SIGKILL);
}

}  // namespace bm::mission
