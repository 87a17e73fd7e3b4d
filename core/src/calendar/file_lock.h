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
// waits without a time limit for its exclusive lock. The JSON stores of both programs
// (calendar, CRM, scheduled tasks, approvals) take it around a read-modify-write. The
// error is the system's text with its number: "Permission denied (os error 13)".
[[nodiscard]] std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path);

}  // namespace bm::calendar
