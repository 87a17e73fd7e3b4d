/*
 * Lists the sessions that pass a chain of checks: metadata first, then the running host, then the
 * conversation and how long its transcript has been quiet. A session that fails a check, or whose
 * metadata or transcript cannot be found, is passed over rather than reported. The answer is a
 * snapshot and holds no lock on the sessions named.
 */
#include "agent/idle_sessions.h"

#include <system_error>

#include "agent/engine_labels.h"
#include "agent/session_conversation.h"
#include "agent/session_host.h"
#include "agent/session_processes.h"
#include "agent/session_record.h"
#include "agent/turn_finished.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::agent {

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, which matches neither "asking" nor
// "finished".
std::string idle_activity_of(const fs::path& folder) {
  auto text = system::posix::read_file(folder / "ipc" / "activity");
  return text ? std::string(system::trim(*text)) : std::string();
}

bool idle_awake(const Json& meta) {
  auto slept = meta.find("slept");
  return slept == meta.end() || !slept->is_string() || slept->get_ref<const std::string&>().empty();
}

}  // namespace

// Background work and an open question rule out rest before any quiet time is looked at, however
// old the files are.
bool session_is_resting(const fs::path& folder, const fs::path& transcript, std::chrono::nanoseconds min_rest) {
  std::error_code error;
  if (fs::exists(folder / "ipc" / "background", error)) return false;
  auto activity = idle_activity_of(folder);
  if (activity == "asking") return false;
  if (file_quiet_for(transcript, min_rest)) return true;
  return activity == "finished" && file_quiet_for(folder / "ipc" / "activity", min_rest);
}

std::vector<std::string> list_idle_sessions(const fs::path& data, std::chrono::nanoseconds min_rest) {
  std::vector<std::string> idle;
  std::error_code error;
  fs::directory_iterator it(data / "sessions", error), end;
  if (error) return idle;
  // One process table serves every folder of the listing.
  const ProcessTable table = ps_parent_map();
  for (; it != end; it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    auto meta = read_session_meta(folder);
    if (!meta || !meta->is_object()) continue;
    auto desktop = meta->find("desktop");
    // Compares with the JSON boolean, so a string "true" does not pass.
    if (desktop == meta->end() || *desktop != Json(true)) continue;
    if (!idle_awake(*meta)) continue;
    if (!is_session_engine(meta_engine(*meta))) continue;
    if (!live_host_pid(folder / "sock")) continue;
    auto conversation = session_conversation(folder, *meta, &table);
    if (!conversation || !conversation->transcript) continue;
    if (!session_is_resting(folder, *conversation->transcript, min_rest)) continue;
    idle.push_back(folder.filename().string());
  }
  return idle;
}

}  // namespace bm::agent
