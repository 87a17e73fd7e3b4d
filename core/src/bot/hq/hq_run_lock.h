#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "system/unique_fd.h"

namespace bm::bot {

// One job at a time per order: an exclusive `flock` on `hqs/.run-<id>.lock` keeps jobs
// of other processes apart, the process-wide run registry those of this one.

std::filesystem::path hq_run_lock_path(const std::filesystem::path& data, std::int64_t id);

class HqRunLock {
 public:
  HqRunLock(std::filesystem::path path, std::filesystem::path data, std::int64_t id, system::UniqueFd fd);
  HqRunLock(HqRunLock&& other) noexcept;
  HqRunLock& operator=(HqRunLock&&) = delete;
  HqRunLock(const HqRunLock&) = delete;
  ~HqRunLock();
  // Set by a runner that finished normally: the lock file goes with the guard.
  void delete_on_release() { m_delete = true; }

 private:
  std::filesystem::path m_path;
  std::filesystem::path m_data;
  std::int64_t m_id = 0;
  system::UniqueFd m_fd;  // empty once moved from
  bool m_delete = false;
};

// None when another job of this process or of another holds the order.
std::optional<HqRunLock> take_hq_run_lock(const std::filesystem::path& data, std::int64_t id);
// Whether a job works on the order: this process's registry, else the file's lock.
bool hq_job_running(const std::filesystem::path& data, std::int64_t id);

}  // namespace bm::bot
