/*
 * Walks the session folders under the data folder once and deletes those whose host is gone and
 * which nothing else holds. Each folder runs through a chain of reasons to stay, from a live host
 * down to its age, and the first match keeps it. A folder that passes them all gets a removal
 * reason, which is also the text that is logged. The clock is read once before the walk, so the
 * folders are judged against the same moment.
 */
#include "agent/dead_sessions.h"

#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "agent/session_host.h"
#include "agent/session_ipc.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "system/log.h"

namespace bm::agent {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "session";

std::optional<double> number_at(const Json& meta, const char* key) {
  auto found = meta.find(key);
  if (found == meta.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

bool true_at(const Json& meta, const char* key) {
  auto found = meta.find(key);
  // Only the JSON value true counts; 1 or "true" does not.
  return found != meta.end() && *found == Json(true);
}

// A folder without a readable record is kept for the age after its own last change.
bool young_folder(const fs::path& folder, double age_secs, double unix_now) {
  struct stat info {};
  if (age_secs <= 0 || ::lstat(folder.c_str(), &info) != 0) return false;
  double changed = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  // A change time ahead of the clock does not count as young. With an age of 600, a folder changed
  // 100 s ago stays and one changed 700 s ago goes.
  return changed <= unix_now && unix_now - changed < age_secs;
}

// Why the folder goes, or nothing when it stays.
std::optional<std::string> removal_reason(const fs::path& folder, double age_secs, double unix_now, double now_2001) {
  // Asked before the record is read, so a running session stays even when its meta.json is broken.
  if (agent::live_host_pid(folder / "sock")) return std::nullopt;
  auto meta = agent::read_session_meta(folder);
  if (!meta || !meta->is_object()) {
    if (young_folder(folder, age_secs, unix_now)) return std::nullopt;
    return "no readable meta.json";
  }
  if (auto slept = meta->find("slept"); slept != meta->end() && slept->is_string() &&
                                        !slept->get_ref<const std::string&>().empty())
    return std::nullopt;
  if (meta->contains("usageLimitResume")) return std::nullopt;
  if (auto workflow = meta->find("workflow"); workflow != meta->end() && workflow->is_string()) {
    if (agent::workflow_pid_alive(*meta, false)) return std::nullopt;
    auto pid = meta->find("workflowPid");
    bool no_pid = pid == meta->end() || pid->is_null();
    // A workflow marked running or hidden with no pid recorded is kept however old it is; an age
    // of 0 or less turns this off.
    if (age_secs > 0 && no_pid && (true_at(*meta, "workflowRunning") || true_at(*meta, "workflowHidden")))
      return std::nullopt;
  }
  auto stamp = number_at(*meta, "started");
  if (!stamp) stamp = number_at(*meta, "lastActive");
  // The absolute difference also keeps a stamp slightly in the future: with an age of 600, 500 s
  // ahead stays just as 500 s ago does.
  if (stamp && *stamp > 0 && std::abs(now_2001 - *stamp) < age_secs) return std::nullopt;
  return "host is no longer running";
}

}  // namespace

std::size_t clean_dead_sessions(const fs::path& data, double age_secs) {
  const fs::path sessions = data / "sessions";
  std::error_code error;
  fs::directory_iterator it(sessions, error), end;
  if (error) return 0;
  const double unix_now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double now_2001 = unix_now - agent::kSince2001Offset;
  std::size_t examined = 0, removed = 0;
  for (; it != end; it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    std::error_code kind;
    if (!fs::is_directory(folder, kind)) continue;
    ++examined;
    auto reason = removal_reason(folder, age_secs, unix_now, now_2001);
    if (!reason) continue;
    const std::string name = folder.filename().string();
    std::error_code failed;
    fs::remove_all(folder, failed);
    // The folder and its owner record both stay, and the walk goes on with the next folder.
    if (failed) {
      system::log_line(kTag, fmt::format("cleanup: could not remove dead session folder {}: {}", name,
                                         failed.message()));
      continue;
    }
    std::error_code ignored;
    fs::remove(agent::ipc_owner_path(data, folder / "ipc"), ignored);
    system::log_line(kTag, fmt::format("cleanup: removed dead session folder {} ({})", name, *reason));
    ++removed;
  }
  if (removed > 0)
    system::log_line(kTag, fmt::format("cleanup: {} folder(s) under {}, {} dead removed", examined, sessions.string(),
                                       removed));
  (void)agent::sweep_ipc_owners(data);
  return removed;
}

}  // namespace bm::agent
