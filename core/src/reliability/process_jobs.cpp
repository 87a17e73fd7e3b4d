/*
 * Stops a job by scanning /proc again and again and signalling what is still alive. Each round of
 * stop_job calls refresh_job_pids, which adds what it finds to the job, so a process seen once is
 * followed even after it leaves the group. The job is changed without a lock, so one thread at a
 * time may work on it.
 */
#include "reliability/process_jobs.h"

#include <optional>
#include <signal.h>

#include <thread>

#include "reliability/process_owner.h"

namespace bm::reliability {

namespace {

// A zombie counts as gone: no signal ends it, only its parent's wait removes it.
bool alive(pid_t pid, const std::vector<ProcessRow>& table) {
  for (const auto& row : table)
    if (row.pid == pid) return row.state != 'Z' && row.state != 'X';
  return false;
}

void signal_all(const ProcessJob& job, const std::vector<pid_t>& pids, int signal) {
  // Without the guard, group 1 would become kill(-1), every process we may signal, and group 0 our
  // own group.
  if (job.group > 1) ::kill(-job.group, signal);
  for (pid_t pid : pids)
    if (pid > 1) ::kill(pid, signal);
}

}  // namespace

std::optional<std::vector<ProcessRow>> read_process_table() {
  auto scanned = scan_proc_stat();
  if (!scanned) return std::nullopt;
  std::vector<ProcessRow> rows;
  rows.reserve(scanned->size());
  for (const ProcStat& stat : *scanned)
    rows.push_back(ProcessRow{static_cast<pid_t>(stat.pid), static_cast<pid_t>(stat.parent),
                              static_cast<pid_t>(stat.group), stat.state});
  return rows;
}

std::vector<pid_t> refresh_job_pids(ProcessJob& job) {
  auto table = read_process_table();
  if (!table) return {};
  std::set<pid_t> live;
  for (const auto& row : *table) {
    if (row.state == 'Z' || row.state == 'X') continue;
    if ((job.group > 1 && row.group == job.group) || job.pids.contains(row.pid)) live.insert(row.pid);
  }
  job.pids.insert(live.begin(), live.end());
  return {live.begin(), live.end()};
}

std::vector<pid_t> stop_job(ProcessJob& job, std::chrono::nanoseconds limit) {
  signal_all(job, refresh_job_pids(job), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The limit starts after the 200 ms grace.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> left;
  for (;;) {
    left = refresh_job_pids(job);
    // Ids the job knew but the table no longer shows alive are gone.
    if (auto table = read_process_table()) {
      std::vector<pid_t> living;
      for (pid_t pid : left)
        if (alive(pid, *table)) living.push_back(pid);
      left = std::move(living);
    }
    if (left.empty()) return left;
    signal_all(job, left, SIGKILL);
    // Checked after the kill, so even a zero limit gets one SIGKILL round.
    if (std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace bm::reliability
