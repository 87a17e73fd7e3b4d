#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "system/unique_fd.h"

namespace bm::calendar {

// Holds an exclusive advisory lock on a whole file until it goes (or the process ends).
class FileLock {
 public:
  explicit FileLock(system::UniqueFd fd) : m_fd(std::move(fd)) {}
  bool held() const { return static_cast<bool>(m_fd); }

 private:
  system::UniqueFd m_fd;
};

// Opens (creating it and its folders when missing, never truncating) the lock file and
// waits without a time limit for its exclusive lock. The error is the system's text.
[[nodiscard]] std::expected<FileLock, std::string> take_file_lock(const std::filesystem::path& path);

}  // namespace bm::calendar
