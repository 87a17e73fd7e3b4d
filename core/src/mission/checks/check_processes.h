// What one check batch shares between its runner and its worker threads: the cargo
// gate and the output tails of its check children.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

}  // namespace bm::mission
