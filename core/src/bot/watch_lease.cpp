/*
 * Keeps a JSON record per hub of which process watches its bots, and decides whether the caller
 * may become or stay that process. Taking the lease first deals with a record at the older place
 * inside the hub, then judges the present holder by age and by whether its process lives, writes a
 * new record and reads it back. The same call renews, so a holder must repeat it within 90 seconds
 * to keep its record fresh. Ages are measured against the time the caller passes in.
 */
#include "bot/watch_lease.h"

#include <filesystem>
#include <fmt/format.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <string>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "hub/hub_paths.h"
#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/temp_path.h"
#include "system/text.h"

namespace bm::bot {
namespace fs = std::filesystem;
namespace {

fs::path old_lock_path(const fs::path& hub_folder) { return hub_folder / hub::kMindsFolder / ".watch.lock"; }

std::string hub_name(const fs::path& hub_folder) { return system::utf8_lossy(hub_folder.filename().native()); }

// A process that exists under another user answers "permission denied": it is alive.
bool process_alive(std::int64_t pid) {
  // For kill, 0 and negative numbers address process groups, so they are turned away before the
  // call.
  if (pid < 1) return false;
  // Signal 0 delivers nothing; it only checks that the process can be reached.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

// Both parts must match: another owner name in this process counts as a different holder, and so
// does the same name under another pid.
bool is_mine(const WatchLease& lease, std::string_view owner) {
  return lease.pid == static_cast<std::int64_t>(::getpid()) && lease.owner == owner;
}

std::string lease_text(std::string_view owner, double now) {
  Json lease = Json::object();
  lease["owner"] = owner;
  lease["pid"] = static_cast<std::int64_t>(::getpid());
  // JSON has no infinity or NaN. The null written instead is not a number to read_lease_file,
  // which then leaves the time at 0.
  lease["at"] = std::isfinite(now) ? Json(now) : Json(nullptr);
  return lease.dump();
}

}  // namespace

fs::path watch_lease_path(const fs::path& hub_folder) {
  fs::path parent = hub_folder.parent_path();
  // A hub at /d/hub/shop gets /d/leases/shop.watch.lock, outside the hub's own folder.
  if (parent.filename() == "hub") return parent.parent_path() / "leases" / (hub_folder.filename().string() + ".watch.lock");
  return old_lock_path(hub_folder);
}

std::optional<WatchLease> read_lease_file(const fs::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  // Nothing is returned for an unreadable file or one that is not an object. A missing or badly
  // typed field just keeps its default, so a pid of -5 reads as 0.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  WatchLease lease;
  if (auto it = parsed->find("owner"); it != parsed->end() && it->is_string()) lease.owner = it->get<std::string>();
  if (auto it = parsed->find("pid"); it != parsed->end()) {
    auto pid = json_int64(&*it);
    if (pid && *pid >= 1) lease.pid = *pid;
  }
  if (auto it = parsed->find("at"); it != parsed->end() && it->is_number()) lease.at = it->get<double>();
  return lease;
}

bool take_watch_lease(const fs::path& hub_folder, std::string_view owner, double now) {
  fs::path path = watch_lease_path(hub_folder);
  fs::path old = old_lock_path(hub_folder);
  // Takers of one lease go one at a time, so two processes starting together never both
  // read a free lease and both come away holding it.
  std::error_code made;
  fs::create_directories(path.parent_path(), made);
  auto folder = system::posix::open(path.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The handle stays open until the function returns, so a lock gained here spans the reads, the
  // write and the final check.
  if (folder && !system::posix::lock_exclusive(folder->get())) folder = std::unexpected(system::IoError{});
  bool old_was_mine = false;
  // For a hub outside a "hub" folder both paths are the same, and there is no older file to clear
  // away.
  if (path != old) {
    if (auto lock = read_lease_file(old)) {
      bool stale = lock->pid < 1 || now - lock->at >= kLeaseFreshSeconds;
      bool mine = is_mine(*lock, owner);
      // The old record blocks the caller only if it is fresh, belongs to someone else and names a
      // living process. In the other cases it is removed.
      if (!stale && !mine && process_alive(lock->pid)) return false;
      std::error_code ec;
      fs::remove(old, ec);
      system::log_line("bot", fmt::format("{}: removed the old bot watch lock of {} from its hub folder (held by {}, "
                                          "pid {}); the lease now lives in {}",
                                          owner, hub_name(hub_folder), lock->owner, lock->pid, path.string()));
      old_was_mine = mine;
    }
  }
  std::optional<WatchLease> held = read_lease_file(path);
  if (held && !old_was_mine && !is_mine(*held, owner)) {
    std::string reason;
    // At 89 s a living holder keeps the lease and a dead one loses it at once; from 90 s on it can
    // be taken over even if the process still runs.
    if (now - held->at < kLeaseFreshSeconds) {
      if (held->pid >= 1 && process_alive(held->pid)) return false;
      reason = "its process is gone";
    } else {
      reason = "its lease ran out";
    }
    system::log_line("bot", fmt::format("{} takes the bot watch of {} from {} (pid {}): {}", owner, hub_name(hub_folder),
                                        held->owner, held->pid, reason));
  }
  // Looked up before the write, so that the "watches the bots" line is logged for a first lease
  // and not at each renewal.
  bool existed = system::posix::read_file(path).has_value();
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  // The temporary name is chosen here so that the failure branch below knows which file to remove.
  how.temp = system::temp_path_beside(path);
  if (!system::write_file_atomic(path, lease_text(owner, now), how)) {
    std::error_code ec;
    fs::remove(how.temp, ec);
    system::log_line("bot", fmt::format("{} could not write the bot watch lock of {}", owner, hub_name(hub_folder)));
    return false;
  }
  if (!existed)
    system::log_line("bot", fmt::format("{} (pid {}) watches the bots of {}", owner, ::getpid(), hub_name(hub_folder)));
  // The answer rests on what the file says now, not on the write having succeeded.
  auto after = read_lease_file(path);
  return after && is_mine(*after, owner);
}

}  // namespace bm::bot
