#include "reliability/process_jobs.h"

#include <dirent.h>
#include <signal.h>

#include <string>
#include <thread>

#include "system/posix.h"
#include "system/text.h"

namespace bm::reliability {

namespace {

std::optional<ProcessRow> read_stat(pid_t pid) {
  // A process may end while its file is read; that is an error value, never an exception.
  auto read = system::posix::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name may hold blanks and parentheses; the fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(close + 2);
  ProcessRow row;
  row.pid = pid;
  row.state = rest.empty() ? '?' : rest[0];
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 4) {
    auto blank = rest.find(' ');
    fields.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (fields.size() < 3) return std::nullopt;
  auto parent = system::parse_plus_unsigned<pid_t>(fields[1]);
  auto group = system::parse_plus_unsigned<pid_t>(fields[2]);
  if (!parent || !group) return std::nullopt;
  row.parent = *parent;
  row.group = *group;
  return row;
}

bool alive(pid_t pid, const std::vector<ProcessRow>& table) {
  for (const auto& row : table)
    if (row.pid == pid) return row.state != 'Z' && row.state != 'X';
  return false;
}

void signal_all(const ProcessJob& job, const std::vector<pid_t>& pids, int signal) {
  if (job.group > 1) ::kill(-job.group, signal);
  for (pid_t pid : pids)
    if (pid > 1) ::kill(pid, signal);
}

}  // namespace

std::optional<std::vector<ProcessRow>> read_process_table() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<ProcessRow> rows;
  while (dirent* entry = ::readdir(proc)) {
    auto pid = system::parse_plus_unsigned<pid_t>(entry->d_name);
    if (!pid || entry->d_name[0] == '+') continue;
    if (auto row = read_stat(*pid)) rows.push_back(*row);
  }
  ::closedir(proc);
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
    if (std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace bm::reliability
