/*
 * Decides whether the process stamped on a mission still has hold of it. This process's own holds
 * live in one mutex-guarded set, filled and emptied by HeldMission guards and consulted by
 * holder_alive; another process is judged by its stamp's age and a signal probe. The generation
 * moves with the set, which lets a caller notice that an earlier answer may be out of date.
 */
#include "project/mission_holders.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace bm::project {
namespace {

struct HeldSet {
  // A multiset lets two guards hold the same id and directory; the mission stays held until both
  // are gone.
  std::mutex mutex;
  std::multiset<std::pair<std::int64_t, std::string>> held;  // guarded by mutex
};

HeldSet& held_set() {
  static HeldSet set;
  return set;
}

std::atomic<std::uint64_t> g_held_generation{0};

}  // namespace

MissionHolderView mission_holder_view(const hub::MissionSummary& mission) {
  return {mission.id, std::string(mission.directory().value_or("")), mission.cleanup_pid(), mission.cleanup_at()};
}

bool holder_alive(const MissionHolderView& view, double now) {
  // Zero and negative pids address process groups in kill, so they must be refused before the
  // probe.
  if (!view.pid || *view.pid < 1 || *view.pid > std::numeric_limits<std::int32_t>::max()) return false;
  if (*view.pid == ::getpid()) {
    auto& set = held_set();
    std::lock_guard lock(set.mutex);
    return set.held.contains({view.id, view.directory});
  }
  if (!view.at || now - *view.at >= 900) return false;
  if (::kill(static_cast<pid_t>(*view.pid), 0) == 0) return true;
  // EPERM means the process exists but may not be signalled, which still counts as alive.
  return errno == EPERM;
}

HeldMission::HeldMission(std::int64_t id, std::string directory) : m_id(id), m_directory(std::move(directory)) {
  auto& set = held_set();
  std::lock_guard lock(set.mutex);
  set.held.insert({m_id, m_directory});
  g_held_generation.fetch_add(1);
}

HeldMission::~HeldMission() {
  auto& set = held_set();
  std::lock_guard lock(set.mutex);
  if (auto it = set.held.find({m_id, m_directory}); it != set.held.end()) set.held.erase(it);
  g_held_generation.fetch_add(1);
}

std::uint64_t held_missions_generation() { return g_held_generation.load(); }

std::optional<std::string> mission_base_branch(const hub::MissionSummary& mission) {
  if (!mission.base_branch() || mission.base_branch()->empty()) return std::nullopt;
  return std::string(*mission.base_branch());
}

}  // namespace bm::project
