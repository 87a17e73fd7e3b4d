// What one check batch shares between its runner and its worker threads: the cargo
// gate, the output tails of check children and their descendants' process records.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace bm::mission {

// Cargo checks of a batch wait on it while a shared prebuild runs.
struct CargoGate {
  std::mutex mutex;
  std::condition_variable changed;  // notify_all after every change
  bool prebuild_done = true;        // guarded by mutex; false only while a prebuild is pending
};

// The kept end of one output pipe of a check child; written by its reader thread only.
struct OutputTail {
  std::mutex mutex;
  std::string bytes;  // guarded by mutex
};

// The runner's receiving end of "a pipe has ended" messages; senders share it.
class PipeEndChannel {
 public:
  void send();
  // Blocks until `count` messages have arrived in all, or the wait passes.
  bool wait_for(std::size_t count, std::chrono::milliseconds wait);
  std::size_t received();

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::size_t m_count = 0;  // guarded by m_mutex
};
using PipeEndSender = std::shared_ptr<PipeEndChannel>;

// One descendant of a check child seen in the process table.
struct ProcessEntry {
  std::uint64_t started = 0;  // the kernel's start time, so a reused id is never taken for it
};
using ProcessRecord = std::map<pid_t, ProcessEntry>;

// Adds every process now descending from child to the record (never this program, 0 or 1).
void track_check_processes(ProcessRecord& record, pid_t child);
// SIGTERM to the child's descendants, a short wait, SIGKILL to them; then the child is
// killed and reaped, and what the record still holds is killed. With a name, one log
// line says which check child was stopped.
void stop_check_process_tree(pid_t child, const std::string* name, ProcessRecord& record);

}  // namespace bm::mission
