/*
 * Holds an order for one job at a time through two marks: a non-blocking exclusive flock on the
 * order's file and an entry in a mutex-guarded set of this process. Taking the hold gets the file
 * lock first and then the entry. The guard object owns both and gives them back in that same order
 * when destroyed. The test for a running job asks the set before the file and keeps neither.
 */
#include "bot/hq/hq_run_lock.h"

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "system/posix.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

struct RunRegistry {
  std::mutex mutex;
  std::set<std::pair<std::string, std::int64_t>> running;  // guarded by mutex
};

RunRegistry& run_registry() {
  static RunRegistry registry;
  return registry;
}

// The path is normalised as text, so "/d/x/../hub" and "/d/hub" share one entry; symbolic links
// are not resolved.
std::pair<std::string, std::int64_t> registry_key(const fs::path& data, std::int64_t id) {
  return {data.lexically_normal().string(), id};
}

}  // namespace

fs::path hq_run_lock_path(const fs::path& data, std::int64_t id) {
  return data / "hqs" / (".run-" + std::to_string(id) + ".lock");
}

HqRunLock::HqRunLock(fs::path path, fs::path data, std::int64_t id, system::UniqueFd fd)
    : m_path(std::move(path)), m_data(std::move(data)), m_id(id), m_fd(std::move(fd)) {}

HqRunLock::HqRunLock(HqRunLock&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_data(std::move(other.m_data)),
      m_id(other.m_id),
      m_fd(std::move(other.m_fd)),
      m_delete(other.m_delete) {}

HqRunLock::~HqRunLock() {
  // A moved-from guard has no descriptor and stops here, so the entry that now belongs to the new
  // guard stays in the set.
  if (!m_fd) return;
  m_fd.reset();  // closing releases the file lock
  {
    std::lock_guard guard(run_registry().mutex);
    run_registry().running.erase(registry_key(m_data, m_id));
  }
  if (m_delete) {
    std::error_code ignored;
    fs::remove(m_path, ignored);
  }
}

std::optional<HqRunLock> take_hq_run_lock(const fs::path& data, std::int64_t id) {
  std::error_code ignored;
  fs::create_directories(data / "hqs", ignored);
  auto path = hq_run_lock_path(data, id);
  auto fd = system::posix::open(path, O_RDWR | O_CREAT, 0666);
  if (!fd) return std::nullopt;
  // LOCK_NB makes a held lock fail at once instead of waiting for the other job to end.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  {
    std::lock_guard guard(run_registry().mutex);
    if (!run_registry().running.insert(registry_key(data, id)).second) return std::nullopt;  // fd closes: unlocked
  }
  return HqRunLock(std::move(path), data, id, std::move(*fd));
}

bool hq_job_running(const fs::path& data, std::int64_t id) {
  {
    std::lock_guard guard(run_registry().mutex);
    if (run_registry().running.contains(registry_key(data, id))) return true;
  }
  auto path = hq_run_lock_path(data, id);
  struct stat st {};
  // Asking about an order without a lock file must not create one, so the file is tested first and
  // opened without O_CREAT.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto fd = system::posix::open(path, O_RDWR);
  if (!fd) return false;
  // Granted: nobody holds it, and closing the descriptor drops the test's own lock.
  return ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace bm::bot
