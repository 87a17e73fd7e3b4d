/*
 * Judges whether agent sessions are live, recent or busy from what lies on disk and from the
 * process table; nothing is kept between calls. The label questions walk every session folder and
 * compare its meta record, while the others look at one given folder. Two clocks are in use: times
 * in the records count from 2001, the activity file's time from 1970, so each caller must pass a
 * `now` of the matching kind.
 */
#include "agent/session_quiet.h"

#include <optional>
#include <sys/stat.h>

#include "agent/engine_fallback.h"
#include "agent/host_processes.h"
#include "agent/session_processes.h"
#include "agent/session_record.h"
#include "system/json.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

// Zero and negative numbers count as missing, so callers can fall back to another field or a
// default.
std::optional<double> positive_number(const Json& meta, std::string_view key) {
  auto it = meta.find(key);
  if (it == meta.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  return value > 0 ? std::optional(value) : std::nullopt;
}

// Each session folder's meta record; unreadable ones are passed over.
template <typename Visit>
void for_each_session(const fs::path& data, Visit&& visit) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "sessions", ec)) {
    auto meta = read_session_meta(entry.path());
    if (!meta || !meta->is_object()) continue;
    visit(entry.path(), *meta);
  }
}

}  // namespace

std::optional<std::string> live_session_for_label(const fs::path& data, std::string_view label,
                                                  const std::optional<fs::path>& hub) {
  std::optional<std::string> best;
  double best_active = 0;
  for_each_session(data, [&](const fs::path& folder, const Json& meta) {
    if (meta_text(meta, "author") != label) return;
    if (hub && !system::same_path(meta_text(meta, "hub"), *hub)) return;
    // Asked last, so only sessions whose label and hub match have their host looked up.
    if (!host_pid_alive(folder / "sock")) return;
    double active = positive_number(meta, "lastActive").value_or(0);
    // A record without `lastActive` counts as 0: it is taken when it comes first and gives way to
    // any later positive time. On a tie the session read first stays.
    if (!best || active > best_active) {
      best = folder.filename().string();
      best_active = active;
    }
  });
  return best;
}

bool author_session_started_within(const fs::path& data, std::string_view label, double seconds, double now_2001) {
  bool found = false;
  for_each_session(data, [&](const fs::path&, const Json& meta) {
    if (found || meta_text(meta, "author") != label) return;
    auto when = positive_number(meta, "started");
    if (!when) when = positive_number(meta, "lastActive");
    // With now 1000 and a span of 60, a start at 950 counts (50 < 60) and one at 940 does not. A
    // time ahead of now gives a negative age and counts too.
    if (when && now_2001 - *when < seconds) found = true;
  });
  return found;
}

bool activity_written_within(const fs::path& session_folder, double now, double seconds) {
  struct stat info{};
  // No activity file, or one that cannot be read, means no recent activity.
  if (::stat((session_folder / "ipc" / "activity").c_str(), &info) != 0) return false;
  double changed = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return now - changed < seconds;
}

bool command_runs_in_session(const fs::path& session_folder) {
  auto host = read_host_pid(session_folder);
  if (!host || !pid_alive(*host)) return false;
  // The host's children are the agent; anything below one of them is a command it runs.
  const ProcessTable table = ps_parent_map();
  for (const auto& [pid, parent] : table) {
    // Looks two steps up from each process. With host 100, agent 200 under it and command 300
    // under the agent, 300 leads to 200 and then to 100, which is a match; 200 leads to 100 and
    // then to the host's own parent, which is not.
    auto grand = table.find(parent);
    if (grand != table.end() && grand->second == *host && parent != *host && pid != *host) return true;
  }
  return false;
}

std::optional<Engine> handover_engine_for(std::string_view engine, const fs::path& data, std::string_view search_path) {
  return pick_fallback_engine(engine, data, search_path);
}

}  // namespace bm::agent
