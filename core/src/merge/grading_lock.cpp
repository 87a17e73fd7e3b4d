/*
 * Holds a mission's grading to one process through a lock file: the returned descriptor is the
 * lock itself, so the caller has to keep it open for as long as it grades.
 */
#include "merge/grading_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "hub/hub_paths.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::merge {

std::optional<system::UniqueFd> lock_file_exclusive(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto file = system::posix::open(path, O_RDWR | O_CREAT, 0666);
  if (!file) return std::nullopt;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (::flock(file->get(), LOCK_EX | LOCK_NB) == 0) return std::move(*file);
    // Only a lock held elsewhere is worth asking for again; another errno ends the loop at once.
    // The fourth refusal skips the sleep, so the pauses add up to 3 x 20 = 60 ms.
    if (errno != EWOULDBLOCK || attempt == 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<system::UniqueFd> take_grading_lock(const std::filesystem::path& hub, std::uint64_t mission) {
  auto path = hub / hub::kGradingLocksFolder / fmt::format("{}.lock", mission);
  if (auto file = lock_file_exclusive(path)) return file;
  system::log_line("app-hang",
                   fmt::format("{} not graded here: another process grades it now ({})", mission, path.string()));
  return std::nullopt;
}

}  // namespace bm::merge
