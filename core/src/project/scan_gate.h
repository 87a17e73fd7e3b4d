#pragma once
#include <chrono>
#include <cstddef>
#include <optional>

namespace bm::project {

// How many sidebar git scans may run at once in the whole process, and how many worker
// threads one parallel read starts: half the processors, from 1 to 4.
std::size_t scan_thread_limit();
std::size_t scan_thread_limit_for(std::optional<std::size_t> processors);

// A place in the process-wide state scan gate; giving it back (dropping it) wakes one
// waiter.
class ScanPlace {
 public:
  ScanPlace() = default;
  ScanPlace(ScanPlace&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
  ScanPlace& operator=(ScanPlace&&) = delete;
  ScanPlace(const ScanPlace&) = delete;
  ~ScanPlace() { release(); }
  void release();

 private:
  friend std::optional<ScanPlace> acquire_scan_gate(std::size_t limit);
  explicit ScanPlace(bool held) : m_held(held) {}
  bool m_held = false;
};

// Waits up to 12 seconds for fewer than `limit` holders; none when the wait ran out.
std::optional<ScanPlace> acquire_scan_gate(std::size_t limit);

std::chrono::milliseconds scan_gate_wait();
void set_scan_gate_wait_for_testing(std::chrono::milliseconds wait);

}  // namespace bm::project
