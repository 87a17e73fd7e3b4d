// The process table and process-group jobs: what check runners stop when a check ends
// abnormally, found again from /proc as its processes come and go.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace bm::reliability {

struct ProcessRow {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';
};

// Every process of /proc, or nothing when /proc cannot be read.
std::optional<std::vector<ProcessRow>> read_process_table();

// A process group and the ids seen in it.
struct ProcessJob {
  pid_t group = 0;
  std::set<pid_t> pids;
};

// The job's live processes (members of its group and ids it already knew); the job
// keeps them. Empty when the table cannot be read.
std::vector<pid_t> refresh_job_pids(ProcessJob& job);

// SIGTERM to the group and its ids, 200 ms, then SIGKILL rounds every 50 ms until none
// is left or the limit passed; gives the ids still alive.
std::vector<pid_t> stop_job(ProcessJob& job, std::chrono::nanoseconds limit);

}  // namespace bm::reliability
