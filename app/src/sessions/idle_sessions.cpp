/*
 * Works out which missions of one hub have gone quiet, in one scan of the folders under the data
 * folder's sessions. Each meta.json is matched on mission and hub, then the host, the last output,
 * the start time or the conversation decides whether that session is busy. The answers are merged
 * per mission, so one busy session keeps its mission out of the result. Parsed fields sit in a
 * process-wide cache behind a mutex and are checked against the file's modification time on each
 * scan.
 */
#include "sessions/idle_sessions.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "agent/host_processes.h"
#include "agent/turn_finished.h"
#include "git/submodules.h"
#include "system/json.h"
#include "system/posix.h"

namespace bm::app::sessions {
namespace fs = std::filesystem;
namespace {

constexpr double kQuietSeconds = 120;
// A start time below this is taken as counted from 2001 and shifted: 700000000 becomes 1678307200,
// which compares with unix_now().
constexpr double kSince2001 = 978307200.0;
constexpr std::size_t kCacheLimit = 512;

struct SessionMeta {
  timespec mtime{};
  std::optional<std::uint64_t> mission;
  std::optional<std::string> hub;
  std::optional<double> started;
  bool slept = false;
};

// The few fields of each meta.json, kept while the file keeps its modification time.
struct MetaCache {
  std::mutex mutex;
  std::map<std::string, SessionMeta> entries;  // guarded by mutex
};

MetaCache& meta_cache() {
  static MetaCache cache;
  return cache;
}

std::string cache_key(const fs::path& path) {
  std::string key = path.string();
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

SessionMeta meta_fields(const Json& value, timespec mtime) {
  SessionMeta meta;
  meta.mtime = mtime;
  if (!value.is_object()) return meta;
  if (auto it = value.find("mission"); it != value.end()) {
    if (it->is_number_unsigned()) meta.mission = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      meta.mission = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (auto it = value.find("hub"); it != value.end() && it->is_string()) meta.hub = it->get<std::string>();
  if (auto it = value.find("started"); it != value.end() && it->is_number()) {
    double started = it->get<double>();
    if (std::isfinite(started) && started > 0) meta.started = started < kSince2001 ? started + kSince2001 : started;
  }
  if (auto it = value.find("slept"); it != value.end() && it->is_string()) meta.slept = !it->get_ref<const std::string&>().empty();
  return meta;
}

// The stat comes before the read, so a rewrite in between leaves the older time in the cache and
// the next call reads the file again. The lock is not held while reading; two threads may parse
// the same file and both store it.
std::optional<SessionMeta> session_meta(const fs::path& meta_path) {
  struct stat info {};
  if (::stat(meta_path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0 || (info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0)) return std::nullopt;
  std::string key = cache_key(meta_path);
  auto& cache = meta_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.mtime.tv_sec == info.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == info.st_mtim.tv_nsec)
      return it->second;
  }
  auto text = system::posix::read_file(meta_path);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  SessionMeta meta = meta_fields(value, info.st_mtim);
  std::lock_guard lock(cache.mutex);
  // A full cache is emptied whole, which costs later re-reads but loses nothing.
  if (cache.entries.size() >= kCacheLimit) cache.entries.clear();
  cache.entries[key] = meta;
  return meta;
}

// Equal component by component, or the same folder on disk.
bool same_folder(const fs::path& a, const fs::path& b) { return a == b || git::paths_match(a, b); }

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

IdleMissionSessions idle_mission_sessions(const fs::path& data_folder, const fs::path& hub_folder,
                                          const std::optional<std::set<std::uint64_t>>& only) {
  IdleMissionSessions result;
  if (only && only->empty()) return result;
  double now = unix_now();
  // Output at 1000 seen at 1050 is busy and offers 1120 as the next check; the minimum keeps the
  // earliest such moment.
  auto quiet_from = [&](double at) {
    bool busy = now - at < kQuietSeconds;
    if (busy) result.next_check = std::min(result.next_check.value_or(at + kQuietSeconds), at + kQuietSeconds);
    return busy;
  };

  std::map<std::uint64_t, bool> busy_of;
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    auto meta = session_meta(folder / "meta.json");
    if (!meta || !meta->hub || !meta->mission) continue;
    if (only && !only->contains(*meta->mission)) continue;
    if (!same_folder(*meta->hub, hub_folder)) continue;

    bool busy = false;
    // A slept session skips the host check and counts as quiet.
    if (!meta->slept) {
      // A dead session makes its mission neither idle nor busy.
      if (!agent::host_pid_alive(folder / "sock")) continue;
      if (auto output = agent::last_output_time(folder)) {
        busy = quiet_from(*output);
      } else if (meta->started && quiet_from(*meta->started)) {
        busy = true;
      } else {
        // Reached with no output time and no recent start. The cache lacks the rest of the record,
        // so the file is read again; a busy answer here sets no next_check.
        auto text = system::posix::read_file(folder / "meta.json");
        Json record = text ? Json::parse(*text, nullptr, false) : Json();
        if (record.is_discarded()) record = Json();
        busy = !agent::conversation_finished_for(folder, record, std::chrono::seconds(120));
      }
    }
    // The entry starts as false, so a quiet session still registers its mission, and a busy one
    // turns it true for good.
    busy_of[*meta->mission] |= busy;
  }
  for (const auto& [mission, busy] : busy_of)
    if (!busy) result.missions.insert(mission);
  return result;
}

}  // namespace bm::app::sessions
