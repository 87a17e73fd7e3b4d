// Work run in forked children: writers killed midway, and processes that race.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace bm::testing {

// Runs the work in a forked child and gives the child's wait status. With
// `first_write_ends` the child's first byte written to a file ends it (SIGXFSZ), as a
// kill in the middle of a write would; a child that gets through the work is killed
// with SIGKILL, as a kill just after it would be.
int killed_child_status(bool first_write_ends, const std::function<void()>& work);

struct RaceOutcome {
  std::string bytes;       // what the children gave, each child's piece whole
  bool all_exited = true;  // every child exited with status 0
};

// Forks `count` children, releases them at the same moment, and collects the bytes
// each one's work gives (sent whole; keep a piece under 4096 bytes so none interleave).
RaceOutcome race_children(int count, const std::function<std::string()>& work);

// Ends a server the test started as a process-group leader: SIGTERM to the group when
// `terminate` (else the leader is expected to end by itself), and SIGKILL to the group
// once `grace` passes without the leader's exit. The leader is always reaped.
void end_child_group(pid_t leader, std::chrono::milliseconds grace, bool terminate = true);

}  // namespace bm::testing
